// The search in memory: pruning, counting, mutations with scripted draws,
// the trial rule, the pass and sweep sequence with scripted run times, and
// the record line.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "optimizer/optimizer.h"
#include "tests/optimizer/maps.h"
#include "tests/support/memory_stream.h"

namespace {

// Draws handed out in order, round and round.
struct scripted_draws {
  std::vector<int32_t> values;
  size_t next = 0;
  int64_t calls = 0;
};

int32_t next_scripted(void* context) {
  scripted_draws* d = static_cast<scripted_draws*>(context);
  ++d->calls;
  const int32_t v = d->values[d->next];
  d->next = (d->next + 1) % d->values.size();
  return v;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') {
      lines.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

std::vector<coord> entries(const coord* list, int count) { return {list, list + count}; }

// A row outside db: with a scripted timer no run drives it.
struct test_row {
  char name[16] = "loop";
  coord list[list_capacity];
  checkpoint_set row{name, 0.5f, list};
  explicit test_row(const std::vector<coord>& checkpoints, float tolerance = 0.5f) {
    for (coord& c : list) c = coord{-1, -1};
    for (size_t i = 0; i < checkpoints.size(); ++i) list[i] = checkpoints[i];
    row.tolerance = tolerance;
  }
};

// --- Pruning and counting ---------------------------------------------------

TEST(Prune, TableOfLists) {
  struct prune_case {
    const char* what;
    std::vector<coord> before;
    std::vector<coord> after;
    int removed;
  };
  // clang-format off
  const std::vector<prune_case> cases = {
      {"the successor of a removal is compared with its own successor only",
       {{0, 0}, {10, 0}, {20, 0}, {100, 0}},
       {{0, 0}, {20, 0}, {100, 0}},
       1},
      {"exactly 30 apart both stay", {{0, 0}, {30, 0}, {30, 30}}, {{0, 0}, {30, 0}, {30, 30}}, 0},
      {"exactly 30 on a slant (18, 24) stays", {{0, 0}, {18, 24}}, {{0, 0}, {18, 24}}, 0},
      {"just under 30 on a slant (18, 23) goes", {{0, 0}, {18, 23}}, {{0, 0}}, 1},
      {"one checkpoint is never pruned", {{5, 5}}, {{5, 5}}, 0},
      {"an empty list stays empty", {}, {}, 0},
      {"the last is never compared with the first",
       {{0, 0}, {100, 0}, {10, 0}},
       {{0, 0}, {100, 0}, {10, 0}},
       0},
      {"the last checkpoint can go", {{0, 0}, {100, 0}, {110, 0}}, {{0, 0}, {100, 0}}, 1},
      {"every other one of a tight row goes",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}},
       {{0, 0}, {2, 0}, {4, 0}},
       2},
      {"a checkpoint equal to its predecessor goes",
       {{7, 7}, {7, 7}, {90, 7}},
       {{7, 7}, {90, 7}},
       1},
      {"far-away coordinates from mutations do not overflow",
       {{-2000000000, 0}, {2000000000, 0}, {2000000000, 10}},
       {{-2000000000, 0}, {2000000000, 0}},
       1},
  };
  // clang-format on
  for (const prune_case& c : cases) {
    SCOPED_TRACE(c.what);
    test_row r(c.before);
    EXPECT_EQ(prune_checkpoints(r.list), c.removed);
    EXPECT_EQ(count_checkpoints(r.list), static_cast<int>(c.after.size()));
    EXPECT_EQ(entries(r.list, static_cast<int>(c.after.size())), c.after);
    EXPECT_EQ(r.list[c.after.size()].x, -1);
  }
}

TEST(Count, StopsAtTheFirstXOfMinusOne) {
  // Only x marks the end: a mutation that sets x to -1 cuts the list there.
  test_row r({{1, 1}, {-1, 40}, {3, 3}});
  EXPECT_EQ(count_checkpoints(r.list), 1);
  test_row full({});
  for (int i = 0; i < max_checkpoints; ++i) full.list[i] = coord{i, i};
  EXPECT_EQ(count_checkpoints(full.list), max_checkpoints);
}

// --- Mutation ---------------------------------------------------------------

struct mutation_case {
  int32_t precision;
  std::vector<int32_t> draws;  // tolerance, x0, y0, x1, y1
  std::vector<int32_t> changes;
};

TEST(Mutate, ChangesComeFromDrawsInOrderWithinPrecision) {
  const int32_t big = 2147483647;  // RAND_MAX of the C library here
  // clang-format off
  const std::vector<mutation_case> cases = {
      {1, {0, 1, 2, 3, big}, {-1, 0, 1, -1, big % 3 - 1}},
      {1, {2, 0, 4, 5, 1}, {1, -1, 0, 1, 0}},
      {50, {0, 100, 101, 50, big}, {-50, 50, -50, 0, big % 101 - 50}},
      {25, {25, 50, 51, 0, 12}, {0, 25, -25, -25, -13}},
  };
  // clang-format on
  for (const mutation_case& c : cases) {
    SCOPED_TRACE("precision " + std::to_string(c.precision));
    test_row r({{10, 20}, {30, 40}}, 0.5f);
    scripted_draws d{c.draws};
    search_state s;
    s.row = &r.row;
    s.precision = c.precision;
    s.random = random_source{next_scripted, &d};
    s.n = 2;
    save_backup(&s);
    mutate(&s);
    EXPECT_EQ(d.calls, 5);  // 1 + 2n draws
    EXPECT_EQ(r.row.tolerance,
              static_cast<float>(static_cast<double>(0.5f) + c.changes[0] / 100.0));
    EXPECT_EQ(r.list[0], (coord{10 + c.changes[1], 20 + c.changes[2]}));
    EXPECT_EQ(r.list[1], (coord{30 + c.changes[3], 40 + c.changes[4]}));
    EXPECT_EQ(r.list[2].x, -1);  // the end entry is never moved
  }
}

TEST(Mutate, PrecisionOneCoversMinusOneZeroPlusOneOnly) {
  std::vector<int32_t> values;
  uint32_t lcg = 12345;
  for (int i = 0; i < 301; ++i) {
    lcg = lcg * 1103515245u + 12345u;
    values.push_back(static_cast<int32_t>(lcg >> 1));
  }
  scripted_draws d{values};
  test_row r({{100, 100}}, 0.61f);
  search_state s;
  s.row = &r.row;
  s.precision = 1;
  s.random = random_source{next_scripted, &d};
  s.n = 1;
  save_backup(&s);
  bool seen[3] = {false, false, false};
  for (int i = 0; i < 100; ++i) {
    mutate(&s);
    for (int32_t v : {r.list[0].x - 100, r.list[0].y - 100}) {
      ASSERT_GE(v, -1);
      ASSERT_LE(v, 1);
      seen[v + 1] = true;
    }
    const double dt = (static_cast<double>(r.row.tolerance) - 0.61f) * 100.0;
    EXPECT_TRUE(std::abs(dt + 1) < 1e-4 || std::abs(dt) < 1e-4 || std::abs(dt - 1) < 1e-4) << dt;
    restore_backup(&s);
  }
  EXPECT_TRUE(seen[0] && seen[1] && seen[2]);
}

TEST(Mutate, NothingIsClamped) {
  // Changes can take a checkpoint off the map and the tolerance below 0.
  test_row r({{0, 0}}, 0.2f);
  scripted_draws d{{0}};
  search_state s;
  s.row = &r.row;
  s.precision = 50;
  s.random = random_source{next_scripted, &d};
  s.n = 1;
  save_backup(&s);
  mutate(&s);
  EXPECT_EQ(r.list[0], (coord{-50, -50}));
  EXPECT_FLOAT_EQ(r.row.tolerance, -0.3f);
}

// --- Trial rule -------------------------------------------------------------

int32_t scripted_time;
int32_t fixed_timer(search_state*) { return scripted_time; }

TEST(Trial, EqualTimeIsNotKeptAndTheRowGoesBack) {
  test_row r({{100, 100}, {200, 200}}, 0.5f);
  scripted_draws zero_changes{{1}};  // precision 1: 1 % 3 - 1 = 0
  test_support::memory_stream out;
  search_state s;
  s.row = &r.row;
  s.precision = 1;
  s.random = random_source{next_scripted, &zero_changes};
  s.timer = fixed_timer;
  s.out = out.stream;
  s.best_time = 1000;
  s.n = 2;
  save_backup(&s);
  // The candidate being timed.
  r.list[0] = coord{111, 122};
  r.row.tolerance = 0.75f;

  scripted_time = 1000;
  trial(&s);
  EXPECT_EQ(s.best_time, 1000);
  EXPECT_EQ(s.record, 0);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(r.list[0], (coord{100, 100}));
  EXPECT_EQ(r.row.tolerance, 0.5f);
  EXPECT_EQ(s.backup[0], (coord{100, 100}));
}

TEST(Trial, FasterTimeIsKeptPrintedAndBecomesTheBase) {
  test_row r({{100, 100}, {200, 200}}, 0.5f);
  scripted_draws d{{2}};  // precision 1: every change +1
  test_support::memory_stream out;
  search_state s;
  s.row = &r.row;
  s.track_name = "loop";
  s.precision = 1;
  s.random = random_source{next_scripted, &d};
  s.timer = fixed_timer;
  s.out = out.stream;
  s.best_time = 1000;
  s.n = 2;
  save_backup(&s);
  r.list[0] = coord{111, 122};
  r.row.tolerance = 0.75f;

  scripted_time = 999;
  trial(&s);
  EXPECT_EQ(s.best_time, 999);
  EXPECT_EQ(s.record, 1);
  EXPECT_EQ(out.text(),
            "new record: 999!!!\n"
            "/* 999 */ \"loop\", 0.75, (coord[]){ 111,122, 200,200, -1,-1, },\n");
  // The record is the new backup; the row already holds its next mutation.
  EXPECT_EQ(s.backup[0], (coord{111, 122}));
  EXPECT_EQ(s.backup_tolerance, 0.75f);
  EXPECT_EQ(r.list[0], (coord{112, 123}));
  EXPECT_EQ(r.list[1], (coord{201, 201}));
  EXPECT_EQ(r.row.tolerance, static_cast<float>(static_cast<double>(0.75f) + 0.01));
  EXPECT_EQ(d.calls, 5);
}

// --- Record line ------------------------------------------------------------

TEST(Record, LineFormat) {
  struct record_case {
    const char* name;
    float tolerance;
    int32_t best;
    std::vector<coord> list;  // entries 0..n
    int32_t n;
    const char* expected;
  };
  // clang-format off
  const std::vector<record_case> cases = {
      {"loop", 0.61f, 1234, {{412, 720}, {207, 659}, {-1, -1}}, 2,
       "new record: 1234!!!\n"
       "/* 1234 */ \"loop\", 0.61, (coord[]){ 412,720, 207,659, -1,-1, },\n"},
      {"kart", 1.16f, 7, {{-3, -60}, {-1, -1}}, 1,
       "new record: 7!!!\n/* 7 */ \"kart\", 1.16, (coord[]){ -3,-60, -1,-1, },\n"},
      // A mutation that set an x to -1 cut the list: all entries 0..n still print.
      {"wave", -0.25f, 300, {{10, 10}, {-1, 5}, {30, 30}, {-1, -1}}, 3,
       "new record: 300!!!\n"
       "/* 300 */ \"wave\", -0.25, (coord[]){ 10,10, -1,5, 30,30, -1,-1, },\n"},
      {"empty", 0.5f, 19998, {{-1, -1}}, 0,
       "new record: 19998!!!\n/* 19998 */ \"empty\", 0.50, (coord[]){ -1,-1, },\n"},
  };
  // clang-format on
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_row r({}, c.tolerance);
    for (size_t i = 0; i < c.list.size(); ++i) r.list[i] = c.list[i];
    test_support::memory_stream out;
    search_state s;
    s.track_name = c.name;
    s.row = &r.row;
    s.best_time = c.best;
    s.n = c.n;
    s.out = out.stream;
    print_record(&s);
    EXPECT_EQ(out.text(), c.expected);
  }
}

// --- Passes and sweeps ------------------------------------------------------

// Scripted run times by call number; every other call fails. Also keeps the
// row each call timed.
struct timer_script {
  std::vector<std::pair<int64_t, int32_t>> records;  // (call, time)
  int64_t calls = 0;
  std::vector<std::vector<coord>> timed_rows;  // rows of the record calls
  std::vector<coord> first_row;                // row of call 0
};
timer_script* script;

int32_t scripted_timer(search_state* s) {
  const int64_t call = script->calls++;
  if (call == 0) script->first_row = entries(s->row->list, count_checkpoints(s->row->list) + 1);
  for (const auto& r : script->records) {
    if (r.first == call) {
      script->timed_rows.push_back(entries(s->row->list, s->n + 1));
      return r.second;
    }
  }
  return failed_time;
}

struct search_run {
  std::vector<std::string> lines;
  int64_t calls;
  int64_t draws;
};

search_run run_search(test_row& r, timer_script& t, const std::vector<int32_t>& draws) {
  script = &t;
  scripted_draws d{draws};
  test_support::memory_stream out;
  search_state s;
  s.track_name = "loop";
  s.row = &r.row;
  s.random = random_source{next_scripted, &d};
  s.timer = scripted_timer;
  s.out = out.stream;
  search(&s);
  return search_run{lines_of(out.text()), t.calls, d.calls};
}

std::vector<std::string> sweep_lines() {
  std::vector<std::string> lines;
  for (int p : {50, 25, 12, 6, 3, 1})
    lines.push_back("trying with " + std::to_string(p) + " pixel precision...");
  return lines;
}

TEST(Search, NoRecordEndsAfterOneSweep) {
  test_row r({{100, 100}, {300, 100}});
  timer_script t;
  const search_run run = run_search(r, t, {12345});
  EXPECT_EQ(run.lines, sweep_lines());
  EXPECT_EQ(run.calls, 6 * trials_per_pass);
  EXPECT_EQ(run.draws, 6 * trials_per_pass * (1 + 2 * 2));
  // Every mutation was undone: the row is as it started.
  EXPECT_EQ(entries(r.list, 3), (std::vector<coord>{{100, 100}, {300, 100}, {-1, -1}}));
  EXPECT_EQ(r.row.tolerance, 0.5f);
}

TEST(Search, SweepWithRecordStartsAgainAndTheNextWithoutEnds) {
  test_row r({{100, 100}, {300, 100}});
  timer_script t;
  // The first trial times the starting row (a record), a later one in the
  // pass at 12 a mutated row.
  t.records = {{0, 5000}, {2 * trials_per_pass + 17, 4000}};
  const search_run run = run_search(r, t, {3, 77, 1000, 4});

  std::vector<std::string> expected = {
      "trying with 50 pixel precision...", "new record: 5000!!!",
      "/* 5000 */ \"loop\", 0.50, (coord[]){ 100,100, 300,100, -1,-1, },",
      "trying with 25 pixel precision...", "trying with 12 pixel precision..."};
  ASSERT_GE(run.lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + 5), expected);
  EXPECT_EQ(run.lines[5], "new record: 4000!!!");
  EXPECT_EQ(run.lines[6].rfind("/* 4000 */ \"loop\", ", 0), 0u) << run.lines[6];
  std::vector<std::string> rest = {"trying with 6 pixel precision...",
                                   "trying with 3 pixel precision...",
                                   "trying with 1 pixel precision...", "starting again..."};
  for (const std::string& l : sweep_lines()) rest.push_back(l);
  EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 7, run.lines.end()), rest);
  EXPECT_EQ(run.calls, 12 * trials_per_pass);

  // The first trial of the program timed the row unchanged, and the row
  // ends as the last record left it.
  EXPECT_EQ(t.first_row, (std::vector<coord>{{100, 100}, {300, 100}, {-1, -1}}));
  ASSERT_EQ(t.timed_rows.size(), 2u);
  EXPECT_EQ(entries(r.list, 3), t.timed_rows[1]);
}

TEST(Search, RecordsInTheSecondSweepMakeAThird) {
  test_row r({{100, 100}, {300, 100}});
  timer_script t;
  t.records = {{0, 5000}, {6 * trials_per_pass + 5 * trials_per_pass + 999, 4999}};
  const search_run run = run_search(r, t, {3, 77, 1000, 4});
  int again = 0, trying = 0;
  for (const std::string& l : run.lines) {
    again += l == "starting again...";
    trying += l.rfind("trying with ", 0) == 0;
  }
  EXPECT_EQ(again, 2);
  EXPECT_EQ(trying, 18);
  EXPECT_EQ(run.calls, 18 * trials_per_pass);
  // A record on the very last trial of a sweep (precision 1) still counts.
  EXPECT_EQ(run.lines.back(), "trying with 1 pixel precision...");
}

TEST(Search, BestTimeIsNeverResetAcrossSweeps) {
  test_row r({{100, 100}, {300, 100}});
  timer_script t;
  // A time that would beat 19999 but not the record of the first sweep.
  t.records = {{0, 5000}, {6 * trials_per_pass + 3, 6000}};
  const search_run run = run_search(r, t, {3});
  int records = 0;
  for (const std::string& l : run.lines) records += l.rfind("new record", 0) == 0;
  EXPECT_EQ(records, 1);
  EXPECT_EQ(run.calls, 12 * trials_per_pass);
}

TEST(Search, PruningIsReportedBeforeThePassAndTimedFirst) {
  test_row r({{0, 0}, {10, 0}, {40, 0}, {100, 0}});
  timer_script t;
  const search_run run = run_search(r, t, {1});
  std::vector<std::string> expected = {"removing 1 checkpoints..."};
  for (const std::string& l : sweep_lines()) expected.push_back(l);
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(t.first_row, (std::vector<coord>{{0, 0}, {40, 0}, {100, 0}, {-1, -1}}));
  EXPECT_EQ(run.draws, 6 * trials_per_pass * (1 + 2 * 3));
  // Pruning is never undone.
  EXPECT_EQ(entries(r.list, 4), (std::vector<coord>{{0, 0}, {40, 0}, {100, 0}, {-1, -1}}));
}

TEST(Search, PruningRunsAtTheStartOfEveryPass) {
  // (20, 0) survives the first pruning only because it moved up next to
  // (0, 0) by the removal of (10, 0); the second pass removes it.
  test_row r({{0, 0}, {10, 0}, {20, 0}, {100, 0}});
  timer_script t;
  const search_run run = run_search(r, t, {1});
  std::vector<std::string> expected = sweep_lines();
  expected.insert(expected.begin() + 1, "removing 1 checkpoints...");
  expected.insert(expected.begin(), "removing 1 checkpoints...");
  EXPECT_EQ(run.lines, expected);
  EXPECT_EQ(entries(r.list, 3), (std::vector<coord>{{0, 0}, {100, 0}, {-1, -1}}));
}

TEST(Search, ACutCandidateShortensTheNextPass) {
  // Draw 0 at precision 50 moves by -50: x 49 becomes -1, cutting the list
  // after the first checkpoint, and that candidate makes the record.
  test_row r({{200, 200}, {49, 300}, {400, 400}});
  timer_script t;
  t.records = {{1, 100}};
  const search_run run = run_search(r, t, {50, 50, 50, 0, 50, 50, 50});
  ASSERT_GE(run.lines.size(), 3u);
  EXPECT_EQ(run.lines[1], "new record: 100!!!");
  EXPECT_EQ(run.lines[2],
            "/* 100 */ \"loop\", 0.50, (coord[]){ 200,200, -1,300, 400,400, -1,-1, },");
  // From the pass at 25 on, one checkpoint: three draws per trial. First
  // pass: 1000 trials of seven draws.
  EXPECT_EQ(run.draws, trials_per_pass * 7 + 11 * trials_per_pass * 3);
}

}  // namespace
