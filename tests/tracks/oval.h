#ifndef RALLOX_TESTS_TRACKS_OVAL_H
#define RALLOX_TESTS_TRACKS_OVAL_H

// A hand-made track, drawn here as a person would paint one: an oval road
// on grass, its picture and its function map. The road (green 255, blue 0)
// runs between two ellipses round the middle of a 640 x 480 map, cut into
// 32 wedges counted counter-clockwise on the screen from the top one, which
// is the start zone (red 3); the grass around it is slow (green 60, red 0,
// sector 0 without a line). The car starts on the top of the road heading
// left (0 degrees), so that it drives the wedges 1 to 31 in order.

#include <SDL.h>

namespace oval {

constexpr int width = 640;
constexpr int height = 480;
constexpr int start_x = 320;
constexpr int start_y = 75;
constexpr int start_angle = 0;

// The road's wedge under a pixel (0 to 31), and its place across the
// wedge from 0 (its clockwise edge) to 1; -1 off the road.
int wedge_at(int x, int y, double* across);

// The function map and the picture (both 32-bit surfaces, freed by the caller).
SDL_Surface* make_function_map();
SDL_Surface* make_picture();

}  // namespace oval

#endif
