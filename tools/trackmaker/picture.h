#ifndef RALLOX_TOOLS_TRACKMAKER_PICTURE_H
#define RALLOX_TOOLS_TRACKMAKER_PICTURE_H

#include "viewer/image.h"

struct track_build;

// The track picture a person sees: the same road as the function map
// (asphalt where the map has full grip along the driven line), the verge
// and the field around it, run-off where the ground slows the car, the
// finish line where laps are counted and the start box.
image draw_picture(const track_build& t);

// A deterministic hash of a pixel and a seed, 0..255.
int pixel_hash(int x, int y, int seed);

#endif
