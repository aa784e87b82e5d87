#include "core/image.h"

#include <SDL_image.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t header_size = 128;  // a PCX header, the longest read at once

uint32_t le16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }

// A side stored as a signed number: a negative one is taken as its
// magnitude (a bottom-up BMP is stored with a negative height).
uint32_t magnitude(uint32_t bits) {
  const int64_t v = static_cast<int32_t>(bits);
  return static_cast<uint32_t>(v < 0 ? -v : v);
}

bool starts(const uint8_t* h, size_t got, const char* text) {
  const size_t n = std::strlen(text);
  return got >= n && std::memcmp(h, text, n) == 0;
}

bool same_type(const char* type, const char* name) {
  if (type == nullptr) return false;
  for (; *type && *name; ++type, ++name) {
    if (std::toupper(static_cast<unsigned char>(*type)) != *name) return false;
  }
  return *type == 0 && *name == 0;
}

int read_byte(SDL_RWops* rw) {
  uint8_t b;
  return SDL_RWread(rw, &b, 1, 1) == 1 ? b : -1;
}

// The first frame of a GIF: the blocks after the colour table are walked
// to its image descriptor. The decoder makes its surface of the frame's size.
bool gif_frame(SDL_RWops* rw, const uint8_t* h, uint32_t* width, uint32_t* height) {
  long at = 13;
  if (h[10] & 0x80) at += 3L << ((h[10] & 7) + 1);
  if (SDL_RWseek(rw, at, RW_SEEK_SET) != at) return false;
  for (int blocks = 0; blocks < 100000; ++blocks) {
    const int kind = read_byte(rw);
    if (kind == 0x2c) {
      uint8_t d[8];
      if (SDL_RWread(rw, d, sizeof d, 1) != 1) return false;
      *width = le16(d + 4);
      *height = le16(d + 6);
      return true;
    }
    if (kind != 0x21 || read_byte(rw) < 0) return false;
    for (int size = read_byte(rw); size != 0; size = read_byte(rw)) {
      if (size < 0 || SDL_RWseek(rw, size, RW_SEEK_CUR) < 0) return false;
    }
  }
  return false;
}

// A JPEG's frame header, found by walking the segments before the scan.
bool jpeg_frame(SDL_RWops* rw, uint32_t* width, uint32_t* height) {
  if (SDL_RWseek(rw, 2, RW_SEEK_SET) != 2) return false;
  for (int segments = 0; segments < 100000; ++segments) {
    int marker = read_byte(rw);
    if (marker != 0xff) return false;
    while (marker == 0xff) marker = read_byte(rw);                       // fill bytes
    if (marker < 0 || marker == 0xd9 || marker == 0xda) return false;    // no frame before the scan
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd8)) continue;  // no length
    uint8_t length[2];
    if (SDL_RWread(rw, length, 2, 1) != 1 || be16(length) < 2) return false;
    const bool frame =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (frame) {
      uint8_t f[5];
      if (SDL_RWread(rw, f, sizeof f, 1) != 1) return false;
      *height = be16(f + 1);
      *width = be16(f + 3);
      return true;
    }
    if (SDL_RWseek(rw, static_cast<long>(be16(length)) - 2, RW_SEEK_CUR) < 0) return false;
  }
  return false;
}

// The width and height of a PNM's text header: numbers between blanks and
// comments, after the two bytes of its kind.
bool pnm_size(const uint8_t* h, size_t got, uint32_t* width, uint32_t* height) {
  size_t i = 2;
  uint32_t* sides[2] = {width, height};
  for (uint32_t* side : sides) {
    for (;;) {
      while (i < got && std::isspace(h[i])) ++i;
      if (i < got && h[i] == '#') {
        while (i < got && h[i] != '\n') ++i;
        continue;
      }
      break;
    }
    if (i >= got || !std::isdigit(h[i])) return false;
    uint64_t v = 0;
    for (; i < got && std::isdigit(h[i]); ++i) {
      v = v * 10 + static_cast<uint32_t>(h[i] - '0');
      if (v > UINT32_MAX) v = UINT32_MAX;
    }
    if (i >= got) return false;  // the number may go on past what was read
    *side = static_cast<uint32_t>(v);
  }
  return true;
}

}  // namespace

image_header read_image_header(SDL_RWops* rw, const char* type, uint32_t* width, uint32_t* height,
                               const char** format) {
  *format = "";
  uint8_t h[header_size] = {};
  size_t got = 0;
  if (SDL_RWseek(rw, 0, RW_SEEK_SET) != 0) return image_header::unknown;
  for (int n; got < sizeof h && (n = SDL_RWread(rw, h + got, 1, sizeof h - got)) > 0;)
    got += static_cast<size_t>(n);
  auto measured = [&](const char* name, uint32_t w, uint32_t hh) {
    *format = name;
    *width = w;
    *height = hh;
    return image_header::measured;
  };
  auto unmeasured = [&](const char* name) {
    *format = name;
    return image_header::unmeasured;
  };
  // SDL_image's order: a TGA by its type first, then by content.
  if (same_type(type, "TGA")) {
    return got >= 18 ? measured("TGA", le16(h + 12), le16(h + 14)) : unmeasured("TGA");
  }
  if (got >= 6 && le16(h) == 0 && (le16(h + 2) == 1 || le16(h + 2) == 2) && le16(h + 4) > 0)
    return unmeasured(le16(h + 2) == 1 ? "ICO" : "CUR");
  if (starts(h, got, "BM")) {
    if (got < 26) return unmeasured("BMP");
    if (le32(h + 14) == 12) return measured("BMP", le16(h + 18), le16(h + 20));
    return measured("BMP", magnitude(le32(h + 18)), magnitude(le32(h + 22)));
  }
  if (starts(h, got, "GIF87a") || starts(h, got, "GIF89a")) {
    uint32_t w = 0, hh = 0;
    if (got < 13 || !gif_frame(rw, h, &w, &hh)) return unmeasured("GIF");
    return measured("GIF", w, hh);
  }
  if (got >= 2 && h[0] == 0xff && h[1] == 0xd8) {
    uint32_t w = 0, hh = 0;
    if (!jpeg_frame(rw, &w, &hh)) return unmeasured("JPEG");
    return measured("JPEG", w, hh);
  }
  if (starts(h, got, "FORM") && got >= 12 &&
      (std::memcmp(h + 8, "PBM ", 4) == 0 || std::memcmp(h + 8, "ILBM", 4) == 0))
    return unmeasured("LBM");
  if (got >= 128 && h[0] == 10 && h[1] == 5 && h[2] <= 1) {
    const int32_t w = static_cast<int16_t>(le16(h + 8)) - static_cast<int16_t>(le16(h + 4)) + 1;
    const int32_t hh = static_cast<int16_t>(le16(h + 10)) - static_cast<int16_t>(le16(h + 6)) + 1;
    return measured("PCX", static_cast<uint32_t>(w), static_cast<uint32_t>(hh));
  }
  if (got >= 4 && h[0] == 0x89 && std::memcmp(h + 1, "PNG", 3) == 0) {
    if (got < 24 || std::memcmp(h + 12, "IHDR", 4) != 0) return unmeasured("PNG");
    return measured("PNG", be32(h + 16), be32(h + 20));
  }
  if (got >= 2 && h[0] == 'P' && h[1] >= '1' && h[1] <= '6') {
    uint32_t w = 0, hh = 0;
    if (!pnm_size(h, got, &w, &hh)) return unmeasured("PNM");
    return measured("PNM", w, hh);
  }
  if (got >= 4 && (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0))
    return unmeasured("TIFF");
  if (starts(h, got, "gimp xcf")) return unmeasured("XCF");
  if (starts(h, got, "/* XPM */")) return unmeasured("XPM");
  if (starts(h, got, "P7 332")) return unmeasured("XV");
  if (starts(h, got, "RIFF") && got >= 12 && std::memcmp(h + 8, "WEBP", 4) == 0)
    return unmeasured("WEBP");
  return image_header::unknown;
}

SDL_Surface* load_image(const char* path, bool* refused) {
  if (refused) *refused = false;
  SDL_RWops* rw = SDL_RWFromFile(path, "rb");
  if (rw == nullptr) return nullptr;  // SDL's error names the file
  const char* dot = std::strrchr(path, '.');
  const char* type = dot ? dot + 1 : nullptr;
  uint32_t width = 0, height = 0;
  const char* format = "";
  const image_header header = read_image_header(rw, type, &width, &height, &format);
  char why[128];
  why[0] = 0;
  if (header == image_header::unmeasured) {
    std::snprintf(why, sizeof why, "%s: a %s image, whose size is not known before it is decoded",
                  path, format);
  } else if (header == image_header::measured && (width > static_cast<uint32_t>(max_image_side) ||
                                                  height > static_cast<uint32_t>(max_image_side))) {
    std::snprintf(why, sizeof why, "%s: %ux%u pixels, larger than %dx%d", path, width, height,
                  max_image_side, max_image_side);
  }
  if (why[0] != 0) {
    SDL_RWclose(rw);
    SDL_SetError("%s", why);
    if (refused) *refused = true;
    return nullptr;
  }
  if (SDL_RWseek(rw, 0, RW_SEEK_SET) != 0) {
    SDL_RWclose(rw);
    SDL_SetError("%s: cannot be read again from its start", path);
    return nullptr;
  }
  return IMG_LoadTyped_RW(rw, 1, const_cast<char*>(type));
}
