// The record format: what the writer puts down the reader gives back, event
// for event; a record cut at any byte or damaged anywhere is reported torn
// and never read past its last whole block; the results file and the
// folder of records.

#include "record/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "record/results.h"
#include "tests/support/support.h"

namespace {

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

record_head sample_head() {
  record_head h;
  std::memset(&h, 0, sizeof h);
  h.version = record_version;
  std::strcpy(h.track, "bend");
  h.start_x = 540;
  h.start_y = -50;
  h.start_angle = 271;
  h.map_checksum = 0xdeadbeef;
  h.laps = 3;
  h.network_speed = 2;
  h.collisions = 1;
  h.start_tick = 4242;
  h.start_time_ms = 1798240502123;
  h.joins = 7;
  h.stage = 2;
  h.slot_count = 2;
  const uint8_t slots[2] = {0, 5};
  for (int i = 0; i < 2; ++i) {
    record_slot& s = h.slots[i];
    s.slot = slots[i];
    std::snprintf(s.name, sizeof s.name, "player %d", i);
    s.joined = static_cast<uint32_t>(3 + i);
    s.tick = 4242;
    s.car_tick = 4240 + i;
    s.raced = 1;
    s.placed = 1;
    s.state.x = 540.25f;
    s.state.y = -0.0f;
    s.state.angle = 3.14159f;
    s.state.color = 9 + i;
    s.state.braking = 1;
  }
  return h;
}

// A race of `ticks` ticks for the two slots of sample_head and a third that
// joins: in-sync single keys (batched), runs of keys, an unsync, a
// correction, a leave and a timeout.
void write_sample(record_writer* w, int ticks) {
  uint8_t checks[record_slots] = {};
  record_stage(w, 3);
  for (int t = 0; t < ticks; ++t) {
    const int k = t % 16;
    record_keys(w, 0, &k, 1, 0, 0);
    record_keys(w, 5, &k, 1, 0, 0);
    if (t == 2) record_join(w, 9, "late", 4, 12, 37);
    if (t == 3) record_again(w, 9, 300);  // asked again for its track
    if (t > 2 && t < ticks - 2) {
      const int run[3] = {8, 9, 10};
      record_keys(w, 9, run, 3, 0, 0);
    }
    if (t == 4) {
      record_keys(w, 0, &k, 1, -3, 70000);  // a second message of slot 0, off
      record_correction(w, 0);
    }
    const uint8_t bytes[3] = {1, 2, static_cast<uint8_t>(t)};
    record_sent(w, t % 3, bytes, sizeof bytes);
    for (int i = 0; i < record_slots; ++i) checks[i] = static_cast<uint8_t>((t + i) & 3);
    if (t == ticks - 2) record_leave(w, 9);
    if (t == ticks - 1) record_timeout(w, 5);
    record_end_tick(w, checks);
  }
}

record_end sample_end(int ticks) {
  record_end e;
  std::memset(&e, 0, sizeof e);
  e.how = end_finished;
  e.end_tick = 4242 + ticks - 1;
  e.end_time_ms = 1798240602123;
  e.ranked = 2;
  e.ranking[0] = {5, 97};
  e.ranking[1] = {0, 96};
  return e;
}

struct written {
  test_support::fixture_dir dir;
  std::string path = dir.file("race.rec");
};

void write_race(const std::string& path, int ticks, size_t capacity = 1 << 16) {
  record_writer w;
  ASSERT_TRUE(record_writer_init(&w, capacity));
  ASSERT_TRUE(record_begin(&w, path.c_str(), sample_head())) << w.error;
  write_sample(&w, ticks);
  record_finish(&w, sample_end(ticks));
  EXPECT_FALSE(w.failed) << w.error;
  record_writer_free(&w);
}

TEST(Record, WhatIsWrittenReadsBack) {
  written f;
  const int ticks = 400;  // several tick blocks
  write_race(f.path, ticks);
  const record_file r = read_record(f.path);
  ASSERT_EQ(r.status, record_complete) << r.problem;
  const record_head h = sample_head();
  EXPECT_STREQ(r.head.track, "bend");
  EXPECT_EQ(r.head.start_x, 540);
  EXPECT_EQ(r.head.start_y, -50);
  EXPECT_EQ(r.head.start_angle, 271);
  EXPECT_EQ(r.head.map_checksum, h.map_checksum);
  EXPECT_EQ(r.head.laps, 3);
  EXPECT_EQ(r.head.network_speed, 2);
  EXPECT_EQ(r.head.collisions, 1);
  EXPECT_EQ(r.head.start_tick, 4242);
  EXPECT_EQ(r.head.start_time_ms, h.start_time_ms);
  EXPECT_EQ(r.head.joins, 7u);
  EXPECT_EQ(r.head.stage, 2);
  ASSERT_EQ(r.head.slot_count, 2);
  EXPECT_EQ(r.head.slots[1].slot, 5);
  EXPECT_STREQ(r.head.slots[1].name, "player 1");
  EXPECT_EQ(r.head.slots[1].car_tick, 4241);
  EXPECT_EQ(std::memcmp(&r.head.slots[1].state, &h.slots[1].state, sizeof(car)), 0);
  ASSERT_TRUE(r.has_end);
  EXPECT_EQ(r.end.ticks, static_cast<uint32_t>(ticks));
  EXPECT_EQ(r.end.end_tick, 4242 + ticks - 1);
  ASSERT_EQ(r.end.ranked, 2);
  EXPECT_EQ(r.end.ranking[0].slot, 5);
  EXPECT_EQ(r.end.ranking[0].score, 97);

  // The events, tick by tick, as write_sample made them.
  event_cursor c = make_event_cursor(r);
  record_event e;
  ASSERT_TRUE(next_event(&c, &e));
  EXPECT_EQ(e.kind, event_stage);
  EXPECT_EQ(e.stage, 3);
  uint64_t hash = sent_hash_start;
  int tick = 0;
  bool joined = false, again = false, unsync = false, corrected = false, left = false,
       timed_out = false;
  int runs = 0;
  while (next_event(&c, &e)) {
    switch (e.kind) {
      case event_batch: {
        // Slots 0 and 5, one key each: the tick's key.
        EXPECT_EQ(e.mask, (1u << 0) | (1u << 5)) << "tick " << tick;
        ASSERT_EQ(e.count, 2u);
        EXPECT_EQ(e.keys[0], tick % 16);
        EXPECT_EQ(e.keys[1], tick % 16);
        break;
      }
      case event_join:
        EXPECT_EQ(tick, 2);
        EXPECT_EQ(e.slot, 9);
        EXPECT_STREQ(e.name, "late");
        EXPECT_EQ(e.color, 12);
        EXPECT_EQ(e.behind, 37u);
        joined = true;
        break;
      case event_again:
        EXPECT_EQ(tick, 3);
        EXPECT_EQ(e.slot, 9);
        EXPECT_EQ(e.behind, 300u);
        again = true;
        break;
      case event_keys:
        EXPECT_EQ(e.slot, 9);
        ASSERT_EQ(e.count, 3u);
        EXPECT_EQ(e.keys[0], 8);
        EXPECT_EQ(e.keys[2], 10);
        ++runs;
        break;
      case event_unsync:
        EXPECT_EQ(tick, 4);
        EXPECT_EQ(e.slot, 0);
        EXPECT_EQ(e.dx, -3);
        EXPECT_EQ(e.dy, 70000);
        unsync = true;
        break;
      case event_correct:
        EXPECT_TRUE(unsync);
        corrected = true;
        break;
      case event_leave:
        EXPECT_EQ(e.slot, 9);
        left = true;
        break;
      case event_timeout:
        EXPECT_EQ(e.slot, 5);
        timed_out = true;
        break;
      case event_tick: {
        const uint8_t bytes[3] = {1, 2, static_cast<uint8_t>(tick)};
        hash = sent_hash_update(hash, tick % 3, bytes, sizeof bytes);
        EXPECT_EQ(e.fold, sent_hash_fold(hash));
        for (int i = 0; i < record_slots; ++i) {
          if (e.active & (1u << i)) {
            EXPECT_EQ(e.checks[i], (tick + i) & 3) << tick << " " << i;
          }
        }
        const bool late = tick >= 2 && tick < ticks - 2;
        EXPECT_EQ(e.active, 1u | (tick < ticks - 1 ? 1u << 5 : 0) | (late ? 1u << 9 : 0))
            << "tick " << tick;
        ++tick;
        break;
      }
      default:
        ADD_FAILURE() << "event " << e.kind;
    }
  }
  EXPECT_FALSE(c.failed);
  EXPECT_EQ(tick, ticks);
  EXPECT_EQ(runs, ticks - 5);
  EXPECT_TRUE(joined && again && corrected && left && timed_out);
  EXPECT_EQ(r.end.sent_hash, hash);
}

// The check of a "positions" message by its entries: a message to slot 1
// of a table of slots 0, 1 and 3 is a 20-byte header and the entries of 0
// and 3. Any byte of it changed changes the check; the receiver's own entry,
// which it is not sent, does not; nor does an empty slot between.
TEST(Record, ThePositionsCheckCoversEveryByteSentAndNoOther) {
  constexpr size_t header = 20, entry = 14;
  struct table {
    uint8_t entries[3 * entry];
    size_t start[record_slots + 1];
    uint8_t message[header + 2 * entry];
  };
  auto make = [](table* t) {
    for (size_t i = 0; i < sizeof t->entries; ++i) t->entries[i] = static_cast<uint8_t>(7 * i + 1);
    for (size_t i = 0; i < header; ++i) t->message[i] = static_cast<uint8_t>(200 + i);
    // Slots 0 and 1 hold the first two entries, slot 3 the third.
    const size_t starts[5] = {0, entry, 2 * entry, 2 * entry, 3 * entry};
    for (int j = 0; j <= record_slots; ++j) t->start[j] = starts[j < 4 ? j : 4];
  };
  auto check = [](table* t, int slot) {
    std::memcpy(t->message + header, t->entries, entry);                      // slot 0
    std::memcpy(t->message + header + entry, t->entries + 2 * entry, entry);  // slot 3
    sent_entries f;
    sent_entries_fold(&f, t->entries, t->start);
    return sent_hash_positions(sent_hash_start, slot, t->message, sizeof t->message, header, f);
  };
  table t;
  make(&t);
  const uint64_t base = check(&t, 1);
  for (size_t i = 0; i < sizeof t.message; ++i) {
    make(&t);
    if (i < header) {
      t.message[i] ^= 0x10;
    } else {
      const size_t in_entries = i - header < entry ? i - header : i - header + entry;
      t.entries[in_entries] ^= 0x10;
    }
    EXPECT_NE(check(&t, 1), base) << "byte " << i;
  }
  make(&t);
  t.entries[entry + 3] ^= 0x10;  // slot 1's own
  EXPECT_EQ(check(&t, 1), base);
  make(&t);
  EXPECT_NE(check(&t, 0), base);  // the same bytes to another slot
  // The order of two slots' entries counts.
  make(&t);
  for (size_t i = 0; i < entry; ++i) std::swap(t.entries[i], t.entries[2 * entry + i]);
  EXPECT_NE(check(&t, 1), base);
  // And the running check goes on from where it was.
  EXPECT_NE(
      sent_hash_positions(sent_hash_update(sent_hash_start, 1, t.message, 3), 1, t.message,
                          sizeof t.message, header, sent_entries{}),
      sent_hash_positions(sent_hash_start, 1, t.message, sizeof t.message, header, sent_entries{}));
}

// A small buffer makes the writer write blocks out in the middle of a tick;
// the stream reads the same.
TEST(Record, ASmallBufferWritesTheSameEvents) {
  written big, small;
  write_race(big.path, 300);
  write_race(small.path, 300, 1024);
  const record_file a = read_record(big.path);
  const record_file b = read_record(small.path);
  ASSERT_EQ(b.status, record_complete) << b.problem;
  EXPECT_EQ(a.events, b.events);
}

// Every cut of the last race's record: the races before it read whole, and
// the cut one is reported torn (or bad, cut inside its magic or head) and
// hands out only events of whole blocks, which are a prefix of the whole
// record's events.
TEST(Record, ACutAtEveryByteIsReportedNotMisread) {
  written f;
  const std::string earlier = f.dir.file("earlier.rec");
  write_race(earlier, 50);
  write_race(f.path, 300);
  const std::vector<uint8_t> whole = file_bytes(f.path);
  const record_file full = parse_record(whole.data(), whole.size());
  ASSERT_EQ(full.status, record_complete);
  size_t head_end = 0;  // where the first tick block begins
  {
    const record_file head_only = parse_record(whole.data(), record_magic_size);
    EXPECT_EQ(head_only.status, record_bad);
  }
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    const record_file r = parse_record(whole.data(), cut);
    ASSERT_NE(r.status, record_complete) << "cut at " << cut;
    EXPECT_FALSE(r.problem.empty());
    if (r.status == record_bad) {
      ASSERT_EQ(head_end, 0u) << "a bad record after a whole head, cut at " << cut;
      continue;
    }
    if (head_end == 0) head_end = cut;
    EXPECT_LE(r.whole_bytes, cut);
    ASSERT_LE(r.events.size(), full.events.size());
    EXPECT_TRUE(std::equal(r.events.begin(), r.events.end(), full.events.begin()))
        << "cut at " << cut;
    // Every event of what is left reads.
    event_cursor c = make_event_cursor(r);
    record_event e;
    while (next_event(&c, &e)) {
    }
    EXPECT_FALSE(c.failed) << "cut at " << cut;
  }
  EXPECT_GT(head_end, record_magic_size);
  EXPECT_EQ(read_record(earlier).status, record_complete);
}

// One byte changed anywhere after the magic: never complete, never an event
// of the damaged block.
TEST(Record, ADamagedByteIsReported) {
  written f;
  write_race(f.path, 200);
  const std::vector<uint8_t> whole = file_bytes(f.path);
  const record_file full = parse_record(whole.data(), whole.size());
  for (size_t at = 0; at < whole.size(); ++at) {
    std::vector<uint8_t> bytes = whole;
    bytes[at] ^= 0x10;
    const record_file r = parse_record(bytes.data(), bytes.size());
    ASSERT_NE(r.status, record_complete) << "byte " << at;
    ASSERT_LE(r.events.size(), full.events.size());
    EXPECT_TRUE(std::equal(r.events.begin(), r.events.end(), full.events.begin())) << at;
  }
}

TEST(Record, ARecordWithoutItsEndIsTorn) {
  written f;
  record_writer w;
  ASSERT_TRUE(record_writer_init(&w, 1 << 16));
  ASSERT_TRUE(record_begin(&w, f.path.c_str(), sample_head()));
  write_sample(&w, 300);
  record_flush(&w);
  // What a crash here leaves: the whole blocks flushed so far.
  const record_file torn = read_record(f.path);
  EXPECT_EQ(torn.status, record_torn);
  EXPECT_NE(torn.problem.find("no end"), std::string::npos) << torn.problem;
  EXPECT_FALSE(torn.events.empty());
  record_abandon(&w);
  const record_file abandoned = read_record(f.path);
  EXPECT_EQ(abandoned.status, record_torn);
  EXPECT_GE(abandoned.events.size(), torn.events.size());
  // A record never overwrites a file.
  EXPECT_FALSE(record_begin(&w, f.path.c_str(), sample_head()));
  EXPECT_TRUE(w.failed);
  record_writer_free(&w);
}

TEST(Record, AWriterPastItsCapStopsAndLeavesATornRecord) {
  written f;
  record_writer w;
  ASSERT_TRUE(record_writer_init(&w, 4096));
  w.cap = 2000;
  ASSERT_TRUE(record_begin(&w, f.path.c_str(), sample_head()));
  for (int round = 0; round < 20 && !w.failed; ++round) {
    write_sample(&w, 100);
    record_flush(&w);
  }
  EXPECT_TRUE(w.failed);
  EXPECT_NE(std::string(w.error).find("cap"), std::string::npos);
  record_finish(&w, sample_end(100));  // nothing more once stopped
  record_writer_free(&w);
  const record_file r = read_record(f.path);
  EXPECT_EQ(r.status, record_torn);
  EXPECT_LE(file_bytes(f.path).size(), 2000u + 4096u);
}

TEST(Record, OtherFilesAreNotRecords) {
  const std::string cases[] = {"", "rallox", "rallorec", std::string("ralloxrc\x07", 9)};
  for (const std::string& c : cases) {
    const record_file r = parse_record(reinterpret_cast<const uint8_t*>(c.data()), c.size());
    EXPECT_EQ(r.status, record_bad) << c;
  }
  EXPECT_EQ(read_record("/nonexistent/race.rec").status, record_bad);
}

TEST(Results, ALineReadsBackAndNamesStayValidJson) {
  race_result r;
  r.track = "bend";
  r.start_ms = 1798240502123;
  r.end_ms = 1798240562999;
  r.record = "20261225-231502-bend-t0.rec";
  result_player a;
  a.name = "al\"ice\n";
  a.color = 3;
  a.laps = 3;
  a.race_time_ms = 60876;
  a.best_lap_ms = 19012;
  a.rank = 1;
  a.score = 96;
  result_player b;
  b.name = std::string("b\xff\x01", 3);  // not UTF-8
  b.laps = 0;
  r.players = {a, b};
  const std::string line = result_line(r);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_NE(line.find("\"start\":\"2026-12-25T23:15:02.123Z\""), std::string::npos) << line;
  EXPECT_NE(line.find("\"ranking\":[\"al\\\"ice\\n\"]"), std::string::npos) << line;
  EXPECT_NE(line.find("\"best_lap_ms\":null"), std::string::npos) << line;
  const results_read back = parse_results(line + line);
  ASSERT_EQ(back.races.size(), 2u);
  EXPECT_TRUE(back.problems.empty());
  const race_result& got = back.races[0];
  EXPECT_EQ(got.track, "bend");
  EXPECT_EQ(got.record, r.record);
  EXPECT_EQ(got.end_ms, r.end_ms);
  ASSERT_EQ(got.players.size(), 2u);
  EXPECT_EQ(got.players[0].name, a.name);
  EXPECT_EQ(got.players[0].best_lap_ms, 19012);
  EXPECT_EQ(got.players[0].rank, 1);
  EXPECT_EQ(got.players[1].best_lap_ms, -1);
  EXPECT_EQ(got.players[1].rank, 0);
}

TEST(Results, ATornLastLineIsReportedAndTheOthersRead) {
  race_result r;
  r.track = "bend";
  const std::string line = result_line(r);
  for (size_t cut = 1; cut + 1 < line.size(); ++cut) {
    const results_read back = parse_results(line + line.substr(0, cut));
    ASSERT_EQ(back.races.size(), 1u) << cut;
    ASSERT_EQ(back.problems.size(), 1u) << cut;
    EXPECT_EQ(back.problems[0], "line 2: cut short");
  }
}

TEST(Results, FieldsOfAnotherTypeReadAsMissing) {
  const results_read back = parse_results(
      "{\"track\":\"bend\",\"start_ms\":\"x\",\"players\":[{\"name\":7,\"color\":\"red\","
      "\"laps\":[1],\"rank\":{},\"score\":1.5,\"best_lap_ms\":\"19012\"}]}\n");
  ASSERT_EQ(back.races.size(), 1u);
  EXPECT_TRUE(back.problems.empty());
  EXPECT_EQ(back.races[0].start_ms, -1);
  ASSERT_EQ(back.races[0].players.size(), 1u);
  const result_player& p = back.races[0].players[0];
  EXPECT_EQ(p.name, "");
  EXPECT_EQ(p.color, 0);
  EXPECT_EQ(p.laps, 0);
  EXPECT_EQ(p.rank, 0);
  EXPECT_EQ(p.score, 0);
  EXPECT_EQ(p.best_lap_ms, -1);
}

TEST(Results, TheBestLapOfEachTrackWithItsHolder) {
  auto race = [](const std::string& track, std::vector<std::pair<std::string, int64_t>> laps) {
    race_result r;
    r.track = track;
    for (const auto& l : laps) {
      result_player p;
      p.name = l.first;
      p.best_lap_ms = l.second;
      r.players.push_back(p);
    }
    return r;
  };
  const std::vector<race_result> races = {
      race("oval", {{"ann", 21500}, {"bob", 20999}}), race("bend", {{"cid", -1}, {"dee", 31000}}),
      race("oval", {{"eve", 20999}, {"fay", 22000}}),  // a tie stays with bob
      race("none", {{"gus", -1}}),                     // no whole lap: no line
  };
  EXPECT_EQ(best_laps_table(races),
            "track    best lap  holder\n"
            "bend     31.000 s  dee\n"
            "oval     20.999 s  bob\n");
}

TEST(Results, FileNamesAndTheCapOnTheFolder) {
  EXPECT_EQ(record_file_name(1798240502123, "bend", 4242),
            "20261225-231502-123-t0000004242-bend.rec");
  EXPECT_EQ(record_file_name(0, "../a b/c", -5), "19700101-000000-000-t4294967291-abc.rec");
  test_support::fixture_dir dir;
  const char* names[] = {"20261225-000003-c-t0.rec", "20261225-000001-a-t0.rec",
                         "20261225-000002-b-t0.rec"};
  for (const char* n : names) dir.write_file(n, std::string(1000, 'x'));
  dir.write_file(results_file_name, std::string(5000, 'r'));
  EXPECT_TRUE(trim_records(dir.path(), 3000).empty());
  const std::vector<std::string> removed = trim_records(dir.path(), 1999);
  EXPECT_EQ(removed,
            (std::vector<std::string>{"20261225-000001-a-t0.rec", "20261225-000002-b-t0.rec"}));
  EXPECT_TRUE(std::ifstream(dir.file("20261225-000003-c-t0.rec")).good());
  EXPECT_TRUE(std::ifstream(dir.file(results_file_name)).good());
}

}  // namespace
