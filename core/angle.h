#ifndef RALLOX_CORE_ANGLE_H
#define RALLOX_CORE_ANGLE_H

// The one value of pi the physics, the masks, the driver, the drawing and
// the track maker use; angles are radians unless a name says degrees.
constexpr double pi = 3.141592653589793;

#endif
