// trackview [-l laps] [-c checkpoint] [-f] DATA TRACK OUT.png
// trackview [-l laps] [-f] -r ROW DATA OUT.png
// trackview [-l laps] [-f] -R ROWS.txt DATA OUT.png
// trackview --record RECORD.rec DATA OUT.png
//
// Drives the checkpoint driver over a track of DATA (the game's working
// directory), by the track's row of DATA/tracks/checkpoints.txt, else its
// compiled row, else one seeded from its function map, and draws what it
// did into OUT.png; the laps, the lap
// events and the stalls go to standard output. With -r the driver steers by
// a record row as the optimizer prints it (five laps unless -l says
// otherwise) instead of the table's row, and the picture tells the row's
// five-lap time as the optimizer times it; -R takes the last such row of a
// file (the optimizer's output, say). With --record it runs a race record of
// a server again and draws the paths of all its cars, coloured by speed.
#include <SDL.h>
#include <SDL_image.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/command_line.h"
#include "core/image.h"
#include "core/number.h"
#include "core/tracklist.h"
#include "optimizer/optimizer.h"
#include "record/record.h"
#include "trackview/paths.h"
#include "viewer/view.h"

namespace {

const program_usage trackview_usage = {
    "trackview",
    "Usage : %s [-l laps] [-c checkpoint] [-f] data track out.png\n"
    "        %s [-l laps] [-f] -r row data out.png\n"
    "        %s [-l laps] [-f] -R rows.txt data out.png\n"
    "        %s --record record.rec data out.png\n"
    "        %s --help | --version\n"
    "  -l laps       laps to drive (1; 5 with a record row)\n"
    "  -c checkpoint the driver's checkpoint index at the start (0)\n"
    "  -f            draw over the function map instead of the track picture\n"
    "  -r row        drive a record row as the optimizer prints it\n"
    "  -R rows.txt   drive the last record row of the file\n"
    "  --record      draw the paths of the cars of a server's race record,\n"
    "                coloured by speed\n"};

int usage(const char* self, const char* what = nullptr) {
  return usage_error(trackview_usage, self, what);
}

// The last line of the file that is a record row.
bool last_row_of(const char* path, record_row* out) {
  FILE* f = std::fopen(path, "r");
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path);
    return false;
  }
  bool found = false;
  char line[4096];
  record_row r;
  while (std::fgets(line, sizeof line, f)) {
    if (parse_record_row(line, &r)) {
      *out = r;
      found = true;
    }
  }
  std::fclose(f);
  if (!found) std::fprintf(stderr, "no record row in %s\n", path);
  return found;
}

std::string from_here(const char* path) {
  if (path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

// trackview --record RECORD DATA OUT.png
int draw_record(const char* self, int argc, char** argv) {
  if (argc != 5) return usage(self, "--record takes a record, the data folder and a picture");
  const std::string path = from_here(argv[2]), out = from_here(argv[4]);
  const record_file record = read_record(path);
  if (record.status == record_bad) {
    std::fprintf(stderr, "%s : %s\n", path.c_str(), record.problem.c_str());
    return 1;
  }
  if (record.status == record_torn)
    std::fprintf(stderr, "%s : %s\n", path.c_str(), record.problem.c_str());
  if (chdir(argv[3]) != 0) {
    std::fprintf(stderr, "cannot enter %s\n", argv[3]);
    return 1;
  }
  track* head = nullptr;
  if (!rallox_get_tracks(&head)) return 1;
  track* t = find_track(head, record.head.track);
  if (t == nullptr) {
    std::fprintf(stderr, "Unable to load track %s\n", record.head.track);
    return 1;
  }
  SDL_Surface* picture = load_image(t->image_path);
  if (!picture) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }
  SDL_Surface* font = load_image("sprites/font.png");
  image img;
  paths_summary summary;
  std::string error;
  if (!render_record_paths(record, head, picture, font, &img, &summary, &error)) {
    std::fprintf(stderr, "%s : %s\n", path.c_str(), error.c_str());
    return 1;
  }
  std::printf("%s: %d cars, %d ticks, top speed %.2f px a tick\n", record.head.track, summary.cars,
              summary.ticks, summary.top_speed);
  if (!write_png(out, img, false)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int answered = answer_help_or_version(trackview_usage, argc, argv);
  if (answered >= 0) return answered;
  if (argc > 1 && std::strcmp(argv[1], "--record") == 0) return draw_record(argv[0], argc, argv);
  view_options options;
  options.laps = 0;
  record_row record;
  bool from_record = false;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-f") == 0) {
      options.on_function_map = true;
    } else if (std::strcmp(argv[i], "-l") == 0 && i + 1 < argc) {
      options.laps = decimal_prefix(argv[++i]);
      if (options.laps < 1) return usage(argv[0], "-l needs a number of laps from 1");
    } else if (std::strcmp(argv[i], "-c") == 0 && i + 1 < argc) {
      options.next_checkpoint = decimal_prefix(argv[++i]);
    } else if (std::strcmp(argv[i], "-r") == 0 && i + 1 < argc) {
      if (!parse_record_row(argv[++i], &record)) {
        std::fprintf(stderr, "not a record row: %s\n", argv[i]);
        return 1;
      }
      from_record = true;
    } else if (std::strcmp(argv[i], "-R") == 0 && i + 1 < argc) {
      if (!last_row_of(argv[++i], &record)) return 1;
      from_record = true;
    } else if (i + 1 == argc &&
               (std::strcmp(argv[i], "-l") == 0 || std::strcmp(argv[i], "-c") == 0 ||
                std::strcmp(argv[i], "-r") == 0 || std::strcmp(argv[i], "-R") == 0)) {
      const std::string what = std::string(argv[i]) + " needs a value";
      return usage(argv[0], what.c_str());
    } else {
      return unknown_option(trackview_usage, argv[0], argv[i]);
    }
  }
  if (argc - i != (from_record ? 2 : 3)) return usage(argv[0], "wrong number of arguments");
  if (options.laps == 0) options.laps = from_record ? laps_per_run : 1;
  const char* data = argv[i];
  const char* name = from_record ? record.name : argv[i + 1];
  std::string out = argv[from_record ? i + 1 : i + 2];
  if (out[0] != '/') {
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd)) return 1;
    out = std::string(cwd) + "/" + out;
  }
  if (chdir(data) != 0) {
    std::fprintf(stderr, "cannot enter %s\n", data);
    return 1;
  }
  track* head = nullptr;
  if (!rallox_get_tracks(&head)) return 1;
  track* t = find_track(head, name);
  if (t == nullptr) {
    std::fprintf(stderr, "Unable to load track %s\n", name);
    return 1;
  }
  load_checkpoint_rows(checkpoint_rows_path, stderr);
  SDL_Surface* fun = load_image(t->function_path);
  if (!fun) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }
  // The driver aims at checkpoints of the list's length only.
  const checkpoint_set record_set = record.row();
  const checkpoint_set* row = nullptr;
  if (from_record) {
    row = &record_set;
  } else {
    const int32_t found = checkpoint_row_for(name, fun, stderr);
    if (found >= 0) row = &db[found];
  }
  if (!row) {
    std::fprintf(stderr, "Unknown track: %s\n", name);
    return 1;
  }
  const int n = count_checkpoints(row->list);
  if (options.next_checkpoint < 0 || options.next_checkpoint >= n) {
    std::fprintf(stderr, "checkpoint index out of 0..%d\n", n - 1);
    return 1;
  }
  SDL_Surface* picture = load_image(t->image_path);
  if (!picture && !options.on_function_map) {
    std::fprintf(stderr, "IMG_Load: %s\n", IMG_GetError());
    return 1;
  }
  SDL_Surface* font = load_image("sprites/font.png");
  start_point start;
  start.x = t->start_x;
  start.y = t->start_y;
  start.angle = t->start_angle;
  std::string verdict;
  if (from_record) {
    options.row = row;
    options.subtitle = record_verdict(t, fun, row, record.time);
    verdict = options.subtitle + "\n";
  }
  std::string report;
  const image img = render_view(name, start, picture, fun, font, options, &report);
  std::fputs(report.c_str(), stdout);
  std::fputs(verdict.c_str(), stdout);
  if (!write_png(out, img, false)) {
    std::fprintf(stderr, "cannot write %s\n", out.c_str());
    return 1;
  }
  return 0;
}
