// The road stage of a track build: the road along the line, its edge, and
// the grip of the verge and the field beside it.
#include <algorithm>

#include "tools/trackmaker/field.h"
#include "tools/trackmaker/stages.h"

namespace {

// Small pieces of field that the road surrounds (where laps part and meet
// again) become road: no driven position is near them, so this changes
// nothing for the line, and the picture shows no specks of grass.
void fill_islands(std::vector<uint8_t>* road) {
  const size_t cells = size_t(map_width) * map_height;
  std::vector<uint8_t> seen(cells, 0);
  std::vector<size_t> piece, todo;
  for (size_t i = 0; i < cells; ++i) {
    if (seen[i] || (*road)[i]) continue;
    piece.clear();
    todo.assign(1, i);
    seen[i] = 1;
    bool border = false;
    while (!todo.empty()) {
      const size_t p = todo.back();
      todo.pop_back();
      piece.push_back(p);
      const int x = int(p % map_width), y = int(p / map_width);
      if (x == 0 || y == 0 || x == map_width - 1 || y == map_height - 1) border = true;
      const int nx[4] = {x - 1, x + 1, x, x}, ny[4] = {y, y, y - 1, y + 1};
      for (int k = 0; k < 4; ++k) {
        if (nx[k] < 0 || ny[k] < 0 || nx[k] >= map_width || ny[k] >= map_height) continue;
        const size_t q = at(nx[k], ny[k]);
        if (seen[q] || (*road)[q]) continue;
        seen[q] = 1;
        todo.push_back(q);
      }
    }
    if (!border && piece.size() < island_max)
      for (size_t p : piece) (*road)[p] = 1;
  }
}

}  // namespace

void lay_road(track_build* out, const lap_positions& lp, const double* b, road_layout* road) {
  // The road: every pixel near a driven position, and the grip around it.
  const size_t cells = size_t(map_width) * map_height;
  std::vector<uint8_t>& lowest = road->lowest;
  lowest.assign(cells, 33);
  std::vector<int32_t> tick_at(cells, -1);  // the tick of the lowest sector at a pixel
  for (size_t t = 0; t < out->line.size(); ++t) {
    const size_t i = at(int(out->line[t].x), int(out->line[t].y));
    const uint8_t s = uint8_t(sector_of(b, lp.q[t]));
    if (s < lowest[i]) {
      lowest[i] = s;
      tick_at[i] = int32_t(t);
    }
  }
  distance_transform(map_width, map_height, tick_at, &out->road_dist, &road->nearest_tick);
  out->road.assign(cells, 0);
  for (size_t i = 0; i < cells; ++i) out->road[i] = out->road_dist[i] <= road_half_width;
  fill_islands(&out->road);
  // Distance to the road's edge, positive on the road, for drawing.
  {
    std::vector<int32_t> inside(cells), outside(cells), unused;
    for (size_t i = 0; i < cells; ++i) {
      inside[i] = out->road[i] ? -1 : 0;
      outside[i] = out->road[i] ? 0 : -1;
    }
    std::vector<float> to_field, to_road;
    distance_transform(map_width, map_height, inside, &to_field, &unused);
    distance_transform(map_width, map_height, outside, &to_road, &unused);
    out->edge.resize(cells);
    for (size_t i = 0; i < cells; ++i) out->edge[i] = out->road[i] ? to_field[i] : -to_road[i];
  }
  std::vector<uint8_t>& green = road->green;
  green.resize(cells);
  for (size_t i = 0; i < cells; ++i) {
    green[i] = out->ground[i];
    if (out->edge[i] <= -verge_width)
      green[i] = std::min(green[i], field_green);
    else if (!out->road[i])
      green[i] = std::min(green[i], verge_green);
  }
}
