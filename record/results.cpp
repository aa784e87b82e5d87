#include "record/results.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

using json = nlohmann::json;

namespace {

json time_or_null(int64_t ms) { return ms < 0 ? json(nullptr) : json(ms); }
int64_t ms_or_none(const json& v) { return v.is_number_integer() ? v.get<int64_t>() : -1; }

// A whole number field of an object, or `otherwise` where it is missing or
// of another type (a file edited or damaged by hand).
int int_or(const json& o, const char* key, int otherwise) {
  const auto it = o.find(key);
  return it != o.end() && it->is_number_integer() ? it->get<int>() : otherwise;
}

std::string seconds_text(int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%03lld s", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000));
  return text;
}

bool ends_with(const std::string& s, const char* tail) {
  const size_t n = std::strlen(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

std::string utc_time(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char text[80];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(ms % 1000));
  return text;
}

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

bool append_result(const std::string& path, const race_result& r, std::string* error) {
  const std::string line = result_line(r);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // One write: a line is whole or, after a crash in it, a torn last line
  // that the reader reports.
  const ssize_t n = write(fd, line.data(), line.size());
  const int write_errno = errno;
  const bool synced = n == static_cast<ssize_t>(line.size()) && fsync(fd) == 0;
  close(fd);
  if (!synced) {
    *error = path + ": " + std::strerror(n < 0 ? write_errno : EIO);
    return false;
  }
  return true;
}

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

results_read read_results(const std::string& path, std::string* error) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    *error = path + ": " + std::strerror(errno);
    return {};
  }
  std::ostringstream text;
  text << file.rdbuf();
  return parse_results(text.str());
}

std::string best_laps_table(const std::vector<race_result>& races) {
  struct best {
    int64_t ms;
    std::string holder;
  };
  std::map<std::string, best> tracks;
  for (const race_result& r : races) {
    for (const result_player& p : r.players) {
      if (p.best_lap_ms < 0) continue;
      auto it = tracks.find(r.track);
      if (it == tracks.end() || p.best_lap_ms < it->second.ms) {
        tracks[r.track] = best{p.best_lap_ms, p.name};
      }
    }
  }
  size_t width = 5;
  for (const auto& t : tracks) width = std::max(width, t.first.size());
  std::string out;
  char line[512];
  std::snprintf(line, sizeof line, "%-*s  %10s  %s\n", static_cast<int>(width), "track", "best lap",
                "holder");
  out += line;
  for (const auto& t : tracks) {
    std::snprintf(line, sizeof line, "%-*s  %10s  ", static_cast<int>(width), t.first.c_str(),
                  seconds_text(t.second.ms).c_str());
    out += line + t.second.holder + "\n";
  }
  return out;
}

std::string record_file_name(int64_t start_ms, const char* track, int32_t start_tick) {
  const time_t seconds = static_cast<time_t>(start_ms / 1000);
  std::tm t{};
  gmtime_r(&seconds, &t);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d-%03d-t%010u-", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec,
                static_cast<int>(start_ms % 1000), static_cast<uint32_t>(start_tick));
  std::string name = stamp;
  for (const char* p = track; *p && name.size() < 96; ++p) {
    const char c = *p;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_') {
      name += c;
    }
  }
  return name + ".rec";
}

std::vector<std::string> record_names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (ends_with(name, ".rec")) names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> trim_records(const std::string& folder, uint64_t cap) {
  std::vector<std::pair<std::string, uint64_t>> records;
  uint64_t total = 0;
  for (const std::string& name : record_names(folder)) {
    struct stat st;
    if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    records.emplace_back(name, static_cast<uint64_t>(st.st_size));
    total += static_cast<uint64_t>(st.st_size);
  }
  std::vector<std::string> removed;
  for (const auto& r : records) {
    if (total <= cap) break;
    if (unlink((folder + "/" + r.first).c_str()) == 0) removed.push_back(r.first);
    total -= r.second;
  }
  return removed;
}
