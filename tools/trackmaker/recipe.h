#ifndef RALLOX_TOOLS_TRACKMAKER_RECIPE_H
#define RALLOX_TOOLS_TRACKMAKER_RECIPE_H

#include <cstdint>

// How one track of the pack is made. The road itself is not drawn by hand:
// it is laid along the line that the compiled-in driver drives over the
// track's ground. What a recipe chooses is that ground (where grip is low,
// which shapes the driver's line: a car is slowed there and turns tighter),
// the look of the picture and the catalogue texts.

struct grip_patch {
  int x, y, radius;
  uint8_t green;  // grip inside the patch
};

enum class theme { meadow, park, city, desert, circuit, mountain, network, snow, kart, beach };

struct track_recipe {
  const char* name;
  const char* info1;  // free-text catalogue lines
  const char* info2;
  const char* info3;
  const char* info_text;
  theme look;
  // Run-off along the map border: grip drops toward the edge over
  // band_width pixels, down to band_green (flat: band_green all across).
  int band_width;
  uint8_t band_green;
  bool band_graded;
  const grip_patch* patches;
  int patch_count;
};

// The thirteen tracks, in list order.
extern const track_recipe track_recipes[];
extern const int track_recipe_count;

#endif
