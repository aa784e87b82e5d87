// One server and three bots in one thread, stepped side by side on the
// simulated network's clock (tests/bot/field.h). The datagrams of a race
// between them can be lost, duplicated, delayed and reordered, each by a
// seeded draw.
#include "tests/bot/field.h"

#include <SDL.h>
#include <SDL_net.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bot/bot.h"
#include "record/results.h"
#include "replay/replay.h"
#include "server/server.h"
#include "tests/bot/first_map.h"
#include "tests/support/support.h"

namespace {

constexpr int bot_count = 3;

int count_of(const std::string& text, const std::string& needle) {
  int n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Bytes of the heap in use.
size_t heap_in_use() { return mallinfo2().uordblks; }

class Field : public ::testing::TestWithParam<field_faults> {};

TEST_P(Field, WholeRacesUnderLinkFaults) {
  const field_faults& faults = GetParam();
  field f(faults, map_dir());
  ASSERT_EQ(f.problem(), "");
  const int races = 4;
  int unsyncs = 0;
  for (int r = 0; r < races; ++r) {
    SCOPED_TRACE("race " + std::to_string(r));
    ASSERT_TRUE(f.race()) << f.server_errors();
    const std::string log = f.server_log();
    unsyncs += count_of(log, " unsync at ");
    // Every bot ranked, none dropped.
    EXPECT_EQ(count_of(log, "top 3 : \"Checkpoint\" bot(0) - "), 1) << log;
    EXPECT_EQ(count_of(log, "top 4 : "), 0) << log;
    EXPECT_EQ(count_of(log, " timeout at "), 0) << log;
    if (r == 0) {
      EXPECT_EQ(count_of(log, " connected at "), bot_count) << log;
    }
    for (int i = 0; i < bot_count; ++i) {
      EXPECT_EQ(f.bot_out(i),
                std::string("server asked for track : ") + (r % 2 == 0 ? "first" : "http") + "\n");
      EXPECT_EQ(f.bot_err(i), "");
      EXPECT_EQ(f.player(i).end, player_running);
    }
  }
  // The next race started: every bot heard its "track".
  ASSERT_TRUE(f.race()) << f.server_errors();
  EXPECT_EQ(count_of(f.server_log(), "loading track \"first\"\n"), 1);
  for (int i = 0; i < bot_count; ++i) EXPECT_EQ(f.bot_out(i), "server asked for track : first\n");
  if (!faults.reorders) {
    EXPECT_EQ(unsyncs, 0);
  }
}

const field_faults fault_table[] = {
    {"clean", 0, 0, 0, 0, 1, false},
    {"loss 10 percent", 0.10, 0, 0, 0, 2, false},
    {"loss 30 percent", 0.30, 0, 0, 0, 3, false},
    {"delay 30 ms", 0, 0, 30, 0, 4, false},
    {"duplication 20 percent", 0, 0.20, 0, 0, 5, false},
    {"reordering within 20 ms", 0, 0, 0, 20, 6, true},
    {"all at once", 0.10, 0.10, 15, 15, 7, true},
    {"collisions on", 0, 0, 0, 0, 8, true, true},
    {"collisions on a faulty link", 0.10, 0.10, 15, 15, 9, true, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, Field, ::testing::ValuesIn(fault_table),
                         [](const ::testing::TestParamInfo<field_faults>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c; ++c)
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           return name;
                         });

// The bytes of a seeded race cycle, pinned: every datagram the server sends
// and its whole log over three races of three bots on a faulty link with
// collisions on. A change to the server, the player, the driver, the physics
// or the protocol that changes one byte of what goes out shows here; the
// hashes are made again (and printed) only for a change meant to do so.
// Through either seam: the batched one changes the system calls, never the
// bytes or their order.
class FieldBytes : public ::testing::TestWithParam<field_seam> {};

std::string seam_name(const ::testing::TestParamInfo<field_seam>& info) {
  return info.param == field_batched_seam ? "batched" : "plain";
}

TEST_P(FieldBytes, SeededRacesSendThePinnedBytes) {
  field f(field_faults{"pinned", 0.10, 0.10, 15, 15, 21, true, true}, map_dir(), 3, 1, GetParam());
  ASSERT_EQ(f.problem(), "");
  std::string log;
  for (int r = 0; r < 3; ++r) {
    ASSERT_TRUE(f.race()) << f.server_errors();
    log += f.server_log();
  }
  EXPECT_EQ(f.server_errors(), "");
  const uint64_t log_hash = fnv1a(fnv1a_basis, log.data(), log.size());
  EXPECT_EQ(count_of(log, "top 3 : "), 3) << log;
  EXPECT_EQ(f.server_sent_hash(), 0x98a619736221ab2bull)
      << std::hex << "sent 0x" << f.server_sent_hash();
  EXPECT_EQ(log_hash, 0x6e835a486ab2a40bull) << std::hex << "log 0x" << log_hash << "\n" << log;
  EXPECT_EQ(f.now_ms(), 31306u);
}
INSTANTIATE_TEST_SUITE_P(Seams, FieldBytes, ::testing::Values(field_plain_seam, field_batched_seam),
                         seam_name);

TEST(FieldSoak, TwoHundredRacesInFlatMemory) {
  field f(field_faults{"clean", 0, 0, 0, 0, 11, false}, map_dir());
  const int races = 200;
  [[maybe_unused]] size_t heap_after_warm_up = 0;  // read only outside the sanitizers
  int ranked = 0, unsyncs = 0;
  for (int r = 0; r < races; ++r) {
    ASSERT_TRUE(f.race()) << f.server_errors();
    const std::string log = f.server_log();
    ranked += count_of(log, "top 3 : ");
    unsyncs += count_of(log, " unsync at ");
    for (int i = 0; i < bot_count; ++i) {
      f.bot_out(i);
      EXPECT_EQ(f.bot_err(i), "") << "race " << r;
    }
    if (r == 9) heap_after_warm_up = heap_in_use();
  }
  EXPECT_EQ(ranked, races);
  EXPECT_EQ(unsyncs, 0);
  // Some 12 s of the clock a race.
  EXPECT_GT(f.now_ms(), uint64_t{races} * 10000);
#if !defined(__SANITIZE_ADDRESS__)
  // The sanitizers' allocator keeps its own books.
  EXPECT_LT(heap_in_use(), heap_after_warm_up + 64 * 1024)
      << "after 10 races " << heap_after_warm_up << " bytes";
#endif
}

}  // namespace

// ---------------------------------------------------------------------------
// Records of the field's races, replayed.

namespace {

std::vector<uint8_t> bytes_of(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// Runs in the maps' folder, where the replay builds its car masks.
replay_result replay_in(const std::string& dir, const record_file& r, track* ring) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == nullptr || chdir(dir.c_str()) != 0) return replay_result{};
  replay_result result = replay_record(r, ring);
  if (chdir(cwd) != 0) ADD_FAILURE() << "cannot return to " << cwd;
  return result;
}

// The file offset of byte `at` of a record's event stream, walking its
// blocks; and the CRC of the block holding it made again after a change.
size_t event_offset(const std::vector<uint8_t>& file, size_t at, size_t* block) {
  size_t pos = record_magic_size;
  while (pos + block_header_size <= file.size()) {
    const uint32_t length = static_cast<uint32_t>(file[pos + 1]) << 24 |
                            static_cast<uint32_t>(file[pos + 2]) << 16 |
                            static_cast<uint32_t>(file[pos + 3]) << 8 | file[pos + 4];
    if (file[pos] == block_ticks) {
      if (at < length) {
        *block = pos;
        return pos + block_header_size + at;
      }
      at -= length;
    }
    pos += block_header_size + length + block_trailer_size;
  }
  return 0;
}
void seal_block(std::vector<uint8_t>* file, size_t block) {
  std::vector<uint8_t>& f = *file;
  const uint32_t length = static_cast<uint32_t>(f[block + 1]) << 24 |
                          static_cast<uint32_t>(f[block + 2]) << 16 |
                          static_cast<uint32_t>(f[block + 3]) << 8 | f[block + 4];
  const uint32_t crc = crc32_update(0, &f[block], block_header_size + length);
  uint8_t* trailer = &f[block + block_header_size + length];
  for (int b = 0; b < 4; ++b) trailer[b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
}

class FieldRecords : public ::testing::TestWithParam<field_seam> {
 protected:
  // Three races of the pinned field (a faulty link, collisions on), one
  // field recorded, through the seam of the case, and one not, through the
  // plain one.
  void SetUp() override {
    const field_faults faults{"recorded", 0.10, 0.10, 15, 15, 21, true, true};
    field recorded(faults, map_dir(), 3, 1, GetParam()), plain(faults, map_dir());
    ASSERT_EQ(recorded.problem(), "");
    ASSERT_TRUE(recording_open(recorded.server(), folder.path().c_str(), default_records_cap));
    for (int r = 0; r < 3; ++r) {
      ASSERT_TRUE(recorded.race()) << recorded.server_errors();
      ASSERT_TRUE(plain.race()) << plain.server_errors();
    }
    EXPECT_EQ(recorded.server_errors(), "");
    // Neither recording nor the seam changes anything of what goes out.
    EXPECT_EQ(recorded.server_sent_hash(), plain.server_sent_hash());
    recording_close(recorded.server());
    names = record_names(folder.path());
    // The ring lives in the field: copy what the replays need.
    for (int i = 0; i < 2; ++i) {
      const track* t = i == 0 ? recorded.ring() : recorded.ring()->next;
      track_names[i] = t->name;
      track_maps[i] = t->function_path;
      tracks[i] = *t;
      tracks[i].name = &track_names[i][0];
      tracks[i].function_path = &track_maps[i][0];
    }
    test_support::link_track_ring({&tracks[0], &tracks[1]});
  }

  test_support::fixture_dir folder;
  std::vector<std::string> names;
  std::string track_names[2], track_maps[2];
  track tracks[2];
};

TEST_P(FieldRecords, EveryRaceReplaysIdentically) {
  ASSERT_EQ(names.size(), 3u);
  std::string error;
  const results_read results = read_results(folder.file(results_file_name), &error);
  ASSERT_EQ(results.races.size(), 3u) << error;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const record_file r = read_record(folder.file(names[i]));
    ASSERT_EQ(r.status, record_complete) << r.problem;
    const replay_result got = replay_in(map_dir(), r, &tracks[0]);
    ASSERT_EQ(got.verdict, replay_same)
        << got.problem << " tick " << got.tick << " slot " << got.slot << ": " << got.what;
    EXPECT_FALSE(got.stopped);
    ASSERT_EQ(got.ranking.size(), 3u);
    // The results line of the race names the record and ranks as it did.
    const race_result& line = results.races[i];
    EXPECT_EQ(line.record, names[i]);
    EXPECT_EQ(line.track, r.head.track);
    EXPECT_EQ(line.start_ms, r.head.start_time_ms);
    EXPECT_EQ(line.end_ms, r.end.end_time_ms);
    EXPECT_LE(line.start_ms, line.end_ms);
    ASSERT_EQ(line.players.size(), 3u);
    int colours = 0;  // the bots race in colours 0, 1 and 2
    for (const result_player& p : line.players) {
      if (p.color >= 0 && p.color < 3) colours |= 1 << p.color;
      ASSERT_GE(p.rank, 1);
      EXPECT_EQ(got.ranking[p.rank - 1].name, p.name);
      EXPECT_EQ(got.ranking[p.rank - 1].score, p.score);
    }
    EXPECT_EQ(colours, 7);
    const result_player& winner = line.players[r.end.ranking[0].slot];
    EXPECT_EQ(winner.laps, 1);
    EXPECT_GT(winner.best_lap_ms, 0);
    EXPECT_EQ(winner.race_time_ms, winner.best_lap_ms);  // a race of one lap
  }
}

// With the maps kept across replays, the races (on "first", "http" and
// "first" again) replay the same, each on its own track's map, twice over.
TEST_P(FieldRecords, ReplaysWithTheirMapsKeptAreTheSame) {
  ASSERT_EQ(names.size(), 3u);
  std::unique_ptr<replay_maps, void (*)(replay_maps*)> maps(replay_maps_new(), replay_maps_free);
  for (int pass = 0; pass < 2; ++pass) {
    for (const std::string& name : names) {
      SCOPED_TRACE(name + " pass " + std::to_string(pass));
      const record_file r = read_record(folder.file(name));
      char cwd[4096];
      ASSERT_TRUE(getcwd(cwd, sizeof cwd) != nullptr && chdir(map_dir().c_str()) == 0);
      const replay_result got = replay_record(r, &tracks[0], maps.get());
      ASSERT_EQ(chdir(cwd), 0);
      ASSERT_EQ(got.verdict, replay_same)
          << got.problem << " tick " << got.tick << " slot " << got.slot << ": " << got.what;
      ASSERT_EQ(got.ranking.size(), 3u);
    }
  }
}

// One key of a racing tick changed in the record: the replay names that
// tick and that slot.
TEST_P(FieldRecords, AChangedKeyIsFoundWithItsTickAndSlot) {
  ASSERT_GE(names.size(), 2u);
  const std::string path = folder.file(names[1]);
  std::vector<uint8_t> file = bytes_of(path);
  const record_file r = parse_record(file.data(), file.size());
  ASSERT_EQ(r.status, record_complete);
  // The first batch of the 200th tick: its first key's nibble.
  event_cursor c = make_event_cursor(r);
  record_event e;
  int32_t tick = r.head.start_tick;
  size_t at = 0;
  int slot = -1;
  while (next_event(&c, &e) && slot < 0) {
    if (e.kind == event_tick) tick = next_tick(tick);
    if (e.kind == event_batch && ticks_after(tick, r.head.start_tick) >= 200) {
      for (int i = 0; i < record_slots && slot < 0; ++i) {
        if (e.mask & (1u << i)) slot = i;
      }
      at = c.pos - (e.count + 1) / 2;  // the keys end the event
    }
  }
  ASSERT_GE(slot, 0);
  size_t block = 0;
  const size_t offset = event_offset(file, at, &block);
  ASSERT_GT(offset, 0u);
  file[offset] ^= static_cast<uint8_t>(KEY_LEFT << 4);  // the first key steers too
  seal_block(&file, block);
  const record_file changed = parse_record(file.data(), file.size());
  ASSERT_EQ(changed.status, record_complete) << changed.problem;
  const replay_result got = replay_in(map_dir(), changed, &tracks[0]);
  ASSERT_EQ(got.verdict, replay_differs) << got.problem;
  EXPECT_EQ(got.tick, tick);
  EXPECT_EQ(got.slot, slot) << got.what;
}

// Players who join a race under way have their clocks placed a random
// few ticks behind the server tick: the record keeps each draw, and the
// replay places them where the race did.
TEST(FieldRecordsOfJoins, ClocksDrawnAtAJoinReplayIdentically) {
  test_support::fixture_dir folder;
  field f(field_faults{"late joins", 0.05, 0.05, 10, 10, 23, true, true}, map_dir());
  ASSERT_EQ(f.problem(), "");
  f.server()->tick = 5000;  // far enough from 0 that no draw is cut short
  ASSERT_TRUE(recording_open(f.server(), folder.path().c_str(), default_records_cap));
  for (int r = 0; r < 2; ++r) ASSERT_TRUE(f.race()) << f.server_errors();
  recording_close(f.server());
  const std::vector<std::string> names = record_names(folder.path());
  ASSERT_EQ(names.size(), 2u);
  const record_file first = read_record(folder.file(names[0]));
  ASSERT_EQ(first.status, record_complete) << first.problem;
  int joins = 0, behind = 0;
  event_cursor c = make_event_cursor(first);
  record_event e;
  while (next_event(&c, &e)) {
    if (e.kind != event_join) continue;
    ++joins;
    EXPECT_LT(e.behind, static_cast<uint32_t>(join_tick_spread));
    if (e.behind > 0) ++behind;
  }
  EXPECT_EQ(joins, 3);
  EXPECT_GT(behind, 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const record_file r = read_record(folder.file(names[i]));
    ASSERT_EQ(r.status, record_complete) << r.problem;
    const replay_result got = replay_in(map_dir(), r, f.ring());
    ASSERT_EQ(got.verdict, replay_same)
        << got.problem << " tick " << got.tick << " slot " << got.slot << ": " << got.what;
    EXPECT_EQ(got.ranking.size(), 3u);
  }
}

// A cap on the records' folder that holds about two races' records: at
// each race's end the oldest go, each named in a line on standard error
// (the server's standard output is its race log's alone), and the newest
// stay.
TEST(FieldRecordsCap, TheOldestRecordsGoEachNamedInALine) {
  test_support::fixture_dir folder;
  field f(field_faults{"clean", 0, 0, 0, 0, 31, false}, map_dir());
  ASSERT_TRUE(recording_open(f.server(), folder.path().c_str(), default_records_cap));
  std::vector<std::string> made;  // every record, oldest first
  for (int r = 0; r < 6; ++r) {
    if (r == 2) {
      // Two records: the cap holds them and half again.
      uint64_t bytes = 0;
      for (const std::string& name : made) {
        struct stat st;
        ASSERT_EQ(stat(folder.file(name).c_str(), &st), 0);
        bytes += static_cast<uint64_t>(st.st_size);
      }
      f.server()->recording->cap = f.server()->recording->writer.cap = bytes * 5 / 4;
    }
    ASSERT_TRUE(f.race()) << f.server_errors();
    for (const std::string& name : record_names(folder.path())) {
      if (std::find(made.begin(), made.end(), name) == made.end()) made.push_back(name);
    }
  }
  recording_close(f.server());
  ASSERT_EQ(made.size(), 6u);
  const std::vector<std::string> kept = record_names(folder.path());
  ASSERT_GE(kept.size(), 1u);
  ASSERT_LE(kept.size(), 3u);
  std::string expected;
  for (size_t i = 0; i < made.size() - kept.size(); ++i) {
    expected += "record " + made[i] + " removed: the records take more than their cap\n";
  }
  EXPECT_EQ(std::vector<std::string>(made.end() - static_cast<long>(kept.size()), made.end()),
            kept);
  EXPECT_EQ(f.server_errors(), expected);
  EXPECT_EQ(f.server_log().find(" removed"), std::string::npos);
}

// The last race's record cut at bytes all along it, as a crash leaves it:
// the races before it still read whole and are named in the results; the
// cut one is reported torn (or, cut inside its magic or head, bad) and its
// whole part replays the same up to the tear.
TEST_P(FieldRecords, ACutLastRecordIsTornAndItsWholePartReplaysTheSame) {
  ASSERT_EQ(names.size(), 3u);
  const std::vector<uint8_t> file = bytes_of(folder.file(names[2]));
  const size_t step = file.size() / 97 + 1;
  int torn = 0;
  for (size_t cut = 0; cut < file.size(); cut += step) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const record_file r = parse_record(file.data(), cut);
    ASSERT_NE(r.status, record_complete);
    if (r.status == record_bad) {
      EXPECT_EQ(torn, 0) << "bad after a torn cut: " << r.problem;
      continue;
    }
    ++torn;
    const replay_result got = replay_in(map_dir(), r, &tracks[0]);
    ASSERT_EQ(got.verdict, replay_same)
        << got.problem << " tick " << got.tick << " slot " << got.slot << ": " << got.what;
    EXPECT_TRUE(got.torn);
  }
  EXPECT_GT(torn, 50);  // the head takes the first fifth or so
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(read_record(folder.file(names[i])).status, record_complete) << names[i];
}

}  // namespace

namespace {

// The program: in the game's data folder, a record as the server left it,
// the same cut short, one key changed, and the results table.
TEST_P(FieldRecords, TheReplayProgram) {
  const std::string program = std::string(RALLOX_BIN_DIR) + "/replay";
  const std::string path = folder.file(names[0]);
  {
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program, path}, map_dir()));
    EXPECT_EQ(p.wait_exit(60000), 0) << p.err();
    EXPECT_EQ(count_of(p.out(), "top "), 3) << p.out();
    EXPECT_EQ(p.out().find("top 1 : \""), 0u) << p.out();
    EXPECT_EQ(p.err(), "");
  }
  std::vector<uint8_t> file = bytes_of(path);
  {
    const std::string cut = folder.file("cut.rec");
    std::ofstream(cut, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size() * 2 / 3));
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program, cut}, map_dir()));
    EXPECT_EQ(p.wait_exit(60000), 0) << p.err();
    EXPECT_EQ(p.out(), "same up to the tear\n");
    EXPECT_NE(p.err().find(": torn: cut short at byte "), std::string::npos) << p.err();
  }
  {
    // The last racing tick's keys: in the tail of the events, before the end.
    const record_file r = parse_record(file.data(), file.size());
    size_t block = 0;
    const size_t offset = event_offset(file, r.events.size() - 3, &block);
    file[offset] ^= 0x80;
    seal_block(&file, block);
    const std::string changed = folder.file("changed.rec");
    std::ofstream(changed, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program, changed}, map_dir()));
    const int status = p.wait_exit(60000);
    // A changed byte of the stream either no longer reads (2) or replays
    // differently (1); never the same.
    EXPECT_TRUE(status == 1 || status == 2) << status << p.out() << p.err();
    if (status == 1) {
      EXPECT_EQ(p.out().find("differs at tick "), 0u) << p.out();
    }
  }
  {
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program, "--results"}, folder.path()));
    EXPECT_EQ(p.wait_exit(60000), 0) << p.err();
    EXPECT_EQ(p.out().find("track    best lap  holder\n"), 0u) << p.out();
    EXPECT_NE(p.out().find("\nfirst  "), std::string::npos) << p.out();
    EXPECT_NE(p.out().find("\nhttp   "), std::string::npos) << p.out();
  }
  {
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program}, folder.path()));
    EXPECT_EQ(p.wait_exit(60000), 2);
    EXPECT_EQ(p.err().find("Usage: "), 0u) << p.err();
  }
  for (const char* help : {"--help", "-h"}) {
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program, help}, folder.path()));
    EXPECT_EQ(p.wait_exit(60000), 0);
    EXPECT_EQ(p.out().find("Usage: "), 0u) << p.out();
    EXPECT_EQ(p.err(), "");
  }
  {
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program, "--version"}, folder.path()));
    EXPECT_EQ(p.wait_exit(60000), 0);
    EXPECT_EQ(p.out(), std::string("replay (rallox) ") + RALLOX_VERSION + "\n");
  }
  {
    // Started in the data folder by the package's script, which names where
    // it came from: a relative record is found there.
    test_support::child_process p;
    test_support::start_options options;
    options.env = {"RALLOX_START_DIR=" + folder.path()};
    ASSERT_TRUE(p.start(program, {program, names[0]}, map_dir(), options));
    EXPECT_EQ(p.wait_exit(60000), 0) << p.err();
    EXPECT_EQ(p.out().find("top 1 : \""), 0u) << p.out();
  }
}

INSTANTIATE_TEST_SUITE_P(Seams, FieldRecords,
                         ::testing::Values(field_plain_seam, field_batched_seam), seam_name);

// The checks of a tick's cars, made four at a time, are each car's own
// check, whatever the slots taken.
TEST(FieldRecordChecks, TheChecksMadeTogetherAreEachCarsOwn) {
  std::unique_ptr<server_state> s(new server_state);
  init_server_state(s.get());
  std::mt19937 draw(5);
  for (client& c : s->clients) {
    c.car.x = static_cast<float>(draw() % 100000) / 64;
    c.car.y = static_cast<float>(draw() % 100000) / 64;
    c.car.angle = static_cast<float>(draw() % 6283) / 1000;
    c.car.speed = static_cast<float>(draw() % 800) / 100;
    c.car.laps = static_cast<int32_t>(draw() % 4);
    c.car.sector = static_cast<int32_t>(draw() % 32);
    c.tick = static_cast<int32_t>(draw());
    c.car_tick = static_cast<int32_t>(draw());
  }
  for (const uint32_t slots : {0u, 1u, 0x7u, 0xfu, 0x1fu, 0x80000001u, 0x55555555u, 0xffffffffu}) {
    uint8_t checks[record_slots];
    std::memset(checks, 9, sizeof checks);
    slot_checks(s.get(), slots, checks);
    for (int i = 0; i < record_slots; ++i) {
      EXPECT_EQ(checks[i], slots & (1u << i) ? slot_check(s->clients[i]) : 9) << slots << " " << i;
    }
  }
}

// A record of the format before this one (3 laps of "first" by three bots,
// a real server's, kept as it was written) still replays the same: the
// replay records again in the record's own version. Said to be of the
// newer version, whose check of what was sent differs, it differs.
TEST(FieldRecordVersions, ARecordOfTheVersionBeforeReplaysTheSame) {
  const std::string program = std::string(RALLOX_BIN_DIR) + "/replay";
  const std::string data = std::string(RALLOX_SOURCE_DIR) + "/data";
  const std::string old_record =
      std::string(RALLOX_SOURCE_DIR) + "/tests/bot/fixtures/version2_first_3laps.rec";
  std::vector<uint8_t> file = bytes_of(old_record);
  const record_file r = parse_record(file.data(), file.size());
  ASSERT_EQ(r.status, record_complete) << r.problem;
  ASSERT_EQ(r.head.version, 2);
  ASSERT_LT(r.head.version, record_version);
  {
    test_support::child_process p;
    ASSERT_TRUE(p.start(program, {program, old_record}, data));
    EXPECT_EQ(p.wait_exit(60000), 0) << p.out() << p.err();
    EXPECT_EQ(p.out(),
              "top 1 : \"Checkpoint\" bot(500) - 96\ntop 2 : \"Checkpoint\" bot(1000) - 93\n"
              "top 3 : \"Checkpoint\" bot(0) - 70\n");
  }
  // The head's version (after the magic, the block's kind and length).
  const size_t version_at = record_magic_size + block_header_size;
  ASSERT_EQ(file[version_at] << 8 | file[version_at + 1], 2);
  file[version_at + 1] = static_cast<uint8_t>(record_version);
  seal_block(&file, record_magic_size);
  test_support::fixture_dir folder;
  const std::string relabelled = folder.file("relabelled.rec");
  std::ofstream(relabelled, std::ios::binary)
      .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  test_support::child_process p;
  ASSERT_TRUE(p.start(program, {program, relabelled}, data));
  EXPECT_EQ(p.wait_exit(60000), 1) << p.out() << p.err();
  EXPECT_EQ(p.out().find("differs at tick "), 0u) << p.out();
}

}  // namespace
