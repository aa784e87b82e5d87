#ifndef RALLOX_VIEWER_VIEW_H
#define RALLOX_VIEWER_VIEW_H

#include <SDL.h>

#include <string>

#include "viewer/drive.h"
#include "viewer/image.h"

// The viewer's picture of a track: its picture (or its function map) with
// the sector layout laid over it, the checkpoints with their reach, and the
// path that the driver drives from the start, so that a person sees where a
// run is slow or why it fails.
struct view_options {
  int laps = 1;                  // laps to drive and draw
  int next_checkpoint = 0;       // the driver's index at the start
  bool on_function_map = false;  // draw over the function map instead of the picture
  int max_ticks = 400000;        // give up after this many ticks
  // The row to draw and drive; nullptr: the table's row for the track.
  const checkpoint_set* row = nullptr;
  // A second title line (the optimizer's verdict on a record, say).
  std::string subtitle;
};

// picture may be null when on_function_map is set; font may be null (no
// labels). The text report lists the laps, every lap event and stalls.
image render_view(const char* track, const start_point& start, SDL_Surface* picture,
                  SDL_Surface* fun, SDL_Surface* font, const view_options& options,
                  std::string* report);

// Text in the game's font sheet (font may be null: nothing drawn), its
// white tinted.
void view_text(image* img, SDL_Surface* font, int x, int y, const char* s,
               rgba tint = rgba{255, 255, 255, 255});

#endif
