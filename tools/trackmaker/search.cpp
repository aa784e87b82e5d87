/*
 * Searches for ground settings that make the compiled-in driver fast and steady on a track. It
 * first drives a grid of run-off bands, sorts them by score and tries the full build on the best
 * twelve; from the best one that builds, it then adds slow patches checkpoint by checkpoint,
 * keeping each change that lowers the score. Trials run in parallel, each working on its own entry
 * of the vector, and the results go to standard output.
 */
#include "tools/trackmaker/search.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tools/trackmaker/build.h"
#include "tools/trackmaker/workers.h"

namespace {

// One setting and its results. recipe.patches is a bare pointer that a copied trial still aims at
// the old owner's data, so evaluate and build_all set it from patches again before use.
struct trial {
  track_recipe recipe;
  std::vector<grip_patch> patches;
  start_point start;
  bool drives = false;
  int five = 0;    // ticks of five rounds of the checkpoints from the start
  int spread = 0;  // slowest minus fastest round
  int cells = 0;   // 4 x 4 cells the line covers: a messy line makes a wide road
  // Lower is better; the huge default sorts trials that fail to drive behind the others.
  double score = 1e30;
  bool builds = false;
  int five_laps = 0;
};

// Drives one trial and scores it. Each failure leaves drives false and the score as it was, so
// callers must pass a trial with both reset.
void evaluate(trial* t) {
  t->recipe.patches = t->patches.data();
  t->recipe.patch_count = int(t->patches.size());
  const int32_t found = find_checkpoint_row(t->recipe.name);
  if (found < 0) return;
  const checkpoint_set* row = &db[found];
  SDL_Surface* ground = ground_map(make_ground(t->recipe));
  std::string error;
  if (ground && pick_start(t->recipe.name, ground, *row, &t->start, &error)) {
    car c = car_at_start(t->start);
    driver_state d = driver_on(t->recipe.name, 0);
    drive_limits lim;
    lim.cycles = 13;
    lim.max_ticks = 120000;
    std::vector<tick_record> log;
    const drive_result r = drive(t->recipe.name, ground, &c, &d, lim, &log);
    // A line counts only if all 13 rounds were finished without a block or a long stall.
    if (r.cycles == 13 && r.blocked == 0 && r.max_stall <= 60) {
      t->drives = true;
      // cycle_ticks holds running totals, so entry 4 is the time for the first five rounds.
      t->five = r.cycle_ticks[4];
      int lo = 1 << 30, hi = 0;
      // The first two rounds are left out of the spread, as the standing start would distort them.
      for (int k = 2; k < 13; ++k) {
        const int len = r.cycle_ticks[k] - r.cycle_ticks[k - 1];
        lo = std::min(lo, len);
        hi = std::max(hi, len);
      }
      t->spread = hi - lo;
      std::vector<uint8_t> seen(size_t(map_width / 4 + 1) * (map_height / 4 + 1), 0);
      for (const tick_record& k : log)
        seen[size_t(int(k.y) / 4) * (map_width / 4 + 1) + int(k.x) / 4] = 1;
      t->cells = int(std::count(seen.begin(), seen.end(), 1));
      // Ticks, steadiness and tidiness in one sum: 3000 ticks, a spread of 20 and 900 cells make
      // 3000 + 60 + 1800 = 4860.
      t->score = t->five + 3.0 * t->spread + 2.0 * t->cells;
    }
  }
  if (ground) SDL_FreeSurface(ground);
}

void run_all(std::vector<trial>* trials) {
  for_each_in_parallel(trials->size(), [&](size_t i) { evaluate(&(*trials)[i]); });
}

// Tries the full build on the first count trials, so the vector must be sorted before if the best
// are wanted.
void build_all(std::vector<trial>* trials, size_t count) {
  for_each_in_parallel(count, [&](size_t i) {
    trial& t = (*trials)[i];
    if (!t.drives) return;
    t.recipe.patches = t.patches.data();
    t.recipe.patch_count = int(t.patches.size());
    track_build b;
    std::string error;
    t.builds = build_track(t.recipe, &b, &error, false);
    t.five_laps = b.five_laps;
  });
}

void print_trials(const std::vector<trial>& trials, size_t shown) {
  for (size_t i = 0; i < shown; ++i) {
    const trial& t = trials[i];
    // In a sorted list the first trial that did not drive means that none after it did.
    if (!t.drives) break;
    std::printf("  %3d %3d %-6s  %4d %4d %3d  %6d %5d %5d  %s\n", t.recipe.band_width,
                t.recipe.band_green, t.recipe.band_graded ? "graded" : "flat", t.start.x, t.start.y,
                t.start.angle, t.five, t.spread, t.cells,
                t.builds ? std::to_string(t.five_laps).c_str() : "no track");
  }
}

}  // namespace

void search_run_off(const track_recipe& recipe) {
  std::vector<trial> trials;
  for (int graded = 0; graded <= 1; ++graded)
    for (int width = 0; width <= 140; width += 10)
      for (int green = 175; green <= 245; green += 10) {
        // Without a band its grip and grading make no difference, so width 0 is tried once, for
        // 225 trials in all.
        if (width == 0 && (graded || green != 175)) continue;
        trial t;
        // The trial's own patch list starts empty and replaces the recipe's in evaluate, so this
        // stage compares run-off alone.
        t.recipe = recipe;
        t.recipe.band_width = width;
        t.recipe.band_green = uint8_t(green);
        t.recipe.band_graded = graded != 0;
        trials.push_back(t);
      }
  run_all(&trials);
  std::sort(trials.begin(), trials.end(),
            [](const trial& a, const trial& b) { return a.score < b.score; });
  const size_t shown = std::min<size_t>(12, trials.size());
  build_all(&trials, shown);
  std::printf("%s: run-off (width, grip, graded), start, five rounds, spread, cells, five laps\n",
              recipe.name);
  print_trials(trials, shown);

  // Then slow patches on the checkpoints, one checkpoint at a time, from
  // the best run-off: a car slowed where it reaches a checkpoint turns
  // tighter toward the next one.
  size_t base = 0;
  while (base < shown && !trials[base].builds) ++base;
  // No setting among those shown gave a track, so there is nothing to improve on.
  if (base == shown) return;
  const int32_t found = find_checkpoint_row(recipe.name);
  if (found < 0) return;
  const checkpoint_set* row = &db[found];
  trial best = trials[base];
  // The second round revisits each checkpoint, since patches chosen later may change what is best
  // at the earlier ones.
  for (int round = 0; round < 2; ++round)
    for (int j = 0; row->list[j].x != -1; ++j) {
      std::vector<trial> options;
      for (int radius : {0, 40, 60, 90})
        for (int green : {140, 180, 215}) {
          // Radius 0 means no patch here, whatever its grip, so it is tried once. That makes ten
          // options for each checkpoint.
          if (radius == 0 && green != 140) continue;
          trial t = best;
          // The patch already on this checkpoint goes first, so that an option replaces it instead
          // of adding a second one.
          t.patches.erase(std::remove_if(t.patches.begin(), t.patches.end(),
                                         [&](const grip_patch& p) {
                                           return p.x == row->list[j].x && p.y == row->list[j].y;
                                         }),
                          t.patches.end());
          if (radius)
            t.patches.push_back(grip_patch{row->list[j].x, row->list[j].y, radius, uint8_t(green)});
          // The copy carries the results of best; without this reset, an option that fails to
          // drive would pass for a success.
          t.drives = false;
          t.score = 1e30;
          options.push_back(t);
        }
      run_all(&options);
      for (const trial& t : options)
        if (t.drives && t.score < best.score) best = t;
    }
  std::printf("best with patches: five rounds %d, spread %d, cells %d\n", best.five, best.spread,
              best.cells);
  // Printed as initializers for a grip_patch array, ready to paste into a recipe.
  for (const grip_patch& p : best.patches)
    std::printf("    {%d, %d, %d, %d},\n", p.x, p.y, p.radius, p.green);
  // best still carries the build result of the run-off stage, so the final patches need a build of
  // their own.
  std::vector<trial> last{best};
  build_all(&last, 1);
  print_trials(last, 1);
}
