// Race records: how large a record grows per minute of racing, and how much
// faster than it was raced a record replays through the server's step. A
// field of bots races in memory, recorded; then the records are replayed,
// again and again. Run in the game's data folder (cd data), whose tracks
// the races of the package's length are raced on.
//
//   record_bench       BM_replay/3 and BM_replay/32: the replay of a minute of
//                      one-lap races of 3 and of 32 bots on the lap maps of
//                      the field tests, in one process that keeps the
//                      decoded maps across its replays;
//                      BM_replay_race/3 and BM_replay_race/32: one race of 3
//                      laps of "first" (tracks/list.txt), replayed whole as
//                      the replay program does it, its map decoded each time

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
// racing. Each race's set-up weighs some 10 times what it does in a race of
// the package's 3 laps on a real track.
constexpr int laps_a_race = 1;
constexpr int races_a_minute = 28;
// The races of the package's length.
constexpr int package_laps = 3;
const char* const package_track = "first";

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
std::map<int, recorded_race> minutes, package_races;

// The records of a folder, read back.
void read_records(const test_support::fixture_dir& folder, recorded_race* r) {
  for (const std::string& name : record_names(folder.path())) {
    const std::string path = folder.file(name);
    struct stat st;
    if (stat(path.c_str(), &st) == 0) r->bytes += static_cast<uint64_t>(st.st_size);
    record_file f = read_record(path);
    if (f.status != record_complete) continue;
    r->ticks += f.end.ticks;
    r->event_bytes += f.events.size();
    r->records.push_back(std::move(f));
  }
  r->raced_seconds = r->ticks * (tick_delay_ms / 1000.0);
}

// Races `bots` bots for a minute of one-lap races, recorded into a fresh
// folder; the records read back.
recorded_race& minute_of(int bots) {
  auto it = minutes.find(bots);
  if (it != minutes.end()) return it->second;
  recorded_race& r = minutes[bots];
  test_support::fixture_dir folder;
  {
    field f(field_faults{"clean", 0, 0, 0, 0, 31, false}, map_dir(), bots, laps_a_race);
    recording_open(f.server(), folder.path().c_str(), default_records_cap);
    while (r.races < races_a_minute && f.race()) ++r.races;
    recording_close(f.server());
  }
  read_records(folder, &r);
  return r;
}

// The game's tracks, as the replay program reads them; null when the
// working directory holds none.
track* game_tracks() {
  static track* ring = nullptr;
  static bool read = false;
  if (!read) {
    read = true;
    if (!rallox_get_tracks(&ring)) ring = nullptr;
  }
  return ring;
}

// One race of the package's length of `bots` bots, recorded.
recorded_race& package_race_of(int bots) {
  auto it = package_races.find(bots);
  if (it != package_races.end()) return it->second;
  recorded_race& r = package_races[bots];
  track* ring = game_tracks();
  const track* raced = ring ? find_track(ring, package_track) : nullptr;
  if (!raced) return r;
  test_support::fixture_dir folder;
  {
    field f(field_faults{"clean", 0, 0, 0, 0, 31, false}, map_dir(), bots, package_laps,
            field_plain_seam, max_field_bots, raced);
    recording_open(f.server(), folder.path().c_str(), default_records_cap);
    if (f.race()) ++r.races;
    recording_close(f.server());
  }
  read_records(folder, &r);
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

// Replays every record of r once an iteration.
void replay_all(benchmark::State& state, recorded_race& r, track* tracks, replay_maps* maps) {
  if (r.races == 0 || r.records.size() != static_cast<size_t>(r.races)) {
    state.SkipWithError("not every race recorded whole");
    return;
  }
  double seconds = 0, ticks = 0;
  int64_t n = 0;
  for (auto _ : state) {
    for (const record_file& f : r.records) {
      const replay_result got = replay_record(f, tracks, maps);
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

void BM_replay(benchmark::State& state) {
  static replay_maps* maps = replay_maps_new();  // for the life of the program
  replay_all(state, minute_of(static_cast<int>(state.range(0))), ring(), maps);
}
BENCHMARK(BM_replay)->Arg(3)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_replay_race(benchmark::State& state) {
  if (!game_tracks()) {
    state.SkipWithError("no tracks/list.txt here: run in the data folder");
    return;
  }
  replay_all(state, package_race_of(static_cast<int>(state.range(0))), game_tracks(), nullptr);
}
BENCHMARK(BM_replay_race)->Arg(3)->Arg(32)->Unit(benchmark::kMillisecond)->UseRealTime();

void print(const char* what, const std::map<int, recorded_race>& races) {
  std::printf("\n%s\n", what);
  for (const auto& [bots, r] : races) {
    if (r.raced_seconds <= 0 || r.replay_seconds <= 0) continue;
    const double per_minute = 60 / r.raced_seconds / 1024;
    std::printf(
        "%2d players: %d race%s, %5.1f s raced, records %7.1f KB a minute (events %7.1f KB, the "
        "rest heads and framing)\n            replayed whole in %7.1f ms = %5.0fx real time; its "
        "ticks alone %7.1f ms = %5.0fx%s\n",
        bots, r.races, r.races == 1 ? "" : "s", r.raced_seconds, r.bytes * per_minute,
        r.event_bytes * per_minute, r.replay_seconds * 1e3, r.raced_seconds / r.replay_seconds,
        r.tick_seconds * 1e3, r.raced_seconds / r.tick_seconds, r.same ? "" : " (DIFFERS)");
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf(
      "\nGoals: a minute of 32 players well under 1 MB; a race replayed at least 1000x faster "
      "than it was raced.\nReplayed whole: set-up (the record's track and map, the table, the car "
      "masks), every step, and the comparison of the two records.\n");
  print("A minute of 1-lap races on the lap maps (maps kept across the replays):", minutes);
  char what[160];
  std::snprintf(what, sizeof what,
                "One race of %d laps of \"%s\", replayed as the replay program does (its map "
                "decoded each time):",
                package_laps, package_track);
  print(what, package_races);
  return 0;
}
