#include "driver/checkpoint_driver.h"

#include <cmath>
#include <cstring>

#include "core/angle.h"

// Name of row 0, the row bot_ia falls back to when no track matches.
char dummy[80];

// clang-format off
coord dummy_list[list_capacity] = {
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
    {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}, {-1, -1},
};
// clang-format on

namespace {

// Names live in writable arrays so that a row's name can be a plain char*.
char name_bio[] = "bio";
char name_car[] = "car";
char name_city[] = "city";
char name_desert[] = "desert";
char name_first[] = "first";
char name_formula[] = "formula";
char name_hairpins[] = "hairpins";
char name_http[] = "http";
char name_icy[] = "icy";
char name_kart[] = "kart";
char name_loop[] = "loop";
char name_simple[] = "simple";
char name_wave[] = "wave";

// Points are map pixels in driving order, and an x of -1 ends a list. Each list needs that end
// mark, since bot_ia_row finds the last point only by meeting it, and at least one real point
// before it.
coord list_bio[] = {{890, 683}, {502, 526}, {277, 599}, {72, 530},  {45, 302}, {298, 232},
                    {781, 192}, {826, 185}, {916, 324}, {970, 548}, {-1, -1}};
coord list_car[] = {{781, 664}, {877, 617}, {883, 479}, {522, 242}, {291, 237},
                    {111, 449}, {149, 580}, {234, 661}, {-1, -1}};
coord list_city[] = {{49, 266},  {122, 198}, {259, 174}, {349, 183}, {377, 211},
                     {453, 229}, {749, 308}, {917, 487}, {681, 595}, {546, 574},
                     {417, 596}, {233, 571}, {128, 486}, {45, 414},  {-1, -1}};
coord list_desert[] = {{561, 378}, {382, 338}, {285, 415}, {367, 522}, {440, 594}, {377, 697},
                       {103, 289}, {136, 154}, {258, 66},  {366, 57},  {588, 50},  {729, 126},
                       {821, 308}, {897, 525}, {777, 649}, {720, 495}, {-1, -1}};
coord list_first[] = {{500, 240}, {762, 150}, {988, 418}, {916, 544}, {712, 590},
                      {556, 663}, {225, 646}, {115, 339}, {-1, -1}};
coord list_formula[] = {{682, 577}, {968, 495}, {964, 255}, {762, 232}, {722, 421},
                        {554, 610}, {215, 520}, {160, 448}, {266, 252}, {-1, -1}};
coord list_hairpins[] = {
    {353, 604}, {182, 617}, {68, 516},  {195, 501}, {217, 381}, {159, 342}, {119, 346}, {103, 207},
    {250, 97},  {334, 123}, {346, 259}, {446, 309}, {492, 104}, {588, 37},  {632, 93},  {791, 140},
    {862, 136}, {971, 271}, {806, 200}, {722, 262}, {802, 446}, {838, 460}, {865, 593}, {838, 697},
    {698, 595}, {637, 491}, {487, 504}, {481, 470}, {570, 550}, {549, 665}, {-1, -1}};
coord list_http[] = {{635, 88},  {689, 98},  {796, 232}, {776, 292}, {773, 364}, {792, 408},
                     {809, 521}, {665, 693}, {622, 710}, {518, 696}, {476, 663}, {408, 689},
                     {344, 461}, {431, 366}, {338, 224}, {245, 303}, {110, 216}, {297, 118},
                     {404, 83},  {473, 97},  {528, 47},  {-1, -1}};
coord list_icy[] = {{792, 164}, {951, 255}, {873, 535}, {710, 593}, {616, 635},
                    {547, 667}, {235, 657}, {116, 353}, {329, 202}, {-1, -1}};
coord list_kart[] = {{132, 657}, {38, 387},  {109, 171}, {332, 215}, {472, 276},
                     {512, 201}, {834, 108}, {957, 343}, {274, 336}, {275, 512},
                     {900, 560}, {918, 694}, {-1, -1}};
coord list_loop[] = {{412, 720}, {207, 659}, {68, 442},  {115, 183}, {397, 132}, {523, 281},
                     {855, 331}, {892, 276}, {839, 106}, {712, 182}, {651, 208}, {658, 473},
                     {855, 542}, {915, 630}, {719, 702}, {638, 700}, {-1, -1}};
coord list_simple[] = {{362, 629}, {169, 663}, {78, 608},  {143, 151}, {396, 375}, {420, 288},
                       {416, 206}, {601, 131}, {652, 273}, {922, 440}, {962, 541}, {-1, -1}};
coord list_wave[] = {{733, 381}, {916, 512}, {884, 633}, {732, 540}, {872, 281}, {822, 132},
                     {722, 137}, {647, 163}, {586, 177}, {616, 173}, {573, 202}, {475, 173},
                     {443, 206}, {405, 189}, {301, 140}, {287, 169}, {155, 291}, {560, 593},
                     {446, 681}, {334, 636}, {203, 572}, {151, 525}, {676, 413}, {-1, -1}};

const double three_quarter_turn = 3 * pi / 2;
const double quarter_turn = pi / 2;
const double half_turn = pi;
const double full_turn = 2 * pi;
// In pixels, from the car's position to the point; a larger value makes the car turn for the next
// point earlier.
const float reach_distance = 30.0f;

}  // namespace

// clang-format off
checkpoint_set db[compiled_rows + max_added_rows + 1] = {
    {dummy, 0.5f, dummy_list},
    {name_bio, 0.59f, list_bio},
    {name_car, 0.40f, list_car},
    {name_city, 0.65f, list_city},
    {name_desert, 0.40f, list_desert},
    {name_first, 0.65f, list_first},
    {name_formula, 0.60f, list_formula},
    {name_hairpins, 0.50f, list_hairpins},
    {name_http, 0.58f, list_http},
    {name_icy, 0.67f, list_icy},
    {name_kart, 1.16f, list_kart},
    {name_loop, 0.61f, list_loop},
    {name_simple, 0.61f, list_simple},
    {name_wave, 0.57f, list_wave},
    {nullptr, 0.0f, nullptr},
};
// clang-format on

const char* bot_name() { return "Checkpoint"; }

// Gives -1 when no row matches. The scan stops at the row with a null name, so that row must stay
// last in db.
int32_t find_checkpoint_row(const char* track_name) {
  int32_t found = -1;
  // No early exit: the last matching row wins.
  for (int32_t row = 0; db[row].name != nullptr; ++row)
    if (std::strcmp(db[row].name, track_name) == 0) found = row;
  return found;
}

// Keeps the row found earlier as long as its name still matches, so db is searched only when the
// track changes or is unknown. current_track must be a valid row already on the first call; 0 will
// do.
bool bot_ia(driver_state* driver, const char* track_name, const car* c, SDL_Surface* fun,
            int* accelerate, int* brake, int* left, int* right) {
  (void)fun;  // the driver knows the track only through its checkpoints

  if (std::strcmp(db[driver->current_track].name, track_name) != 0) {
    const int32_t row = find_checkpoint_row(track_name);
    if (row == -1) {
      // Row 0 stays in use so that the next call looks again.
      driver->current_track = 0;
      *accelerate = *brake = *left = *right = 0;
      // All four flags are 0 here, so a caller that ignores the result lets the car coast.
      return false;
    }
    driver->current_track = row;
    // The index belongs to the old list: 25 is a point of list_hairpins but lies far past the end
    // of list_car, which has 8.
    driver->next_checkpoint = 0;
  }
  bot_ia_row(&db[driver->current_track], &driver->next_checkpoint, c, accelerate, brake, left,
             right);
  return true;
}

// Sets all four flags and may advance *next_checkpoint, which must be the index of a real point in
// the set, not of its end mark.
void bot_ia_row(const checkpoint_set* set, int32_t* next_checkpoint, const car* c, int* accelerate,
                int* brake, int* left, int* right) {
  const checkpoint_set& row = *set;
  const coord target = row.list[*next_checkpoint];
  const float dx = static_cast<float>(target.x) - c->x;
  const float dy = static_cast<float>(target.y) - c->y;

  // A target on the car's own row keeps heading 0, whichever side it is on.
  float h = 0;
  // The arctangent tilts the heading away from straight down or up. With dx = dy = 100 it is
  // 0.785, so h is 4.712 - 0.785 = 3.927, and move_car then raises x and y equally. The division
  // is why dy = 0 is left out.
  if (dy > 0)
    h = static_cast<float>(three_quarter_turn - std::atan(static_cast<double>(dx) / dy));
  else if (dy < 0)
    h = static_cast<float>(quarter_turn - std::atan(static_cast<double>(dx) / dy));

  // Measured before this tick's move, as the flags are decided before move_car runs.
  const float d =
      static_cast<float>(std::sqrt(static_cast<double>(dx) * dx + static_cast<double>(dy) * dy));

  // Brought within half a turn either way, so the car takes the shorter side: h = 0.2 with angle
  // 6.1 gives -5.9, which becomes 0.383, a small turn to the right.
  float e = h - c->angle;
  while (e < -half_turn) e = static_cast<float>(e + full_turn);
  while (e > half_turn) e = static_cast<float>(e - full_turn);

  *left = e < 0 ? 1 : 0;
  *right = e > 0 ? 1 : 0;

  *accelerate = 1;
  *brake = 0;
  // The faster the car, the smaller the error that makes it brake. At speed 3 the root is 2, so a
  // tolerance of 0.5 brakes beyond 0.5 radians. A car at rest or rolling back always accelerates,
  // and the root never sees a negative number.
  if (c->speed > 0 &&
      std::sqrt(static_cast<double>(c->speed) + 1) * (static_cast<double>(e) * e) > row.tolerance) {
    *accelerate = 0;
    *brake = 1;
  }

  // Tested last, so this tick still steers at the point just reached and the next call aims at the
  // new one.
  if (d < reach_distance) {
    ++*next_checkpoint;
    // Back to the first point for the next lap: list_bio has ten points, so index 10 meets the end
    // mark and becomes 0.
    if (row.list[*next_checkpoint].x == -1) *next_checkpoint = 0;
  }
}

int driver_keys(driver_state* driver, const char* track_name, const car* c, SDL_Surface* fun) {
  // The result of bot_ia is not needed, since an unknown track leaves every flag 0 and the keys
  // come out as 0.
  int accelerate = 0, brake = 0, left = 0, right = 0;
  bot_ia(driver, track_name, c, fun, &accelerate, &brake, &left, &right);
  // compose_keys multiplies and adds, which works only with flags of exactly 0 or 1: accelerating
  // to the left gives 8 + 2 = 10.
  return compose_keys(accelerate, brake, left, right);
}

int32_t count_checkpoints(const coord* list) {
  int32_t n = 0;
  while (n < list_capacity - 1 && list[n].x != -1) ++n;
  return n;
}
