// x_screenshot out.png: writes the root window of $DISPLAY as a PNG, for the
// smoke test under Xvfb.
#include <SDL.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

#include "core/sdl.h"
#include "tests/support/support.h"

// Copies the whole root window in one request, turns each pixel from the X server's layout into
// the surface's own, and saves the result. The exit status is 0 only when the PNG was written; a
// wrong argument count, no display or a failed capture gives 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "Usage : %s out.png\n", argv[0]);
    return 1;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "x_screenshot: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                            static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "x_screenshot: XGetImage failed\n");
    return 1;
  }
  SDL_Surface* shot = test_support::make_surface(attributes.width, attributes.height);
  for (int y = 0; y < attributes.height; ++y)
    for (int x = 0; x < attributes.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      // The mask's trailing zeros give the shift: with a red mask of 0xFF0000 it is 16, so pixel
      // 0x123456 yields 0x12. The masks must not be zero, since __builtin_ctzl is undefined there.
      const Uint8 r = static_cast<Uint8>((p & image->red_mask) >> __builtin_ctzl(image->red_mask));
      const Uint8 g =
          static_cast<Uint8>((p & image->green_mask) >> __builtin_ctzl(image->green_mask));
      const Uint8 b =
          static_cast<Uint8>((p & image->blue_mask) >> __builtin_ctzl(image->blue_mask));
      putpixel(shot, x, y, SDL_MapRGBA(shot->format, r, g, b, 255));
    }
  // The result is kept so that everything is released before it becomes the exit status.
  const bool written = test_support::write_png(shot, argv[1]);
  SDL_FreeSurface(shot);
  XDestroyImage(image);
  XCloseDisplay(display);
  return written ? 0 : 1;
}
