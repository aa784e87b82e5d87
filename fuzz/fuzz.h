#ifndef RALLOX_FUZZ_FUZZ_H
#define RALLOX_FUZZ_FUZZ_H

// What the fuzz targets share: a check that aborts with its reason (so that
// libFuzzer records the input and the replay test fails), a cursor that cuts
// one fuzz input into a stream of datagrams, and a small open-ground map.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/tracklist.h"

struct SDL_Surface;

#define FUZZ_CHECK(condition)                                                            \
  do {                                                                                   \
    if (!(condition)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      std::abort();                                                                      \
    }                                                                                    \
  } while (0)

// A fuzz input read as records: one control byte, a big-endian u16 length
// (cut to the bytes left and to the 1024-byte datagram buffer), then the
// datagram's bytes. The control byte says who sends it and what happens
// around it; each target gives its bits their meaning.
struct datagram_record {
  uint8_t control;
  const uint8_t* data;
  size_t size;
};

struct record_cursor {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

record_cursor make_record_cursor(const uint8_t* data, size_t size);
// False once the input is used up.
bool next_record(record_cursor* c, datagram_record* out);

// A function map of open ground (full grip, full steering, sector 0) with a
// wall border, written once as a BMP under the temporary folder so that the
// programs' own IMG_Load reads it quickly at every race start. Returns its
// path.
const char* open_ground_map_path();

// Two tracks named first and second on that map, linked into a ring, their
// start points at (150, 100) and (150, 100 + second_start_dy).
void link_open_ground_pair(track (&tracks)[2], char* first, char* second, int second_start_dy);

// The test-one-input entry point each target defines, and the optional
// initialiser.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

#endif
