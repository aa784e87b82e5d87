#include <nlohmann/json.hpp>
#include <sstream>

#include "record/results.h"

// The reading half of results.jsonl, apart from the rest of the results so
// that the JSON library's templates build beside the other sources.
using json = nlohmann::json;

namespace {

int64_t ms_or_none(const json& v) { return v.is_number_integer() ? v.get<int64_t>() : -1; }

// A whole number field of an object, or `otherwise` where it is missing or
// of another type (a file edited or damaged by hand).
int int_or(const json& o, const char* key, int otherwise) {
  const auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

}  // namespace

results_read parse_results(const std::string& text) {
  results_read out;
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  while (std::getline(lines, line)) {
    ++number;
    if (line.empty()) continue;
    const json v = json::parse(line, nullptr, false);
    const bool whole = !lines.eof() || (!text.empty() && text.back() == '\n');
    if (v.is_discarded() || !v.is_object() || !v.contains("track") || !v["track"].is_string() ||
        !v.contains("players") || !v["players"].is_array()) {
      out.problems.push_back("line " + std::to_string(number) +
                             (whole ? ": not a race result" : ": cut short"));
      continue;
    }
    race_result r;
    r.track = v["track"].get<std::string>();
    r.start_ms = ms_or_none(v.value("start_ms", json(nullptr)));
    r.end_ms = ms_or_none(v.value("end_ms", json(nullptr)));
    if (v.contains("record") && v["record"].is_string()) r.record = v["record"].get<std::string>();
    for (const json& p : v["players"]) {
      if (!p.is_object()) continue;
      result_player rp;
      if (p.contains("name") && p["name"].is_string()) rp.name = p["name"].get<std::string>();
      rp.color = int_or(p, "color", 0);
      rp.laps = int_or(p, "laps", 0);
      rp.race_time_ms = ms_or_none(p.value("race_time_ms", json(nullptr)));
      rp.best_lap_ms = ms_or_none(p.value("best_lap_ms", json(nullptr)));
      rp.rank = int_or(p, "rank", 0);
      rp.score = int_or(p, "score", 0);
      r.players.push_back(rp);
    }
    out.races.push_back(r);
  }
  return out;
}
