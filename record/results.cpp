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
#include <sstream>

namespace {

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
