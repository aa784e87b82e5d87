#ifndef RALLOX_TESTS_PLAYER_PLAYER_NET_H
#define RALLOX_TESTS_PLAYER_PLAYER_NET_H

// One player on the simulated network, the test in the server's place: the
// player's seam is the endpoint at 127.0.0.1:5000, the test speaks from the
// server's address (127.0.0.1:3600) or a stranger's (127.0.0.1:3601) and
// reads every datagram the player sends. The steps run as a program's main
// runs them, on the network's clock, each pause recorded and then handed to
// a hook of the test (what arrives for the next step).

#include <SDL_net.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "player/player.h"
#include "protocol/protocol.h"
#include "tests/support/simnet.h"

namespace test_support {

using bytes = std::vector<uint8_t>;

struct player_net {
  sim_network net;
  const IPaddress server = ip_address(3600);
  const IPaddress self = ip_address(5000);
  const IPaddress stranger = ip_address(3601);
  // Every datagram the player sent, in order (all to the server).
  std::vector<bytes> sent;
  // The pause after each step, as main would sleep it.
  std::vector<uint32_t> pauses;
  // Runs after each recorded pause.
  std::function<void()> after_pause;
  // When it holds after a step, main sleeps no more and stops (a bot asked
  // to stop); by default, once the player is over.
  std::function<bool()> stopping;
  player_state* p = nullptr;
  uint8_t packet_data[packet_capacity] = {};
  UDPpacket packet{};

  // The player's seam, its datagram buffer (addressed to the server) and a
  // known server.
  void attach(player_state* player) {
    p = player;
    p->io = net.endpoint(self);
    packet.data = packet_data;
    packet.maxlen = static_cast<int>(sizeof packet_data);
    packet.address = server;
    p->packet = &packet;
    p->server_known = true;
    net.on_send = [this](const IPaddress& from, const IPaddress& to, const uint8_t* data,
                         size_t length) {
      if (from.host != self.host || from.port != self.port) return;
      EXPECT_EQ(to.host, server.host);
      EXPECT_EQ(to.port, server.port);
      sent.emplace_back(data, data + length);
    };
  }

  // A datagram for the player, from the server unless said otherwise,
  // there for its next receive.
  void deliver(const bytes& d) { deliver(d, server); }
  void deliver(const bytes& d, const IPaddress& from) {
    net.inject(from, self, std::string(d.begin(), d.end()));
  }
  // Datagrams waiting for the player.
  size_t waiting() { return net.waiting(self); }
  // Drops what waits for the player.
  void drop_waiting() {
    const datagram_io io = net.endpoint(self);
    uint8_t buffer[packet_capacity];
    size_t length;
    IPaddress from;
    while (io.receive(io.context, buffer, sizeof buffer, &length, &from) == 1) {
    }
  }
  // While refused, the player's sends fail.
  void refuse_sends(bool refused) { net.refuse_sends(self, refused); }

  bool stopped() const { return stopping ? stopping() : p->stage == player_over; }
  // One step and its pause, recorded unless the player stops.
  uint32_t step() {
    const uint32_t pause = player_step(p);
    if (!stopped()) {
      pauses.push_back(pause);
      if (after_pause) after_pause();
    }
    return pause;
  }
  // Steps on the network's clock until the player stops.
  void run() {
    net.add_player_step([this] { return step(); }, [this] { return stopped(); });
    net.run_until([] { return false; });
  }

  // The last "keys" sent.
  keys_message last_keys() const {
    keys_message k{};
    EXPECT_FALSE(sent.empty());
    if (!sent.empty()) {
      EXPECT_TRUE(parse_keys(sent.back().data(), sent.back().size(), &k));
    }
    return k;
  }
  // The name of the message in the datagram buffer.
  std::string packet_name() const {
    return std::string(
        reinterpret_cast<const char*>(packet.data),
        strnlen(reinterpret_cast<const char*>(packet.data), static_cast<size_t>(packet.len)));
  }
};

// Datagrams the server would send.
inline bytes track_datagram(const char* name, uint8_t start, uint32_t tick,
                            uint32_t network_speed) {
  bytes b(packet_capacity);
  b.resize(build_track(b.data(), b.size(), start, name, tick, network_speed));
  return b;
}

inline bytes positions_datagram(uint32_t server_tick, uint32_t confirmed) {
  bytes b(packet_capacity);
  writer w = begin_positions(b.data(), b.size(), server_tick);
  b.resize(end_positions(&w, confirmed));
  return b;
}

inline bytes collision_datagram(uint32_t tick, uint32_t x, uint32_t y, uint32_t speed,
                                uint32_t angle) {
  bytes b(packet_capacity);
  b.resize(build_collision_values(b.data(), b.size(), tick, x, y, speed, angle));
  return b;
}

inline bytes finish_datagram() {
  bytes b(packet_capacity);
  writer w = begin_finish(b.data(), b.size());
  append_finish_entry(&w, "someone", 64, 3);
  b.resize(end_finish(&w, 1));
  return b;
}

inline bytes text_datagram(const char* text, size_t size) {
  return bytes(reinterpret_cast<const uint8_t*>(text),
               reinterpret_cast<const uint8_t*>(text) + size);
}

}  // namespace test_support

#endif
