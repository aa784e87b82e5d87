#ifndef RALLOX_TESTS_SUPPORT_MEMORY_STREAM_H
#define RALLOX_TESTS_SUPPORT_MEMORY_STREAM_H

// A FILE* whose output lands in memory, for code that writes to a stream
// held in its state.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

struct memory_stream {
  char* data = nullptr;
  size_t size = 0;
  FILE* stream = open_memstream(&data, &size);

  memory_stream() = default;
  memory_stream(const memory_stream&) = delete;
  memory_stream& operator=(const memory_stream&) = delete;
  ~memory_stream() {
    if (stream) std::fclose(stream);
    std::free(data);
  }
  // Everything written so far.
  std::string text() {
    std::fflush(stream);
    return std::string(data, size);
  }
  // Everything written since the last take, which starts the stream again.
  std::string take() {
    std::string written = text();
    std::rewind(stream);
    std::fflush(stream);
    size = 0;
    return written;
  }
};

}  // namespace test_support

#endif
