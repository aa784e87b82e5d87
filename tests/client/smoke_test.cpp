// The client in a real window: an X server of its own (Xvfb), a real race
// server on the game's data/, key presses from xdotool. A watcher that joins
// the same server reads the client's car from "positions": it stays on the
// start line until Up is held, then moves. A screenshot of the display shows
// the track; it is left in the build's artefacts folder as client-smoke.png.
// Escape, and then closing the window of a second client, each end the
// client with status 0 after it has told the server.
#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/sdl.h"
#include "protocol/protocol.h"
#include "tests/support/support.h"

namespace {

const std::string bin = RALLOX_BIN_DIR;
const std::string data_dir = std::string(RALLOX_SOURCE_DIR) + "/data";

// A player of its own that only watches: it sends keys of no key for the
// ticks the server has confirmed, and keeps the last entry of "positions".
class watcher {
 public:
  watcher() { connect(); }
  bool ok() const { return udp_.ok(); }

  // Reads what arrives for up to ms; keeps itself in the race meanwhile.
  void run(int ms) {
    const int64_t end = test_support::now_ms() + ms;
    while (test_support::now_ms() < end) {
      uint8_t buffer[packet_capacity];
      const int got = udp_.receive(buffer, sizeof buffer, 10);
      if (got > 0) take(buffer, static_cast<size_t>(got));
      if (joined_ && test_support::now_ms() >= next_keys_) send_keys();
    }
  }
  bool seen() const { return seen_; }
  int x() const { return x_; }
  int y() const { return y_; }

 private:
  void connect() {
    uint8_t buffer[64];
    const size_t n = build_connect(buffer, sizeof buffer, "watcher", 0);
    udp_.send_to(3600, buffer, n);
  }
  void take(const uint8_t* data, size_t size) {
    switch (recognise_message(data, size)) {
      case message_track: {
        track_message m;
        if (parse_track(data, size, &m)) {
          joined_ = true;
          tick_ = m.first_tick;
        }
        return;
      }
      case message_positions: {
        positions_message m;
        positions_entry e;
        if (!parse_positions(data, size, &m)) return;
        if (m.player_tick > tick_) tick_ = m.player_tick;
        if (read_positions_entry(&m, 0, &e)) {
          seen_ = true;
          x_ = e.x;
          y_ = e.y;
        }
        return;
      }
      case message_collision: {
        collision_message m;
        if (parse_collision(data, size, &m)) {
          tick_ = m.tick;
          car_x_ = truncate_coordinate(m.x);
          car_y_ = truncate_coordinate(m.y);
        }
        return;
      }
      default:
        return;
    }
  }
  void send_keys() {
    uint8_t buffer[64];
    const size_t n = build_keys(buffer, sizeof buffer, tick_, car_x_, car_y_, "AAA", 3);
    udp_.send_to(3600, buffer, n);
    next_keys_ = test_support::now_ms() + 20;
  }

  test_support::udp_endpoint udp_;
  bool joined_ = false;
  bool seen_ = false;
  uint32_t tick_ = 0;
  int32_t car_x_ = 0, car_y_ = 0;
  int x_ = 0, y_ = 0;
  int64_t next_keys_ = 0;
};

std::string read_text(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first line of a file, or of its lines that start with `prefix`.
std::string first_line_of(const std::string& path, const std::string& prefix = "") {
  std::istringstream lines(read_text(path));
  std::string line;
  while (std::getline(lines, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return line;
  return "";
}

// utime + stime of a running process, in seconds.
double cpu_seconds(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  long ticks = 0;
  // Fields from the third on: utime is 14, stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i)
    if (i >= 14) ticks += std::atol(field.c_str());
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

bool run_tool(const std::vector<std::string>& args, const std::string& display) {
  test_support::child_process tool;
  test_support::start_options options;
  options.env = {"DISPLAY=" + display};
  if (!tool.start(args[0], args, data_dir, options)) return false;
  return tool.wait_exit(10000) == 0;
}

// What the test can tell of a client that has not joined, and of the
// display it runs on.
std::string client_state_of(test_support::child_process& client, test_support::child_process& xvfb,
                            const std::string& display) {
  std::string state;
  const int status = client.wait_exit(0);
  if (status >= 0) {
    state += "client ended with status " + std::to_string(status) + "\n";
  } else {
    const std::string proc = "/proc/" + std::to_string(client.pid());
    state += "client running, " + first_line_of(proc + "/wchan") + " " +
             first_line_of(proc + "/status", "State:") + "\n" + read_text(proc + "/stack");
  }
  state += "client stdout: " + client.out() + "\nclient stderr: " + client.err() + "\n";
  xvfb.wait_for_output("not a line of Xvfb's", 0);
  state += std::string("Xvfb ") + (xvfb.wait_exit(0) < 0 ? "running" : "ENDED") + " on " + display +
           ", its stderr: " + xvfb.err() + "\n";
  test_support::child_process search;
  test_support::start_options options;
  options.env = {"DISPLAY=" + display};
  if (search.start("/usr/bin/xdotool", {"/usr/bin/xdotool", "search", "--name", "rallox"}, "/",
                   options)) {
    const int found = search.wait_exit(5000);
    state += "xdotool search --name rallox: status " + std::to_string(found) + ", " + search.out() +
             search.err() + "\n";
  }
  return state;
}

// Waits for the server's line of the client joining. The client's start
// (every sprite turned, every track picture loaded) takes seconds, many
// under the sanitizers on a loaded machine: the wait lasts as long as the
// client keeps working towards it, and ends when it exits, or when it has
// used no processor time for a while without joining.
bool wait_for_join(test_support::child_process& server, test_support::child_process& client,
                   test_support::child_process& xvfb, const std::string& line) {
  constexpr int64_t idle_limit_ms = 15000, overall_limit_ms = 90000;
  const int64_t start = test_support::now_ms();
  int64_t last_busy = start;
  double cpu = -1;
  while (test_support::now_ms() - start < overall_limit_ms) {
    if (server.wait_for_output(line, 100)) return true;
    // Their pipes read, so that neither can block on a full one.
    client.wait_for_output("not a line of the client's", 0);
    xvfb.wait_for_output("not a line of Xvfb's", 0);
    if (client.wait_exit(0) >= 0) return server.wait_for_output(line, 500);
    const double now_cpu = cpu_seconds(client.pid());
    if (now_cpu != cpu) {
      cpu = now_cpu;
      last_busy = test_support::now_ms();
    } else if (test_support::now_ms() - last_busy > idle_limit_ms) {
      return false;
    }
  }
  return false;
}

// Share of the sampled pixels below the head-up line where the screenshot
// shows the track picture.
double share_like_track(SDL_Surface* shot, SDL_Surface* track) {
  int same = 0, all = 0;
  for (int y = 40; y < track->h && y < shot->h; y += 16)
    for (int x = 8; x < track->w && x < shot->w; x += 16) {
      Uint8 r1, g1, b1, r2, g2, b2;
      SDL_GetRGB(getpixel(shot, x, y), shot->format, &r1, &g1, &b1);
      SDL_GetRGB(getpixel(track, x, y), track->format, &r2, &g2, &b2);
      ++all;
      same += std::abs(r1 - r2) <= 8 && std::abs(g1 - g2) <= 8 && std::abs(b1 - b2) <= 8;
    }
  return all ? static_cast<double>(same) / all : 0;
}

TEST(ClientSmoke, KeysFromXdotoolMoveTheCarOnTheServer) {
  // The display listens on its abstract socket alone, which belongs to the
  // test's network namespace: the socket file in /tmp/.X11-unix is shared
  // with every Xvfb of the machine, and one in another namespace that picks
  // the same display number replaces it, or removes it as it ends. Nor does
  // it reset when the first client leaves, while the second one starts.
  test_support::child_process xvfb;
  ASSERT_TRUE(xvfb.start("/usr/bin/Xvfb",
                         {"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24",
                          "-nolisten", "tcp", "-nolisten", "unix", "-noreset"},
                         "/"))
      << "Xvfb (tools/setup.sh installs it)";
  ASSERT_TRUE(xvfb.wait_for_output("\n", 10000)) << xvfb.err();
  const std::string display = ":" + xvfb.out().substr(0, xvfb.out().find('\n'));

  test_support::child_process server;
  ASSERT_TRUE(server.start(bin + "/server",
                           {bin + "/server", "smoke", "3", "1", "private", "nocol"}, data_dir));
  ASSERT_TRUE(server.wait_for_output("go\n", 5000)) << server.out() << server.err();

  test_support::child_process client;
  test_support::start_options options;
  options.env = {"DISPLAY=" + display};
  ASSERT_TRUE(client.start(bin + "/client", {bin + "/client", "127.0.0.1", "3600", "smoke"},
                           data_dir, options));
  ASSERT_TRUE(wait_for_join(server, client, xvfb, "(pseudo : smoke, color : "))
      << server.out() << client_state_of(client, xvfb, display);
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "search", "--sync", "--name", "rallox"}, display));
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "mousemove", "512", "384"}, display));

  watcher w;
  ASSERT_TRUE(w.ok());
  w.run(1500);
  ASSERT_TRUE(w.seen()) << "no car of the client in positions\n" << server.out();
  const int start_x = w.x(), start_y = w.y();
  w.run(500);
  EXPECT_EQ(w.x(), start_x) << "the car moves without a key";
  EXPECT_EQ(w.y(), start_y);

  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "keydown", "Up"}, display));
  w.run(1500);
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "keyup", "Up"}, display));
  const int dx = w.x() - start_x, dy = w.y() - start_y;
  EXPECT_GT(dx * dx + dy * dy, 50 * 50) << "moved only " << dx << ", " << dy;

  const std::string folder = RALLOX_ARTEFACT_DIR;
  mkdir(folder.c_str(), 0755);
  const std::string shot_path = folder + "/client-smoke.png";
  ASSERT_TRUE(run_tool({bin + "/x_screenshot", shot_path}, display));
  SDL_Surface* shot = IMG_Load(shot_path.c_str());
  SDL_Surface* track = IMG_Load((data_dir + "/tracks/first.png").c_str());
  ASSERT_NE(shot, nullptr);
  ASSERT_NE(track, nullptr);
  EXPECT_GT(share_like_track(shot, track), 0.9) << "see " << shot_path;
  SDL_FreeSurface(shot);
  SDL_FreeSurface(track);

  // Escape twice (the first one asks) leaves with status 0, and the server
  // hears "disconnect".
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "key", "Escape", "Escape"}, display));
  EXPECT_EQ(client.wait_exit(5000), 0) << client.err();
  EXPECT_TRUE(server.wait_for_output("client 0 disconnected", 3000)) << server.out();

  // So does closing the window.
  test_support::child_process again;
  ASSERT_TRUE(again.start(bin + "/client", {bin + "/client", "127.0.0.1", "3600", "closer"},
                          data_dir, options));
  ASSERT_TRUE(wait_for_join(server, again, xvfb, "(pseudo : closer, color : "))
      << server.out() << client_state_of(again, xvfb, display);
  ASSERT_TRUE(run_tool({"/usr/bin/xdotool", "search", "--sync", "--name", "rallox"}, display));
  ASSERT_TRUE(run_tool({bin + "/x_close", "rallox"}, display));
  EXPECT_EQ(again.wait_exit(5000), 0) << again.err();
  const size_t joined = server.out().find("(pseudo : closer");
  const int64_t give_up = test_support::now_ms() + 3000;
  while (server.out().find("disconnected", joined) == std::string::npos &&
         test_support::now_ms() < give_up)
    server.wait_for_output("not a line of the log", 100);
  EXPECT_NE(server.out().find("disconnected", joined), std::string::npos) << server.out();
  // The watcher's first keys carry no position: only its own unsync is fine.
  EXPECT_EQ(server.out().find("client 0 unsync"), std::string::npos) << server.out();
}

}  // namespace
