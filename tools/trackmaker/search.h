#ifndef RALLOX_TOOLS_TRACKMAKER_SEARCH_H
#define RALLOX_TOOLS_TRACKMAKER_SEARCH_H

#include <string>

#include "tools/trackmaker/recipe.h"

// For a track maker retuning a recipe (after a change of the checkpoint
// table, say): drives the track's list over a range of run-off settings and
// writes the best ones, fastest and steadiest first, with the full track
// build tried on each, to standard output.
void search_run_off(const track_recipe& recipe);

#endif
