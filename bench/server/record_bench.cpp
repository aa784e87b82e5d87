// Race records: how large a record grows per minute of racing, and how much
// faster than it was raced a record replays through the server's step. A
// field of bots races in memory on the lap map of the field tests, recorded;
// then the record is replayed, again and again.
//
//   record_bench       BM_replay/3 and BM_replay/32: the replay of a minute of
//                      one-lap races of 3 and of 32 bots

#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <string>

#include "record/results.h"
#include "replay/replay.h"
#include "tests/bot/field.h"

namespace {

// Races of one lap of the lap map (some 300 ticks, under 2 s), back to
// back, each recorded in a file of its own: this many make a minute of
// racing. Each race's set-up weighs some 30 times what it does in a race of
// the package's 3 laps on a real track.
constexpr int laps_a_race = 1;
constexpr int races_a_minute = 28;

struct recorded_race {
  int races = 0;
  std::vector<record_file> records;
  uint64_t bytes = 0;        // of all the records
  uint64_t event_bytes = 0;  // of their events alone (no heads, ends or framing)
  uint32_t ticks = 0;
  double raced_seconds = 0;   // the ticks at the nominal 7 ms
  double replay_seconds = 0;  // the whole replay of every record
  double tick_seconds = 0;    // of which the races' ticks
  bool same = true;
};
std::map<int, recorded_race> races;

// Races `bots` bots for a minute, recorded into a fresh folder; the
// records read back.
recorded_race& race_of(int bots) {
  auto it = races.find(bots);
  if (it != races.end()) return it->second;
  recorded_race& r = races[bots];
  test_support::fixture_dir folder;
  {
    field f(field_faults{"clean", 0, 0, 0, 0, 31, false}, map_dir(), bots, laps_a_race);
    recording_open(f.server(), folder.path().c_str(), default_records_cap);
    while (r.races < races_a_minute && f.race()) ++r.races;
    recording_close(f.server());
  }
  for (const std::string& name : record_names(folder.path())) {
    const std::string path = folder.file(name);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) r.bytes += static_cast<uint64_t>(st.st_size);
    record_file f = read_record(path);
    if (f.status != record_complete) continue;
    r.ticks += f.end.ticks;
    r.event_bytes += f.events.size();
    r.records.push_back(std::move(f));
  }
  r.raced_seconds = r.ticks * (tick_delay_ms / 1000.0);
  return r;
}

track ring_tracks[2];
std::string ring_names[2], ring_maps[2];

// The field's two tracks, as the replay finds them by name.
track* ring() {
  if (ring_tracks[0].next) return &ring_tracks[0];
  const lap_start* starts[2] = {&first_start, &http_start};
  for (int i = 0; i < 2; ++i) {
    ring_names[i] = starts[i]->track;
    ring_maps[i] = map_dir() + "/tracks/" + ring_names[i] + "_function.png";
    ring_tracks[i] = track{};
    ring_tracks[i].name = &ring_names[i][0];
    ring_tracks[i].function_path = &ring_maps[i][0];
  }
  test_support::link_track_ring({&ring_tracks[0], &ring_tracks[1]});
  return &ring_tracks[0];
}

void BM_replay(benchmark::State& state) {
  recorded_race& r = race_of(static_cast<int>(state.range(0)));
  if (r.races == 0 || r.records.size() != static_cast<size_t>(r.races)) {
    state.SkipWithError("not every race recorded whole");
    return;
  }
  double seconds = 0, ticks = 0;
  int64_t n = 0;
  for (auto _ : state) {
    for (const record_file& f : r.records) {
      const replay_result got = replay_record(f, ring());
      seconds += got.seconds;
      ticks += got.tick_seconds;
      if (got.verdict != replay_same) r.same = false;
    }
    ++n;
  }
  r.replay_seconds = seconds / static_cast<double>(n);
  r.tick_seconds = ticks / static_cast<double>(n);
  state.SetItemsProcessed(n * static_cast<int64_t>(r.ticks));
  if (!r.same) state.SkipWithError("the replay differs");
}
BENCHMARK(BM_replay)->Arg(3)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\nRecords of a minute of %d-lap races (goal: a minute of 32 players well under 1 MB; "
      "replay at least 1000x real time):\n",
      laps_a_race);
  for (const auto& [bots, r] : races) {
    if (r.raced_seconds <= 0 || r.replay_seconds <= 0) continue;
    const double per_minute = 60 / r.raced_seconds / 1024;
    std::printf(
        "%2d players: %d races, %5.1f s raced, records %7.1f KB a minute (events %7.1f KB, the "
        "rest heads and framing)\n            replayed in %6.1f ms = %5.0fx real time; its ticks "
        "alone %6.1f ms = %5.0fx (the rest: each race's set-up, map load and start)%s\n",
        bots, r.races, r.raced_seconds, r.bytes * per_minute, r.event_bytes * per_minute,
        r.replay_seconds * 1e3, r.raced_seconds / r.replay_seconds, r.tick_seconds * 1e3,
        r.raced_seconds / r.tick_seconds, r.same ? "" : " (DIFFERS)");
  }
  return 0;
}
