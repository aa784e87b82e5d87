#ifndef RALLOX_CORE_IMAGE_H
#define RALLOX_CORE_IMAGE_H

#include <SDL.h>

#include <cstdint>

// No picture, map or sprite of the game is larger than this on a side: a
// larger one would take width x height x 4 bytes once decoded (430 MB at
// 12000 x 12000).
constexpr int max_image_side = 4096;

// What an image file's header says of its size, read without decoding it.
// The format is recognised by the file's content, in the order SDL_image
// tries them (a BMP named .png is decoded as a BMP), and a TGA, which has
// no signature, by a "tga" type as SDL_image does.
enum class image_header {
  measured,    // a PNG, BMP, GIF, JPEG, PCX, PNM or TGA: *width and *height set
  unmeasured,  // a format SDL_image decodes whose size is not read here
  unknown,     // no format SDL_image decodes: its decoding fails by itself
};
// Reads from the start of rw and leaves it anywhere; `type` is the
// file name's extension without the dot (may be null); *format names what
// was found ("PNG", ..., "" when unknown).
image_header read_image_header(SDL_RWops* rw, const char* type, uint32_t* width, uint32_t* height,
                               const char** format);

// IMG_Load with the size checked first: the file is opened once, its header
// read, and it is decoded only when it declares at most max_image_side on
// each side and is of a format whose header tells its size. Null when it
// cannot be opened or decoded or is refused, with SDL's error (IMG_GetError)
// saying why; *refused (when not null) is then true for a refusal, whose
// error is "PATH: WxH pixels, larger than 4096x4096" or "PATH: a FORMAT
// image, whose size is not known before it is decoded".
SDL_Surface* load_image(const char* path, bool* refused = nullptr);

#endif
