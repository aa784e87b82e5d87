#ifndef RALLOX_TESTS_SUPPORT_SUPPORT_H
#define RALLOX_TESTS_SUPPORT_SUPPORT_H

// Test helpers shared by the subsystems' tests. Nothing here is used by the
// programs themselves.

#include <SDL.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/tracklist.h"

namespace test_support {

// ---------------------------------------------------------------------------
// Images.

// A 32-bit software surface (red 0xff, green 0xff00, blue 0xff0000, alpha
// 0xff000000), all pixels 0. The caller frees it with SDL_FreeSurface.
SDL_Surface* make_surface(int width, int height);
// Fills the rectangle [x, x + w) x [y, y + h), clipped to the surface, with
// an opaque colour in the surface's own format.
void fill_rect(SDL_Surface* surface, int x, int y, int w, int h, uint8_t r, uint8_t g, uint8_t b);
// Writes the surface as an 8-bit RGBA PNG (pixels read with SDL_GetRGBA, so
// any surface format works). False on any failure.
bool write_png(SDL_Surface* surface, const std::string& path);
// The first bytes of an image of `format` ("PNG", "BMP", "GIF", "JPEG",
// "PNM", "PCX", "TGA" or "TIFF") declaring width x height pixels, with no
// pixel data after them: a decoder that trusts the header makes its whole
// surface before it finds the data missing.
std::string image_header_bytes(const std::string& format, uint32_t width, uint32_t height);

// The drag strip: a straight track that a car laps in about 250 ticks at
// full throttle. The car starts near the right end heading angle 0 (toward
// smaller x) and crosses sector stripes 1..31 (red k * 8, 12 pixels wide
// each) going left, then a stripe of red 3 (sector 0) that completes the lap.
// The strip, rows 20..79, has full grip (green 255) and full steering (blue
// 0); everything above and below is wall (green 0). Right of stripe 1 and
// left of the finish stripe the strip is red 0.
struct drag_strip {
  static constexpr int width = 560;
  static constexpr int height = 100;
  static constexpr int start_x = 540;
  static constexpr int start_y = 50;
  static constexpr int start_angle = 0;
  static constexpr int stripe_width = 12;
  static constexpr int strip_top = 20;
  static constexpr int strip_bottom = 80;  // exclusive
  // Sector k (1..31) covers x in [sector_right(k) - stripe_width, sector_right(k)).
  static constexpr int sector_right(int k) { return 520 - (k - 1) * stripe_width; }
  // The finish stripe (red 3) covers x in [finish_left, finish_left + stripe_width).
  static constexpr int finish_left = 520 - 32 * stripe_width;
};
SDL_Surface* make_drag_strip_map();

// Links tracks into a ring in the given order: each one's next is the one
// after it, the last one's next the first.
void link_track_ring(const std::vector<track*>& tracks);

// Tracks of a test's own, started at (500, 400) heading 90: the names and
// the function map paths they point to live as long as this.
class owned_tracks {
 public:
  void make(track* t, const char* name, const std::string& function_path);

 private:
  std::vector<std::unique_ptr<std::string>> texts_;
};

// ---------------------------------------------------------------------------
// Fixture working directory: tracks/list.txt, one picture and one function
// map per track, and sprites/carA.png (a 30 x 30 car, opaque in its middle,
// pixels 0 around it).

struct fixture_track {
  std::string name;
  SDL_Surface* function_map = nullptr;  // borrowed; nullptr: the drag strip
  int start_x = drag_strip::start_x;
  int start_y = drag_strip::start_y;
  int start_angle = drag_strip::start_angle;
  bool write_function_map = true;  // false leaves the map file out
};

class fixture_dir {
 public:
  // Creates a fresh directory under $TMPDIR (or /tmp) holding the tracks in
  // list order. Aborts the test program if anything cannot be written.
  explicit fixture_dir(const std::vector<fixture_track>& tracks);
  // An empty fresh directory (no tracks/, no sprites/).
  fixture_dir();
  ~fixture_dir();
  fixture_dir(const fixture_dir&) = delete;
  fixture_dir& operator=(const fixture_dir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }
  // Writes text to a file under the directory, creating its parent folders.
  void write_file(const std::string& relative, const std::string& text) const;

 private:
  std::string path_;
};

// The line that follows a track list failure, naming the list's whole path
// under folder (the program's working directory) and what is wrong with it.
std::string track_list_line(const std::string& folder, const std::string& what);

// The ten lines of one tracks/list.txt entry (separator included).
std::string list_entry(const std::string& name, int start_x, int start_y, int start_angle);

// ---------------------------------------------------------------------------
// Child processes with standard output and standard error captured.

struct start_options {
  // "NAME=value" entries set in the child's environment over the test's own.
  std::vector<std::string> env;
  // Standard error on a pseudo-terminal (200 columns) instead of a pipe; the
  // terminal turns each "\n" written there into "\r\n".
  bool stderr_on_terminal = false;
};

class child_process {
 public:
  child_process() = default;
  ~child_process();  // kills and reaps the child if it still runs
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  // Starts program with the given arguments (argv[0] is the program path) in
  // the working directory cwd; standard input is /dev/null. False when the
  // process cannot be started.
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd);
  bool start(const std::string& program, const std::vector<std::string>& args,
             const std::string& cwd, const start_options& options);

  // Collects output until `needle` appears in standard output (or standard
  // error with from_stderr), the streams close, or timeout_ms passes. True
  // when the text was seen.
  bool wait_for_output(const std::string& needle, int timeout_ms, bool from_stderr = false);
  // Collects output until the child exits or timeout_ms passes. Returns the
  // exit status, 128 + signal number for a child ended by a signal, or -1 on
  // timeout (the child keeps running).
  int wait_exit(int timeout_ms);
  // SIGKILL and reap, if still running; what it wrote stays in out()/err().
  void kill();

  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  pid_t pid() const { return pid_; }  // -1 once the child has been reaped
  // Sends a signal to the child while it runs; false (and nothing sent)
  // once it has been reaped. Never kill(pid()) directly: kill(-1, ...)
  // signals every process the caller may signal.
  bool signal(int signal_number);

 private:
  void pump(int timeout_ms);
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  int status_ = -1;
  std::string out_;
  std::string err_;
};

// ---------------------------------------------------------------------------
// A UDP socket bound to 127.0.0.1 on the given port (0: any free port).

class udp_endpoint {
 public:
  explicit udp_endpoint(uint16_t port = 0);
  ~udp_endpoint();
  udp_endpoint(const udp_endpoint&) = delete;
  udp_endpoint& operator=(const udp_endpoint&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }  // host byte order
  // Sends one datagram to 127.0.0.1:port.
  bool send_to(uint16_t port, const void* data, size_t size);
  // Waits up to timeout_ms for one datagram; returns its size (cut to
  // capacity) or -1 when none came. *from_port gets the sender's port.
  int receive(void* data, size_t capacity, int timeout_ms, uint16_t* from_port = nullptr);
  // A receive queue of about `bytes` (the kernel's least at the smallest):
  // a player that does not read soon has a full socket.
  bool set_receive_buffer(int bytes);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// ---------------------------------------------------------------------------
// TCP on 127.0.0.1, for the public list and its announcements.

class tcp_listener {
 public:
  explicit tcp_listener(uint16_t port);  // 0: any free port
  ~tcp_listener();
  tcp_listener(const tcp_listener&) = delete;
  tcp_listener& operator=(const tcp_listener&) = delete;

  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }  // host byte order
  // The next connection's socket (the caller closes it), or -1 when none
  // came within timeout_ms.
  int accept_one(int timeout_ms);

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A connected socket to 127.0.0.1:port, or -1. With source_host (host byte
// order, another loopback address such as 0x7f000002) the connection comes
// from that address.
int tcp_connect(uint16_t port, uint32_t source_host = 0);
bool send_all(int fd, const std::string& bytes);
// Everything the peer sends until it closes or timeout_ms passes.
std::string read_until_close(int fd, int timeout_ms);

// Milliseconds from a monotonic clock.
int64_t now_ms();

}  // namespace test_support

#endif
