#ifndef RALLOX_TOOLS_TRACKMAKER_SPRITE_H
#define RALLOX_TOOLS_TRACKMAKER_SPRITE_H

#include "core/car.h"
#include "viewer/image.h"

// sprites/carA.png .. carP.png: a 30 x 30 car seen from above, its front
// toward smaller x, one body colour per colour index 0..15 (A is 0). The
// server copies the raw pixel values of carA into its collision masks, where
// only zero and non-zero count, so every empty pixel is exactly (0, 0, 0, 0)
// and every pixel of the car is opaque. The shape is the same for every
// colour.
const int car_sprite_size = car_size;
const int car_colour_count = 16;
image make_car_sprite(int colour = 0);

// sprites/brake.png and sprites/reverse.png: the lit rear lamps of the same
// car, laid over its sprite while the car brakes or reverses; everything
// else is empty.
image make_brake_lights();
image make_reverse_lights();

#endif
