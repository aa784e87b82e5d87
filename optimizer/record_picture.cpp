// A picture of every record, for RALLOX_RECORD_PNG: the track with the
// record's checkpoints and the path the driver drives by them, coloured by
// speed, with the five-lap time, as the viewer draws a record row.
#include <SDL_image.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/image.h"
#include "optimizer/optimizer.h"
#include "viewer/view.h"

namespace {

struct record_pictures {
  std::string folder;
  SDL_Surface* picture = nullptr;  // the track picture; nullptr: the function map
  SDL_Surface* font = nullptr;     // nullptr: no text
  int32_t count = 0;
};

// A track name as part of a file name: anything but letters, digits, '-'
// and '_' becomes '_', so that no name can reach outside the folder.
std::string file_part(const char* name) {
  std::string out;
  for (const char* c = name; *c; ++c) {
    const bool plain = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') ||
                       (*c >= '0' && *c <= '9') || *c == '-' || *c == '_';
    out += plain ? *c : '_';
  }
  return out.empty() ? "track" : out;
}

void draw_record(search_state* s, void* context) {
  record_pictures* p = static_cast<record_pictures*>(context);
  ++p->count;
  char file[64];
  std::snprintf(file, sizeof file, "-%04d-%d.png", p->count, s->best_time);
  const std::string path = p->folder + "/" + file_part(s->track_name) + file;

  view_options options;
  options.laps = laps_per_run;
  options.on_function_map = p->picture == nullptr;
  options.row = s->row;
  options.subtitle = record_verdict(s->trk, s->fun, s->row, s->best_time);
  start_point start;
  start.x = s->trk->start_x;
  start.y = s->trk->start_y;
  start.angle = s->trk->start_angle;
  const image img =
      render_view(s->track_name, start, p->picture, s->fun, p->font, options, nullptr);
  if (!write_png(path, img, false)) {
    progress_hide(s);
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
  }
}

}  // namespace

bool draw_records_into(search_state* s, const char* folder) {
  if (mkdir(folder, 0777) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "RALLOX_RECORD_PNG: cannot make %s: %s\n", folder, std::strerror(errno));
    return false;
  }
  struct stat st;
  if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "RALLOX_RECORD_PNG: %s is no folder\n", folder);
    return false;
  }
  // Lives as long as the program, as the search does.
  static record_pictures pictures;
  pictures.folder = folder;
  pictures.picture = load_image(s->trk->image_path);
  pictures.font = load_image("sprites/font.png");
  s->on_record = draw_record;
  s->record_context = &pictures;
  return true;
}
