#ifndef RALLOX_TRACKVIEW_PATHS_H
#define RALLOX_TRACKVIEW_PATHS_H

// The picture of a race record: the race run again through the server's
// step, and the path of every car drawn over the track's picture, coloured
// by its speed at each tick (blue slow, through green and yellow, to red at
// the race's top speed), with the scale and a title.

#include <SDL.h>

#include <string>

#include "core/tracklist.h"
#include "record/record.h"
#include "viewer/image.h"

// The colour of a speed on the scale up to top (pixels a tick).
rgba speed_colour(double speed, double top);

struct paths_summary {
  int cars = 0;          // players seen in the race
  int ticks = 0;         // race ticks run
  double top_speed = 0;  // pixels a tick
};

// False with *error when the record cannot be replayed here. picture is the
// track's picture (the function map's size); font may be null.
bool render_record_paths(const record_file& record, track* ring, SDL_Surface* picture,
                         SDL_Surface* font, image* out, paths_summary* summary, std::string* error);

#endif
