// trackcheck [folder] [track]
//
// Checks a track folder (the game's working directory, "." by default): the
// form of tracks/list.txt, every entry's files (or the named track's only),
// the rows of tracks/checkpoints.txt, and that the driver's row of each
// track (from that file, compiled in, or seeded from the function map as a
// bot seeds it) drives five laps. Every problem is one line on standard
// output, "tracks/list.txt:23: ...", with the pixel where it shows; the
// status is 0 only for a folder without a problem, 1 otherwise, 2 for a
// bad command line or a folder that cannot be entered.
#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/car.h"
#include "core/command_line.h"
#include "core/image.h"
#include "core/sdl.h"
#include "core/trackcheck.h"
#include "core/tracklist.h"
#include "driver/checkpoint_driver.h"
#include "driver/checkpoint_rows.h"

namespace {

const program_usage trackcheck_usage = {
    "trackcheck",
    "Usage : trackcheck [folder] [track]\n"
    "        trackcheck --help | --version\n"
    "  folder : the track folder, holding tracks/list.txt (default: the current directory)\n"
    "  track  : check this track of the list only (default: every track)\n"
    "Checks the list's entries, the pictures and function maps they name, the checkpoint\n"
    "rows of tracks/checkpoints.txt and that each track's row drives five laps. Each problem\n"
    "is a line on standard output; the status is 0 only when there is none.\n"};

// Five laps of a race take no longer than this (a bot's race has no limit;
// a row slower than this is no row).
constexpr int32_t max_ticks = 100000;
// Ticks below this speed in a row make the car stuck.
constexpr int32_t stuck_ticks = 100;
constexpr int32_t laps_checked = 5;

std::string pixel(float x, float y) {
  return "(" + std::to_string(static_cast<int>(x)) + ", " + std::to_string(static_cast<int>(y)) +
         ")";
}

// Empty when the row drives five laps from the track's start; otherwise
// what went wrong and where.
std::string five_laps(const track* t, SDL_Surface* fun, const checkpoint_set* row, int32_t* ticks) {
  car c{};
  c.x = c.old_x = static_cast<float>(t->start_x);
  c.y = c.old_y = static_cast<float>(t->start_y);
  c.angle = start_angle_radians(t->start_angle);
  c.w = c.h = car_size;
  int32_t next = 0, stall = 0, laps = 0;
  for (int32_t tick = 0; tick < max_ticks; ++tick) {
    int accelerate = 0, brake = 0, left = 0, right = 0;
    bot_ia_row(row, &next, &c, &accelerate, &brake, &left, &right);
    const int from_sector = c.sector;
    move_car(&c, compose_keys(accelerate, brake, left, right), fun);
    const std::string after = " after " + std::to_string(laps) + " laps, at tick " +
                              std::to_string(tick) + " at " + pixel(c.x, c.y);
    if (c.lap_state == 1) {
      if (++laps == laps_checked) {
        *ticks = tick;
        return "";
      }
    } else if (c.lap_state == 2) {
      return "the car comes back to the start zone from sector " + std::to_string(from_sector) +
             after;
    } else if (c.lap_state == 3) {
      return "the car skips from sector " + std::to_string(from_sector) + " past the next" + after;
    }
    c.lap_state = 0;
    stall = c.speed < 0.01f ? stall + 1 : 0;
    if (stall > stuck_ticks) return "the car is stuck" + after;
  }
  return "five laps take more than " + std::to_string(max_ticks) + " ticks; " +
         std::to_string(laps) + " laps are done";
}

// The problems of one entry; the map is loaded only when its header is sound.
void check_entry(const track* t, std::vector<track_problem>* out) {
  const std::vector<track_problem> header = check_track_files(t, nullptr, false);
  const bool map_readable = std::none_of(header.begin(), header.end(), [&](const track_problem& p) {
    return p.text.rfind(t->function_path, 0) == 0;
  });
  if (!map_readable) {
    out->insert(out->end(), header.begin(), header.end());
    return;
  }
  SDL_Surface* fun = load_image(t->function_path);
  if (!fun) {
    out->insert(out->end(), header.begin(), header.end());
    out->push_back(
        {t->list_line, std::string(t->function_path) + " cannot be loaded: " + IMG_GetError()});
    return;
  }
  const std::vector<track_problem> all = check_track_files(t, fun, true);
  out->insert(out->end(), all.begin(), all.end());
  const bool drivable = std::none_of(all.begin(), all.end(), [](const track_problem& p) {
    return p.text.rfind("the start (", 0) == 0;
  });
  if (drivable) {
    char* said = nullptr;
    size_t said_size = 0;
    FILE* seeding = open_memstream(&said, &said_size);
    const int32_t row = seeding ? checkpoint_row_for(t->name, fun, seeding) : -1;
    if (seeding) std::fclose(seeding);
    std::free(said);
    if (row < 0) {
      out->push_back({t->list_line, "\"" + std::string(t->name) +
                                        "\" has no checkpoint row, and none can be seeded from "
                                        "its function map (no sector with full grip)"});
    } else {
      int32_t ticks = 0;
      const std::string failed = five_laps(t, fun, &db[row], &ticks);
      if (!failed.empty())
        out->push_back({t->list_line, "the checkpoint row of \"" + std::string(t->name) + "\" (" +
                                          checkpoint_row_origin(row) +
                                          ") does not drive five laps: " + failed});
    }
  }
  SDL_FreeSurface(fun);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> args;
  for (int i = 1; i < argc; ++i) {
    if (looks_like_option(argv[i])) {
      const int answered = answer_option(trackcheck_usage, "trackcheck", argv[i]);
      return answered >= 0 ? answered : unknown_option(trackcheck_usage, "trackcheck", argv[i]);
    }
    args.push_back(argv[i]);
  }
  if (args.size() > 2) return usage_error(trackcheck_usage, "trackcheck", "too many arguments");
  const std::string folder = args.empty() ? "." : args[0];
  const char* only = args.size() == 2 ? args[1] : nullptr;
  if (chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "trackcheck: cannot enter %s\n", folder.c_str());
    return 2;
  }
  // Problems are named as seen from where trackcheck was run.
  const std::string prefix = folder == "." ? "" : (folder.back() == '/' ? folder : folder + "/");
  const std::string list_name = prefix + track_list_path;

  std::vector<track_problem> problems = check_list_file(track_list_path);
  int count = report_track_problems(stdout, list_name.c_str(), problems);

  // The catalogue as every program reads it; its own messages (a list that
  // is missing or empty) are the problem then.
  track* head = nullptr;
  if (!rallox_get_tracks(&head)) {
    if (count == 0) count = 1;
    std::printf("%s: %d problem%s\n", list_name.c_str(), count, count == 1 ? "" : "s");
    return 1;
  }

  // The rows file: its bad lines are problems too.
  char* said = nullptr;
  size_t said_size = 0;
  FILE* rows_err = open_memstream(&said, &said_size);
  if (!rows_err) return 2;
  load_checkpoint_rows(checkpoint_rows_path, rows_err);
  std::fclose(rows_err);
  for (size_t start = 0; start < said_size;) {
    size_t end = start;
    while (end < said_size && said[end] != '\n') ++end;
    std::printf("%s%.*s\n", prefix.c_str(), static_cast<int>(end - start), said + start);
    ++count;
    start = end + 1;
  }
  std::free(said);

  int tracks = 0;
  bool found = only == nullptr;
  // In list order: the head is the entry read last.
  const track* t = head->next;
  do {
    if (!only || std::strcmp(t->name, only) == 0) {
      found = true;
      ++tracks;
      std::vector<track_problem> entry;
      check_entry(t, &entry);
      count += report_track_problems(stdout, list_name.c_str(), entry);
    }
    t = t->next;
  } while (t != head->next);
  if (!found) {
    std::printf("%s: no track named \"%s\"\n", list_name.c_str(), only);
    return 1;
  }
  if (count == 0) {
    std::printf("%s: %d track%s, no problem\n", list_name.c_str(), tracks, tracks == 1 ? "" : "s");
    return 0;
  }
  std::printf("%s: %d problem%s\n", list_name.c_str(), count, count == 1 ? "" : "s");
  return 1;
}
