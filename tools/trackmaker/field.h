#ifndef RALLOX_TOOLS_TRACKMAKER_FIELD_H
#define RALLOX_TOOLS_TRACKMAKER_FIELD_H

#include <cstdint>
#include <vector>

// Whole-map passes over a w x h grid stored row by row.

// Exact Euclidean distance transform: for every cell, the distance to the
// nearest cell whose site is >= 0, and that site's value (-1 and a huge
// distance when there is no site at all).
void distance_transform(int w, int h, const std::vector<int32_t>& site, std::vector<float>* dist,
                        std::vector<int32_t>* nearest);

// Replaces every cell by the minimum (or the maximum) over the square of the
// given radius around it; cells off the grid do not count.
void min_filter(int w, int h, std::vector<uint8_t>* values, int radius);
void min_filter(int w, int h, std::vector<uint16_t>* values, int radius);
void max_filter(int w, int h, std::vector<uint8_t>* values, int radius);
void max_filter(int w, int h, std::vector<uint16_t>* values, int radius);

#endif
