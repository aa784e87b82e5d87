#include "tools/trackmaker/recipe.h"

// Run-off settings found by driving each list over a range of them and
// keeping the steadiest fast one (see README.md in this folder).
const track_recipe track_recipes[] = {
    {"bio", "Bio", "A kidney around the organic farm", "Easy", "Meadows and hedges", theme::park,
     50, 215, true, nullptr, 0},
    {"car", "Car", "Shaped like a car seen from the side", "Easy", "Wide bends", theme::meadow,
     130, 240, true, nullptr, 0},
    {"city", "City", "Down town, between the blocks", "Medium", "Short and twisty", theme::city,
     30, 200, false, nullptr, 0},
    {"desert", "Desert", "Across the dunes", "Medium", "Long and sandy", theme::desert, 130, 240,
     true, nullptr, 0},
    {"first", "First", "The first track", "Easy", "Learn to drive here", theme::meadow, 50, 240,
     true, nullptr, 0},
    {"formula", "Formula", "A grand prix circuit", "Medium", "Fast straights", theme::circuit, 30,
     240, true, nullptr, 0},
    {"hairpins", "Hairpins", "Up and down the mountain", "Hard", "Thirty turns", theme::mountain,
     50, 200, false, nullptr, 0},
    {"http", "Http", "Follow the links", "Hard", "Crossings everywhere", theme::network, 60, 215,
     true, nullptr, 0},
    {"icy", "Icy", "A frozen lake in winter", "Medium", "Mind the snow banks", theme::snow, 60, 200,
     false, nullptr, 0},
    {"kart", "Kart", "An indoor kart hall", "Medium", "Tight and close to the walls", theme::kart,
     115, 220, true, nullptr, 0},
    {"loop", "Loop", "A loop in the loop", "Medium", "It crosses itself", theme::meadow, 30, 215,
     false, nullptr, 0},
    {"simple", "Simple", "Simple, or is it?", "Easy", "One long lap", theme::meadow, 130, 215, true,
     nullptr, 0},
    {"wave", "Wave", "Along the beach", "Medium", "Up and down like the waves", theme::beach, 100,
     230, true, nullptr, 0},
};
const int track_recipe_count = sizeof track_recipes / sizeof track_recipes[0];
