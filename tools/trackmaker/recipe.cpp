#include "tools/trackmaker/recipe.h"

// Run-off and slow patches found with `trackmaker --search NAME`, which
// drives each list over a range of them and keeps fast, steady lines (a
// steady line makes a tidy road); a few are kept from earlier trials where
// they were faster.
namespace {

const grip_patch bio_patches[] = {{781, 192, 40, 215}};
const grip_patch desert_patches[] = {{561, 378, 40, 215}, {103, 289, 40, 215}};
const grip_patch hairpins_patches[] = {
    {217, 381, 40, 215}, {865, 593, 40, 215}, {481, 470, 40, 215}, {182, 617, 40, 215}};
const grip_patch http_patches[] = {{344, 461, 40, 215}, {338, 224, 40, 215}, {776, 292, 40, 215}};
const grip_patch icy_patches[] = {{951, 255, 40, 215}, {792, 164, 40, 215}};
const grip_patch kart_patches[] = {{472, 276, 40, 215}, {900, 560, 40, 215}, {918, 694, 40, 215}};
const grip_patch simple_patches[] = {{396, 375, 60, 215}};

#define PATCHES(p) p, int(sizeof p / sizeof p[0])

}  // namespace

const track_recipe track_recipes[] = {
    {"bio", "Bio", "A kidney around the organic farm", "Easy", "Meadows and hedges", theme::park,
     80, 245, false, PATCHES(bio_patches)},
    {"car", "Car", "Shaped like a car seen from the side", "Easy", "Wide bends", theme::meadow, 140,
     235, true, nullptr, 0},
    {"city", "City", "Down town, between the blocks", "Medium", "Short and twisty", theme::city, 30,
     200, false, nullptr, 0},
    {"desert", "Desert", "Across the dunes", "Medium", "Long and sandy", theme::desert, 140, 235,
     true, PATCHES(desert_patches)},
    {"formula", "Formula", "A grand prix circuit", "Medium", "Fast straights", theme::circuit, 30,
     240, true, nullptr, 0},
    {"hairpins", "Hairpins", "Up and down the mountain", "Hard", "Thirty turns", theme::mountain,
     120, 215, true, PATCHES(hairpins_patches)},
    {"http", "Http", "Follow the links", "Hard", "Crossings everywhere", theme::network, 80, 225,
     false, PATCHES(http_patches)},
    {"icy", "Icy", "A frozen lake in winter", "Medium", "Mind the snow banks", theme::snow, 70, 205,
     false, PATCHES(icy_patches)},
    {"kart", "Kart", "An indoor kart hall", "Medium", "Tight and close to the walls", theme::kart,
     130, 225, true, PATCHES(kart_patches)},
    {"loop", "Loop", "A loop in the loop", "Medium", "It crosses itself", theme::meadow, 140, 245,
     true, nullptr, 0},
    {"simple", "Simple", "Simple, or is it?", "Easy", "One long lap", theme::meadow, 140, 245,
     false, PATCHES(simple_patches)},
    {"wave", "Wave", "Along the beach", "Medium", "Up and down like the waves", theme::beach, 100,
     230, true, nullptr, 0},
    // Last in the list, so that a server, which begins with the list's last
    // entry, races the first track first.
    {"first", "First", "The first track", "Easy", "Learn to drive here", theme::meadow, 50, 240,
     true, nullptr, 0},
};
const int track_recipe_count = sizeof track_recipes / sizeof track_recipes[0];
