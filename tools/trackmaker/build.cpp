// A track build: its stages (stages.h) in order, then the check that the
// finished map gives the same line and counts its laps cleanly.
#include "tools/trackmaker/build.h"

#include <cstdio>

#include "tools/trackmaker/picture.h"
#include "tools/trackmaker/stages.h"

namespace {

const checkpoint_set* find_row(const char* name) {
  const int32_t row = find_checkpoint_row(name);
  return row < 0 ? nullptr : &db[row];
}

surface_ptr ground_surface(const std::vector<uint8_t>& ground) {
  return surface_ptr(ground_map(ground));
}

surface_ptr image_surface(const image& img) {
  surface_ptr s(new_map_surface(img.w, img.h));
  if (!s) return s;
  for (int y = 0; y < img.h; ++y)
    for (int x = 0; x < img.w; ++x) {
      const rgba& p = img.at(x, y);
      put_rgb(s.get(), x, y, p.r, p.g, p.b);
    }
  return s;
}

}  // namespace

bool build_track(const track_recipe& recipe, track_build* out, std::string* error,
                 bool with_picture, const build_options& options) {
  const char* name = recipe.name;
  const checkpoint_set* row = find_row(name);
  if (!row) {
    *error = "no row of the checkpoint table";
    return false;
  }
  out->recipe = &recipe;
  out->ground = make_ground(recipe);
  surface_ptr ground = ground_surface(out->ground);
  if (!ground) {
    *error = "no surface";
    return false;
  }
  lap_positions lp;
  if (!lay_line(name, ground.get(), *row, out, &lp, error)) return false;
  const std::vector<uint8_t> meet = meeting_pixels(out->line, lp);
  double b[33];
  const bool laid = lay_sectors(out->line, lp, meet, b, error, options.debug);
  if (!laid) {
    // A track maker still gets a map to look at, with even sectors.
    if (!options.debug) return false;
    for (int k = 0; k <= 32; ++k) b[k] = lp.length * k / 32.0;
  }

  // The road along the line, then the sector of every pixel.
  road_layout road;
  lay_road(out, lp, b, &road);
  paint_sectors(name, out, lp, b, meet, &road);

  const size_t cells = size_t(map_width) * map_height;
  out->function_map = image(map_width, map_height, rgba{0, 0, 0, 255});
  for (size_t i = 0; i < cells; ++i) {
    // Red / 8 is the sector: the middle of each sector's eight reds, and
    // red 0 for zone 0.
    const int s = out->sector[i];
    out->function_map.px[i] = rgba{uint8_t(s == 32 ? 0 : s * 8 + 4), road.green[i], 0, 255};
  }

  if (!laid) return false;

  // The reference lap, for the picture.
  for (size_t t = lp.ref_begin; t < lp.ref_end; ++t) {
    out->ref_x.push_back(out->line[t].x);
    out->ref_y.push_back(out->line[t].y);
  }

  // The finished map must give the same line, and count its laps cleanly.
  surface_ptr fun = image_surface(out->function_map);
  car f = car_at_start(out->start);
  driver_state fd = driver_on(name, 0);
  std::vector<tick_record> check;
  drive_limits counted;
  counted.laps = laps_on_road;
  counted.max_ticks = int(out->line.size());
  const drive_result r = drive(name, fun.get(), &f, &fd, counted, &check);
  for (size_t t = 0; t < check.size() && t < out->line.size(); ++t)
    if (check[t].x != out->line[t].x || check[t].y != out->line[t].y) {
      *error = "the finished map changes the driver's line";
      return false;
    }
  out->lap_ticks = r.lap_ticks;
  if (r.bad_events) {
    char buf[160];
    std::snprintf(buf, sizeof buf, "lap event other than a completed lap at tick %d",
                  r.first_bad_tick);
    *error = buf;
    return false;
  }
  if (r.laps < laps_on_road) {
    *error = "fewer laps than rounds of the checkpoints";
    return false;
  }
  out->lap_ticks = r.lap_ticks;
  out->five_laps = r.lap_ticks[timed_laps - 1];
  out->finish_tick = r.lap_ticks[1];
  out->max_stall = r.max_stall;
  out->blocked = r.blocked;
  for (int k = 0; k < 32; ++k) {
    out->boundary_ticks[k] = -1;
    for (size_t t = lp.ref_begin; t < lp.ref_end; ++t)
      if (sector_of(b, lp.q[t]) == (k == 0 ? 32 : k)) {
        out->boundary_ticks[k] = int(t);
        break;
      }
  }

  if (with_picture) out->picture = draw_picture(*out);
  return true;
}

std::string list_entry(const track_build& t) {
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, "%d\n%d\n%d\n%d\n", t.start.x, t.start.y, t.start.angle,
                t.five_laps);
  std::string s;
  s += t.recipe->name;
  s += "\n";
  s += t.recipe->info1;
  s += "\n";
  s += t.recipe->info2;
  s += "\n";
  s += t.recipe->info3;
  s += "\n";
  s += numbers;
  s += t.recipe->info_text;
  s += "\n\n";
  return s;
}
