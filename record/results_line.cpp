#include <algorithm>
#include <nlohmann/json.hpp>

#include "record/results.h"

// The writing half of results.jsonl, apart from the rest of the results so
// that the JSON library's templates build beside the other sources.
using json = nlohmann::json;

namespace {

json time_or_null(int64_t ms) { return ms < 0 ? json(nullptr) : json(ms); }

}  // namespace

std::string result_line(const race_result& r) {
  json players = json::array();
  std::vector<std::pair<int, std::string>> ranked;
  for (const result_player& p : r.players) {
    players.push_back({{"name", p.name},
                       {"color", p.color},
                       {"laps", p.laps},
                       {"race_time_ms", time_or_null(p.race_time_ms)},
                       {"best_lap_ms", time_or_null(p.best_lap_ms)},
                       {"rank", p.rank > 0 ? json(p.rank) : json(nullptr)},
                       {"score", p.score}});
    if (p.rank > 0) ranked.emplace_back(p.rank, p.name);
  }
  std::sort(ranked.begin(), ranked.end());
  json ranking = json::array();
  for (const auto& entry : ranked) ranking.push_back(entry.second);
  const json line = {
      {"track", r.track},          {"start", utc_time(r.start_ms)},
      {"end", utc_time(r.end_ms)}, {"start_ms", r.start_ms},
      {"end_ms", r.end_ms},        {"players", players},
      {"ranking", ranking},        {"record", r.record.empty() ? json(nullptr) : json(r.record)}};
  return line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}
