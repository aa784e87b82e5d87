#include "core/trackcheck.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>

#include "core/sdl.h"

namespace {

// The catalogue reads 79 characters at a time, newline included.
constexpr size_t read_width = 79;
constexpr int sectors = 32;

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

std::string pixel(int x, int y) { return "(" + std::to_string(x) + ", " + std::to_string(y) + ")"; }

// One read of the catalogue: the text (without its newline) and the file
// line it comes from.
struct piece {
  std::string text;
  int32_t line;
};

// A whole number as a list line should hold it: blanks around, a sign, digits.
bool whole_number(const std::string& text) {
  size_t i = text.find_first_not_of(" \t");
  if (i == std::string::npos) return false;
  if (text[i] == '-' || text[i] == '+') ++i;
  const size_t digits = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digits || i - digits > 9) return false;
  return text.find_first_not_of(" \t", i) == std::string::npos;
}

const char* const number_fields[] = {"the start x", "the start y", "the start heading",
                                     "the fourth number"};

}  // namespace

std::string problem_line(const char* list_path, const track_problem& p) {
  std::string out = list_path;
  if (p.line > 0) out += ":" + std::to_string(p.line);
  return out + ": " + p.text;
}

int report_track_problems(FILE* err, const char* list_path,
                          const std::vector<track_problem>& problems) {
  for (const track_problem& p : problems)
    std::fprintf(err, "%s\n", problem_line(list_path, p).c_str());
  if (!problems.empty()) std::fflush(err);
  return static_cast<int>(problems.size());
}

bool png_size(const char* path, uint32_t* width, uint32_t* height) {
  static const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  uint8_t header[24];
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  const size_t got = std::fread(header, 1, sizeof header, f);
  std::fclose(f);
  if (got != sizeof header || std::memcmp(header, signature, sizeof signature) != 0 ||
      std::memcmp(header + 12, "IHDR", 4) != 0) {
    return false;
  }
  auto be32 = [](const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
  };
  *width = be32(header + 16);
  *height = be32(header + 20);
  return true;
}

std::vector<track_problem> check_list_file(const char* list_path) {
  std::vector<track_problem> problems;
  std::ifstream in(list_path, std::ios::binary);
  if (!in) {
    problems.push_back({0, "cannot be read"});
    return problems;
  }
  // The file cut as the catalogue reads it; a line too long for one read
  // gives several pieces and is reported once.
  std::vector<piece> pieces;
  int32_t number = 0;
  for (std::string line; std::getline(in, line);) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > read_width - 1) {
      problems.push_back(
          {number, "the line is " + std::to_string(line.size()) +
                       " characters long; lines are read 78 at a time, so the rest is taken "
                       "for the next line of the entry and every field after it shifts"});
    }
    size_t at = 0;
    while (line.size() - at >= read_width) {
      pieces.push_back({line.substr(at, read_width), number});
      at += read_width;
    }
    pieces.push_back({line.substr(at), number});
  }
  if (pieces.empty()) {
    problems.push_back({0, "holds no entry"});
    return problems;
  }

  std::map<std::string, int32_t> names;
  size_t i = 0;
  while (i < pieces.size()) {
    const piece& name = pieces[i];
    const size_t left = pieces.size() - i;
    if (left < 9) {
      // The catalogue makes an entry of whatever is left, even one blank
      // line after the last separator.
      problems.push_back({name.line, "the entry that starts here ends after " +
                                         std::to_string(left) +
                                         " of its ten lines (name, three lines of text, four "
                                         "numbers, a line of text, an empty line)"});
      break;
    }
    if (name.text.empty()) {
      problems.push_back({name.line,
                          "the name line is empty: a line too many or too few above it shifts "
                          "every line of the entry"});
    } else {
      if (name.text.find('/') != std::string::npos)
        problems.push_back({name.line, "the name " + quoted(name.text) +
                                           " holds a /: its files would lie outside tracks/"});
      if (name.text.front() == ' ' || name.text.back() == ' ' || name.text.front() == '\t' ||
          name.text.back() == '\t')
        problems.push_back({name.line, "the name " + quoted(name.text) +
                                           " begins or ends with a blank, which is part of its "
                                           "file names"});
      const auto seen = names.find(name.text);
      if (seen != names.end())
        problems.push_back(
            {name.line, "the name " + quoted(name.text) + " is listed already at line " +
                            std::to_string(seen->second) + ": the programs find that entry only"});
      else
        names[name.text] = name.line;
    }
    for (int k = 0; k < 4; ++k) {
      const piece& p = pieces[i + 4 + static_cast<size_t>(k)];
      if (!whole_number(p.text))
        problems.push_back({p.line, quoted(p.text) + " is not a whole number (" + number_fields[k] +
                                        " of " + quoted(name.text) + "): it reads as " +
                                        std::to_string(std::strtol(p.text.c_str(), nullptr, 10))});
    }
    if (left >= 10 && !pieces[i + 9].text.empty())
      problems.push_back({pieces[i + 9].line,
                          "the line after the entry " + quoted(name.text) +
                              " should be empty, not " + quoted(pieces[i + 9].text) +
                              ": an entry of more or fewer than ten lines shifts the entries after "
                              "it"});
    i += 10;
  }
  return problems;
}

std::vector<track_problem> check_track_files(const track* t, SDL_Surface* fun, bool sector_loop) {
  std::vector<track_problem> problems;
  const int32_t line = t->list_line;
  const std::string name = quoted(t->name);
  uint32_t sizes[2][2] = {};
  bool known[2] = {false, false};
  const char* paths[2] = {t->image_path, t->function_path};
  const char* what[2] = {"the track picture", "the function map"};
  for (int k = 0; k < 2; ++k) {
    struct stat st;
    if (stat(paths[k], &st) != 0) {
      problems.push_back(
          {line, std::string(paths[k]) + " is missing (" + what[k] + " of " + name + ")"});
      continue;
    }
    if (!S_ISREG(st.st_mode) || !png_size(paths[k], &sizes[k][0], &sizes[k][1])) {
      problems.push_back(
          {line, std::string(paths[k]) + " is no PNG file (" + what[k] + " of " + name + ")"});
      continue;
    }
    known[k] = true;
    if (sizes[k][0] > static_cast<uint32_t>(max_track_side) ||
        sizes[k][1] > static_cast<uint32_t>(max_track_side))
      problems.push_back({line, std::string(paths[k]) + " is " + std::to_string(sizes[k][0]) + "x" +
                                    std::to_string(sizes[k][1]) + " pixels, larger than " +
                                    std::to_string(max_track_side) + "x" +
                                    std::to_string(max_track_side)});
  }
  if (known[0] && known[1] && (sizes[0][0] != sizes[1][0] || sizes[0][1] != sizes[1][1]))
    problems.push_back({line, std::string(t->image_path) + " is " + std::to_string(sizes[0][0]) +
                                  "x" + std::to_string(sizes[0][1]) + " pixels and " +
                                  t->function_path + " " + std::to_string(sizes[1][0]) + "x" +
                                  std::to_string(sizes[1][1]) + ": they must be the same size"});
  if (!known[1]) return problems;

  const int w = static_cast<int>(sizes[1][0]), h = static_cast<int>(sizes[1][1]);
  const int x = t->start_x, y = t->start_y;
  // The number lines sit 4 to 6 lines below the name.
  if (x < start_margin || y < start_margin || x > w - start_margin || y > h - start_margin) {
    problems.push_back(
        {line + 4, "the start " + pixel(x, y) + " of " + name + " is off the map or closer than " +
                       std::to_string(start_margin) + " pixels to its border (" +
                       std::to_string(w) + "x" + std::to_string(h) + "), where no car can stand"});
    return problems;
  }
  if (!fun || fun->w != w || fun->h != h) return problems;

  Uint8 r, g, b;
  SDL_GetRGB(getpixel(fun, x, y), fun->format, &r, &g, &b);
  if (g == 0)
    problems.push_back(
        {line + 4, "the start " + pixel(x, y) + " of " + name + " is on a wall (green 0)"});
  else if (r / 8 != 0)
    problems.push_back({line + 4, "the start " + pixel(x, y) + " of " + name + " is in sector " +
                                      std::to_string(r / 8) + " (red " + std::to_string(r) +
                                      "), not in the start zone, sector 0 (red 0 to 7)"});
  if (!sector_loop) return problems;

  // Road pixels of every sector and their mean.
  const size_t cells = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<int8_t> sector_of(cells, -1);  // -1 wall; 32 sector 0 with red 1 to 7
  int64_t count[sectors] = {}, sum_x[sectors] = {}, sum_y[sectors] = {};
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      SDL_GetRGB(getpixel(fun, px, py), fun->format, &r, &g, &b);
      if (g == 0) continue;
      const int s = r / 8;
      ++count[s];
      sum_x[s] += px;
      sum_y[s] += py;
      sector_of[static_cast<size_t>(py) * static_cast<size_t>(w) + static_cast<size_t>(px)] =
          static_cast<int8_t>(s == 0 && r != 0 ? sectors : s);
    }
  }
  auto around = [&](int s) {
    return pixel(static_cast<int>(sum_x[s] / count[s]), static_cast<int>(sum_y[s] / count[s]));
  };
  for (int s = 0; s < sectors; ++s) {
    if (count[s] == 0)
      problems.push_back(
          {line, t->function_path + std::string(" has no road in sector ") + std::to_string(s) +
                     " (red " + std::to_string(s * 8) + " to " + std::to_string(s * 8 + 7) +
                     ", green above 0): a lap passes the sectors 1 to 31 in order, then 0"});
  }
  // A car in sector k reaches sector k + 1 when the road leads there over
  // pixels that change nothing: sectors up to k (from the start zone, any),
  // and in sectors 1 to 30 the start zone only where its red is 0 (red 1 to
  // 7 there abandons the lap). A sector after k + 1 on the way is a skip.
  std::vector<uint8_t> seen(cells);
  std::vector<size_t> queue;
  queue.reserve(cells);
  for (int k = 0; k < sectors; ++k) {
    const int next = (k + 1) % sectors;
    if (count[k] == 0 || count[next] == 0) continue;
    auto passable = [&](int8_t s) {
      if (s < 0) return false;
      if (k == 0 || k == sectors - 1) return true;
      if (s == sectors) return false;
      return s <= k + 1;
    };
    auto target = [&](int8_t s) { return next == 0 ? (s == 0 || s == sectors) : s == next; };
    std::fill(seen.begin(), seen.end(), 0);
    queue.clear();
    for (size_t i = 0; i < cells; ++i)
      if (sector_of[i] == k || (k == 0 && sector_of[i] == sectors)) {
        seen[i] = 1;
        queue.push_back(i);
      }
    bool reached = false;
    for (size_t head = 0; head < queue.size() && !reached; ++head) {
      const size_t i = queue[head];
      const size_t px = i % static_cast<size_t>(w);
      const size_t neighbours[4] = {
          px > 0 ? i - 1 : cells, px + 1 < static_cast<size_t>(w) ? i + 1 : cells,
          i >= static_cast<size_t>(w) ? i - static_cast<size_t>(w) : cells,
          i + static_cast<size_t>(w) < cells ? i + static_cast<size_t>(w) : cells};
      for (size_t n : neighbours) {
        if (n == cells || seen[n] || !passable(sector_of[n])) continue;
        if (target(sector_of[n])) {
          reached = true;
          break;
        }
        seen[n] = 1;
        queue.push_back(n);
      }
    }
    if (!reached)
      problems.push_back({line, t->function_path + std::string(": sector ") + std::to_string(k) +
                                    " (around " + around(k) + ") does not lead into sector " +
                                    std::to_string(next) + " (around " + around(next) +
                                    "): the road between them is cut by a wall, a later sector "
                                    "or the start zone"});
  }
  return problems;
}

std::vector<track_problem> unloadable_track_problems(const track* t) {
  if (t->list_line <= 0) return {};
  std::vector<track_problem> problems = check_track_files(t, nullptr, false);
  if (problems.empty())
    problems.push_back({t->list_line, std::string(t->function_path) +
                                          " cannot be loaded (the function map of " +
                                          quoted(t->name) + ")"});
  return problems;
}
