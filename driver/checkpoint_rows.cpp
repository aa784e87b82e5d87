#include "driver/checkpoint_rows.h"

#include <SDL.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "core/sdl.h"

namespace {

constexpr int grid_step = 5;
constexpr int first_sector = 1;
constexpr int last_sector = 31;

// The storage of rows put into the table: the name (for added rows) and
// the list of every row that came from data or seeding.
struct stored_row {
  char name[80];
  coord list[list_capacity];
};
stored_row stored[compiled_rows + max_added_rows];
// The compiled rows as they were before anything was put in their place.
checkpoint_set compiled[compiled_rows];
bool compiled_saved = false;

// Rows that were put into the table (not compiled in), and where each came
// from.
bool put_rows[compiled_rows + max_added_rows];
std::string origins[compiled_rows + max_added_rows];

// What the rows file was when it was last read; before any read, the
// rows file of the working directory, missing.
struct file_stamp {
  bool present = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified_ns = 0;
};
std::string loaded_path = checkpoint_rows_path;
file_stamp loaded_stamp;

file_stamp stamp_of(const char* path) {
  file_stamp f;
  struct stat st;
  if (::stat(path, &st) != 0) return f;
  f.present = true;
  f.device = st.st_dev;
  f.inode = st.st_ino;
  f.size = st.st_size;
  f.modified_ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return f;
}

bool same_stamp(const file_stamp& a, const file_stamp& b) {
  return a.present == b.present && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_ns == b.modified_ns;
}

}  // namespace

namespace {

// Skips blanks.
const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// Takes the exact text.
bool take(const char** p, const char* text) {
  const size_t n = std::strlen(text);
  if (std::strncmp(*p, text, n) != 0) return false;
  *p += n;
  return true;
}

// A decimal integer that fits 32 bits, optionally signed.
bool take_int(const char** p, int32_t* out) {
  const char* q = *p;
  bool negative = false;
  if (*q == '-' || *q == '+') negative = *q++ == '-';
  if (*q < '0' || *q > '9') return false;
  int64_t v = 0;
  for (; *q >= '0' && *q <= '9'; ++q) {
    v = v * 10 + (*q - '0');
    if (v > int64_t{INT32_MAX} + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = static_cast<int32_t>(v);
  *p = q;
  return true;
}

}  // namespace

bool parse_record_row(const char* text, record_row* out) {
  const char* p = skip_blanks(text);
  if (!take(&p, "/*")) return false;
  p = skip_blanks(p);
  if (!take_int(&p, &out->time)) return false;
  p = skip_blanks(p);
  if (!take(&p, "*/")) return false;
  p = skip_blanks(p);
  if (!take(&p, "\"")) return false;
  // The name is printed as it is, so it ends at the last quote before the
  // list.
  const char* list = std::strstr(p, "(coord[]){");
  if (!list) return false;
  const char* end = list;
  while (end > p && *(end - 1) != '"') --end;
  if (end == p) return false;
  const size_t name_length = static_cast<size_t>(end - 1 - p);
  if (name_length >= sizeof out->name) return false;
  std::memcpy(out->name, p, name_length);
  out->name[name_length] = '\0';
  p = skip_blanks(end);
  if (!take(&p, ",")) return false;
  p = skip_blanks(p);
  char* after = nullptr;
  const double tolerance = std::strtod(p, &after);
  if (after == p || after > list) return false;
  out->tolerance = static_cast<float>(tolerance);
  p = skip_blanks(after);
  if (!take(&p, ",")) return false;
  p = skip_blanks(p);
  if (!take(&p, "(coord[]){")) return false;

  out->entries = 0;
  for (;;) {
    p = skip_blanks(p);
    if (take(&p, "}")) break;
    if (out->entries == list_capacity) return false;
    coord& c = out->list[out->entries];
    if (!take_int(&p, &c.x)) return false;
    p = skip_blanks(p);
    if (!take(&p, ",")) return false;
    p = skip_blanks(p);
    if (!take_int(&p, &c.y)) return false;
    p = skip_blanks(p);
    if (!take(&p, ",")) return false;
    ++out->entries;
  }
  // The driver reads up to the first end entry: there must be one.
  bool ended = false;
  for (int32_t i = 0; i < out->entries; ++i) ended = ended || out->list[i].x == -1;
  return ended;
}

std::string format_record_row(int32_t time, const char* name, float tolerance, const coord* list,
                              int32_t entries) {
  char part[64];
  std::snprintf(part, sizeof part, "/* %d */ \"", time);
  std::string out = part;
  out += name;
  std::snprintf(part, sizeof part, "\", %.2f, (coord[]){ ", static_cast<double>(tolerance));
  out += part;
  for (int32_t j = 0; j < entries; ++j) {
    std::snprintf(part, sizeof part, "%d,%d, ", list[j].x, list[j].y);
    out += part;
  }
  out += "},";
  return out;
}

std::string row_line_name(const char* text) {
  const char* open = std::strchr(text, '"');
  if (!open) return "";
  const char* close = std::strchr(open + 1, '"');
  if (!close) return "";
  return std::string(open + 1, close);
}

int32_t put_checkpoint_row(const char* name, float tolerance, const coord* list) {
  if (!compiled_saved) {
    for (int32_t i = 0; i < compiled_rows; ++i) compiled[i] = db[i];
    compiled_saved = true;
  }
  const size_t name_length = std::strlen(name);
  if (name_length == 0 || name_length >= sizeof stored[0].name || list[0].x == -1) return -1;
  int32_t row = find_checkpoint_row(name);
  if (row < 0) {
    row = 0;
    while (db[row].name != nullptr) ++row;
    if (row >= compiled_rows + max_added_rows) return -1;
    std::memcpy(stored[row].name, name, name_length + 1);
    db[row].name = stored[row].name;
    db[row + 1] = checkpoint_set{nullptr, 0.0f, nullptr};
  }
  // Row 0 is the optimizer's spare row: its buffers are its own.
  coord* target = row == 0 ? db[0].list : stored[row].list;
  int32_t i = 0;
  for (; i < list_capacity - 1 && list[i].x != -1; ++i) target[i] = list[i];
  target[i] = coord{-1, -1};
  db[row].list = target;
  db[row].tolerance = tolerance;
  put_rows[row] = true;
  return row;
}

std::string checkpoint_row_origin(int32_t row) {
  if (row < 0 || row >= compiled_rows + max_added_rows || !put_rows[row]) return "compiled";
  return origins[row].empty() ? "put in" : origins[row];
}

void forget_checkpoint_rows() {
  if (!compiled_saved) return;
  for (int32_t i = 0; i < compiled_rows; ++i) db[i] = compiled[i];
  for (bool& put : put_rows) put = false;
  for (std::string& origin : origins) origin.clear();
  for (int32_t i = compiled_rows; i <= compiled_rows + max_added_rows; ++i)
    db[i] = checkpoint_set{nullptr, 0.0f, nullptr};
}

namespace {

// What the driver uses for a track whose line in the rows file is bad.
std::string fallback_of(const std::string& name) {
  if (name.empty()) return "the line is skipped";
  const int32_t row = find_checkpoint_row(name.c_str());
  if (row < 0)
    return "\"" + name + "\" has no row: one is seeded from its function map when it is raced";
  if (put_rows[row]) return "\"" + name + "\" is driven by its row on another line";
  return "\"" + name + "\" is driven by its compiled row";
}

bool steerable(const record_row& r, std::string* why) {
  if (!std::isfinite(r.tolerance)) {
    *why = "the tolerance is not a number";
    return false;
  }
  if (r.list[0].x == -1) {
    *why = "the list has no checkpoint";
    return false;
  }
  if (r.name[0] == '\0') {
    *why = "the track name is empty";
    return false;
  }
  return true;
}

}  // namespace

int32_t load_checkpoint_rows(const char* path, FILE* err) {
  // Taken before the read, so that a change while it reads shows next time.
  loaded_path = path;
  loaded_stamp = stamp_of(path);
  std::ifstream in(path);
  if (!in) return 0;
  struct bad_line {
    int line;
    std::string why, name;
  };
  std::vector<bad_line> bad;
  int32_t taken = 0;
  int line_number = 0;
  for (std::string line; std::getline(in, line);) {
    ++line_number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    record_row r;
    std::string why;
    if (!parse_record_row(line.c_str(), &r)) {
      bad.push_back({line_number, "not a checkpoint row as the optimizer prints it",
                     row_line_name(line.c_str())});
    } else if (!steerable(r, &why)) {
      bad.push_back({line_number, why, r.name});
    } else {
      const int32_t row = put_checkpoint_row(r.name, r.tolerance, r.list);
      if (row < 0) {
        bad.push_back({line_number, "no room for more rows", r.name});
      } else {
        origins[row] = std::string(path) + ":" + std::to_string(line_number);
        ++taken;
      }
    }
  }
  // Reported once every good row is in, so that each line says what its
  // track is driven by in the end.
  for (const bad_line& b : bad)
    std::fprintf(err, "%s:%d: %s; %s\n", path, b.line, b.why.c_str(), fallback_of(b.name).c_str());
  if (!bad.empty()) std::fflush(err);
  return taken;
}

bool store_checkpoint_row(const char* path, const char* name, const std::string& row_text,
                          FILE* err) {
  std::string text;
  bool placed = false;
  mode_t mode = 0644;
  {
    std::ifstream in(path);
    struct stat st;
    if (in && stat(path, &st) == 0) mode = st.st_mode & 07777;
    for (std::string line; std::getline(in, line);) {
      std::string bare = line;
      if (!bare.empty() && bare.back() == '\r') bare.pop_back();
      const size_t first = bare.find_first_not_of(" \t");
      const bool row_like = first != std::string::npos && bare[first] != '#';
      if (row_like && row_line_name(bare.c_str()) == name) {
        if (!placed) text += row_text + "\n";
        placed = true;
        continue;
      }
      text += line + "\n";
    }
  }
  if (!placed) text += row_text + "\n";

  const std::string temporary = std::string(path) + ".XXXXXX";
  std::vector<char> name_buffer(temporary.begin(), temporary.end());
  name_buffer.push_back('\0');
  const int fd = mkstemp(name_buffer.data());
  if (fd < 0) {
    std::fprintf(err, "cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  const bool ok = written == text.size() && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  const int saved_errno = errno;
  if (close(fd) != 0 || !ok || std::rename(name_buffer.data(), path) != 0) {
    std::fprintf(err, "cannot write %s: %s\n", path, std::strerror(ok ? errno : saved_errno));
    unlink(name_buffer.data());
    return false;
  }
  return true;
}

int32_t seed_checkpoints(SDL_Surface* fun, coord* list, int32_t capacity) {
  // One scan gives every sector's sums at once; the means are those of a
  // scan per sector. 64 bits: a sector of a 4096 x 4096 map sums past 2^31.
  int64_t sum_x[last_sector + 1] = {}, sum_y[last_sector + 1] = {}, count[last_sector + 1] = {};
  for (int x = 0; x < fun->w; x += grid_step) {
    for (int y = 0; y < fun->h; y += grid_step) {
      Uint8 r, g, b;
      SDL_GetRGB(getpixel(fun, x, y), fun->format, &r, &g, &b);
      const int s = r >> 3;
      if (g != 255 || s < first_sector) continue;
      sum_x[s] += x;
      sum_y[s] += y;
      ++count[s];
    }
  }
  int32_t written = 0;
  for (int s = first_sector; s <= last_sector && written < capacity - 1; ++s) {
    // A sector with no full-grip pixel on the grid has no mean: it gets no
    // checkpoint, and the driver aims from the sector before straight at
    // the one after.
    if (count[s] == 0) continue;
    list[written].x = static_cast<int32_t>(sum_x[s] / count[s]);
    list[written].y = static_cast<int32_t>(sum_y[s] / count[s]);
    ++written;
  }
  list[written].x = -1;
  list[written].y = -1;
  return written;
}

bool refresh_checkpoint_rows(const char* path, FILE* err) {
  if (loaded_path == path && same_stamp(stamp_of(path), loaded_stamp)) return false;
  forget_checkpoint_rows();
  const int32_t taken = load_checkpoint_rows(path, err);
  std::fprintf(err, "%s changed: %d row%s read\n", path, taken, taken == 1 ? "" : "s");
  std::fflush(err);
  return true;
}

int32_t checkpoint_row_for(const char* track_name, SDL_Surface* fun, FILE* err) {
  const int32_t found = find_checkpoint_row(track_name);
  if (found >= 0 || fun == nullptr) return found;
  coord list[list_capacity];
  const int32_t n = seed_checkpoints(fun, list, list_capacity);
  const int32_t row = n > 0 ? put_checkpoint_row(track_name, seeded_tolerance, list) : -1;
  if (row >= 0) origins[row] = "seeded";
  if (row >= 0)
    std::fprintf(err,
                 "no checkpoint row for track %s: %d checkpoints seeded from its function map\n",
                 track_name, n);
  else
    std::fprintf(err,
                 "no checkpoint row for track %s, and none can be seeded from its function map\n",
                 track_name);
  std::fflush(err);
  return row;
}
