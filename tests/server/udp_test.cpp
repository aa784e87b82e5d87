// The server program on its real UDP port 3600: a second server on the same
// port, a ring without a loadable map, one whole race driven by a scripted
// client over loopback, and the orderly stop on a signal. These tests hold
// the udp3600 lock.

#include <SDL_image.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "core/car.h"
#include "protocol/protocol.h"
#include "tests/support/support.h"

using test_support::child_process;
using test_support::drag_strip;
using test_support::fixture_dir;
using test_support::fixture_track;
using test_support::now_ms;
using test_support::udp_endpoint;

namespace {

const std::string server_path = std::string(RALLOX_BIN_DIR) + "/server";
constexpr uint16_t server_port = 3600;
const std::string settings_lines =
    "server_name : udp test\nnb_laps : 1\nnetwork_speed : 1\npublic : 0\ncol : 0\n";

bool start_server(child_process& p, const fixture_dir& dir) {
  return p.start(server_path, {server_path, "udp test", "1", "1", "private", "nocol"}, dir.path());
}

TEST(ServerUdp, SecondServerOnThePortEndsWithStatus2) {
  fixture_dir dir({{"strip"}});
  child_process first;
  ASSERT_TRUE(start_server(first, dir));
  ASSERT_TRUE(first.wait_for_output("go\n", 10000)) << first.out() << first.err();

  child_process second;
  ASSERT_TRUE(start_server(second, dir));
  EXPECT_EQ(second.wait_exit(10000), 2);
  EXPECT_EQ(second.out(), settings_lines);
  EXPECT_EQ(second.err().rfind("SDLNet_UDP_Open: ", 0), 0u) << second.err();
  EXPECT_EQ(second.err().back(), '\n');

  EXPECT_EQ(first.wait_exit(0), -1);  // still running
  first.kill();
}

TEST(ServerUdp, NoLoadableMapEndsWithStatus1) {
  fixture_track a{"gone"}, b{"lost"};
  a.write_function_map = b.write_function_map = false;
  fixture_dir dir({a, b});
  child_process p;
  ASSERT_TRUE(start_server(p, dir));
  EXPECT_EQ(p.wait_exit(10000), 1);
  // The list's last entry is raced first.
  EXPECT_EQ(p.out(), settings_lines + "loading track \"lost\"\nloading track \"gone\"\n");
  EXPECT_EQ(p.err().rfind("IMG_Load: ", 0), 0u) << p.err();
  EXPECT_NE(p.err().find("no track of the track list could be loaded\n"), std::string::npos);
}

// A scripted player: joins, drives the drag strip at full throttle while it
// predicts its car with the project's own physics, sends its unconfirmed keys
// every tick as a bot would, and expects no correction and a "finish".
TEST(ServerUdp, ScriptedPlayerDrivesALapAndIsRanked) {
  fixture_dir dir({{"strip"}});
  SDL_Surface* fun = IMG_Load(dir.file("tracks/strip_function.png").c_str());
  ASSERT_NE(fun, nullptr);

  child_process server;
  ASSERT_TRUE(start_server(server, dir));
  ASSERT_TRUE(server.wait_for_output("go\n", 10000)) << server.out() << server.err();

  udp_endpoint player;
  ASSERT_TRUE(player.ok());
  uint8_t buf[packet_capacity];
  size_t n = build_connect(buf, sizeof buf, "tester", 3);
  ASSERT_TRUE(player.send_to(server_port, buf, n));

  int got = player.receive(buf, sizeof buf, 5000);
  ASSERT_GT(got, 0);
  track_message track;
  ASSERT_TRUE(parse_track(buf, static_cast<size_t>(got), &track));
  EXPECT_EQ(track.start, 0);
  EXPECT_EQ(std::string(track.name, track.name_length), "strip");
  EXPECT_EQ(track.network_speed, 1u);

  car c{};
  c.x = c.old_x = drag_strip::start_x;
  c.y = c.old_y = drag_strip::start_y;
  c.w = c.h = car_size;
  c.angle = start_angle_radians(drag_strip::start_angle);
  uint32_t confirmed = track.first_tick;
  std::string unconfirmed;
  int positions = 0;
  std::vector<std::string> finish_texts;
  uint16_t finish_color = 0;
  bool corrected = false;
  uint32_t finish_tick = 0;

  const int64_t deadline = now_ms() + 20000;
  while (finish_texts.empty() && !corrected && now_ms() < deadline) {
    // Everything the server sent meanwhile.
    while ((got = player.receive(buf, sizeof buf, 0)) > 0) {
      const size_t size = static_cast<size_t>(got);
      positions_message p;
      finish_message f;
      if (parse_positions(buf, size, &p)) {
        ++positions;
        EXPECT_EQ(p.count, 0);
        const uint32_t done = p.player_tick - confirmed;
        if (done <= unconfirmed.size()) {
          unconfirmed.erase(0, done);
          confirmed = p.player_tick;
        }
        finish_tick = p.server_tick;
      } else if (parse_finish(buf, size, &f)) {
        finish_entry e;
        while (next_finish_entry(&f, &e)) {
          finish_texts.emplace_back(e.text, e.text_length);
          finish_color = e.color;
        }
        if (f.count == 0) finish_texts.push_back("(none)");
      } else if (recognise_message(buf, size) == message_collision) {
        corrected = true;
      } else {
        ADD_FAILURE() << "unexpected datagram " << message_kind_name(recognise_message(buf, size));
      }
    }
    if (!finish_texts.empty() || corrected) break;
    // One more tick of full throttle once the lap is not yet done locally.
    if (c.laps == 0) {
      move_car(&c, KEY_ACCEL, fun);
      unconfirmed += key_character(KEY_ACCEL);
    }
    n = build_keys(buf, sizeof buf, confirmed, truncate_coordinate(c.x), truncate_coordinate(c.y),
                   unconfirmed.data(), unconfirmed.size());
    ASSERT_GT(n, 0u);
    ASSERT_TRUE(player.send_to(server_port, buf, n));
    usleep(7000);
  }
  EXPECT_FALSE(corrected) << server.out();
  EXPECT_GT(positions, 20);
  EXPECT_EQ(finish_texts, (std::vector<std::string>{"tester : 32"}));
  EXPECT_EQ(finish_color, 3);

  // After the 5 s pause the next race (the same track: a ring of one) starts
  // at the tick the last one ended at.
  got = player.receive(buf, sizeof buf, 8000);
  ASSERT_GT(got, 0);
  ASSERT_TRUE(parse_track(buf, static_cast<size_t>(got), &track));
  EXPECT_EQ(track.start, 1);
  EXPECT_EQ(std::string(track.name, track.name_length), "strip");
  EXPECT_EQ(track.first_tick, finish_tick);

  n = build_disconnect(buf, sizeof buf);
  player.send_to(server_port, buf, n);
  server.kill();

  const std::string log = server.out();
  EXPECT_EQ(log.rfind(settings_lines + "loading track \"strip\"\ngo\nclient 0 connected at ", 0),
            0u)
      << log;
  EXPECT_NE(
      log.find(" : 127.0.0.1:" + std::to_string(player.port()) + " (pseudo : tester, color : 3)\n"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("client 0 : 1 laps\ntop 1 : tester - 32\nloading track \"strip\"\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("unsync"), std::string::npos) << log;
  EXPECT_EQ(server.err(), "");
  SDL_FreeSurface(fun);
}

TEST(ServerUdp, SigintOrSigtermTellsThePlayerAndEndsWithStatus0) {
  for (const int signal_number : {SIGINT, SIGTERM}) {
    fixture_dir dir({{"strip"}});
    child_process server;
    ASSERT_TRUE(start_server(server, dir));
    ASSERT_TRUE(server.wait_for_output("go\n", 10000)) << server.out() << server.err();

    udp_endpoint player;
    ASSERT_TRUE(player.ok());
    uint8_t buf[packet_capacity];
    const size_t n = build_connect(buf, sizeof buf, "stays", 2);
    ASSERT_TRUE(player.send_to(server_port, buf, n));
    int got = player.receive(buf, sizeof buf, 5000);
    ASSERT_GT(got, 0);
    ASSERT_EQ(recognise_message(buf, static_cast<size_t>(got)), message_track);
    ASSERT_TRUE(server.wait_for_output("(pseudo : stays, color : 2)\n", 5000)) << server.out();

    ASSERT_TRUE(server.signal(signal_number));
    got = player.receive(buf, sizeof buf, 5000);
    ASSERT_EQ(got, 13) << "signal " << signal_number;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 13), std::string("disconnected\0", 13));
    EXPECT_EQ(server.wait_exit(5000), 0) << "signal " << signal_number;
    EXPECT_NE(server.out().find("\nstopped at "), std::string::npos) << server.out();
    EXPECT_EQ(server.out().back(), '\n');
    EXPECT_EQ(server.err(), "");
  }
}

TEST(ServerUdp, ASecondSignalEndsItAtOnce) {
  fixture_dir dir({{"strip"}});
  child_process server;
  ASSERT_TRUE(start_server(server, dir));
  ASSERT_TRUE(server.wait_for_output("go\n", 10000)) << server.out() << server.err();
  // Both signals reach the stopped process and are handled together when
  // it goes on: the first asks for the stop, the second ends it.
  ASSERT_TRUE(server.signal(SIGSTOP));
  usleep(100000);
  ASSERT_TRUE(server.signal(SIGINT));
  ASSERT_TRUE(server.signal(SIGTERM));
  ASSERT_TRUE(server.signal(SIGCONT));
  const int status = server.wait_exit(5000);
  EXPECT_TRUE(status == 128 + SIGINT || status == 128 + SIGTERM) << status;
}

}  // namespace
