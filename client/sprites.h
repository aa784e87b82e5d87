#ifndef RALLOX_CLIENT_SPRITES_H
#define RALLOX_CLIENT_SPRITES_H

// The cars as the client draws them: each colour's sprite, and the lit
// brake and reversing lamps, turned once at start-up to every heading of a
// table of angles, so that a frame only blits.

#include <SDL.h>

#include <cstdint>
#include <cstdio>

constexpr int sprite_colours = 16;
constexpr int sprite_angles = 256;
// A turned 30 x 30 car fits a square of this side, centred on the car.
constexpr int turned_size = 44;

struct car_sprites {
  SDL_Surface* cars[sprite_colours][sprite_angles];
  SDL_Surface* brake[sprite_angles];
  SDL_Surface* reverse[sprite_angles];
};

// Writes to errors (the program's stream of failure lines) that a picture
// could not be loaded: its path, the folder it was looked for in (the
// working directory) and why.
void report_unloadable(const char* path, FILE* errors);

// Loads sprites/carA.png .. carP.png, brake.png and reverse.png (relative to
// the working directory) and turns them. False, after writing what is
// missing to errors, when a file cannot be loaded; *sprites then holds
// nothing to free.
bool load_car_sprites(car_sprites* sprites, FILE* errors);
void free_car_sprites(car_sprites* sprites);

// The turned image of one 30 x 30 picture at heading `angle` (radians; a car
// at angle 0 moves toward smaller x, its picture's front), a turned_size
// square of 32-bit pixels with alpha. Null when it cannot be made.
SDL_Surface* turn_sprite(SDL_Surface* picture, double angle);

// The table entry nearest to an angle in radians, any sign or size.
int sprite_angle_index(double angle);

// Draws car `colour` (taken modulo 16) centred on (x, y) at its angle, with
// its lamps lit as the flags say.
void draw_car(SDL_Surface* screen, const car_sprites* sprites, int x, int y, double angle,
              int colour, bool braking, bool reversing);

#endif
