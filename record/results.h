#ifndef RALLOX_RECORD_RESULTS_H
#define RALLOX_RECORD_RESULTS_H

// The results of the races a server kept: one JSON line per race in
// results.jsonl beside the records, and the folder of records itself (file
// names, the cap on its size).

#include <cstdint>
#include <string>
#include <vector>

constexpr const char* results_file_name = "results.jsonl";

struct result_player {
  std::string name;
  int color = 0;
  int laps = 0;
  int64_t race_time_ms = -1;  // from the start (or the join) to the last lap; -1 none
  int64_t best_lap_ms = -1;   // -1: no whole lap
  int rank = 0;               // 1 for the winner; 0 unranked
  int score = 0;
};

struct race_result {
  std::string track;
  int64_t start_ms = 0;  // wall clock, ms since 1970
  int64_t end_ms = 0;
  std::vector<result_player> players;  // in slot order
  std::string record;                  // the record's file name, "" when none
};

// UTC, to the millisecond: "2026-12-25T23:15:02.123Z".
std::string utc_time(int64_t ms);
// One line of results.jsonl, its newline included. Names that are not
// UTF-8 have their stray bytes replaced.
std::string result_line(const race_result& r);
// Appends the line to `path` in one write and syncs it. False with *error.
bool append_result(const std::string& path, const race_result& r, std::string* error);

struct results_read {
  std::vector<race_result> races;
  std::vector<std::string> problems;  // lines that do not read, with their number
};
results_read parse_results(const std::string& text);
results_read read_results(const std::string& path, std::string* error);

// The best lap of each track over every race, with its holder, as a table:
// one line per track in name order. The first holder of a time keeps it.
std::string best_laps_table(const std::vector<race_result>& races);

// A record's file name: the race's start in UTC to the millisecond, the
// start tick and the track's name with every byte but letters, digits, '-'
// and '_' left out: "20261225-231502-123-t0000004242-bend.rec". Names sort
// in the order the races began.
std::string record_file_name(int64_t start_ms, const char* track, int32_t start_tick);
// The records of a folder (*.rec), by name: the order the races began in.
std::vector<std::string> record_names(const std::string& folder);
// Removes the oldest records (*.rec, by name) of the folder until the
// records take at most `cap` bytes; returns the names removed.
std::vector<std::string> trim_records(const std::string& folder, uint64_t cap);

#endif
