#ifndef RALLOX_TOOLS_TRACKMAKER_SPRITE_H
#define RALLOX_TOOLS_TRACKMAKER_SPRITE_H

#include "core/car.h"
#include "tools/trackmaker/image.h"

// sprites/carA.png: a 30 x 30 car seen from above, its front toward smaller
// x. The server copies the raw pixel values into its collision masks, where
// only zero and non-zero count, so every empty pixel is exactly (0, 0, 0, 0)
// and every pixel of the car is opaque.
const int car_sprite_size = car_size;
image make_car_sprite();

#endif
