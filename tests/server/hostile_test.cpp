// Hostile senders against one honest player, in memory: the server, the
// player machine (as the bot and the client run it) and scripts that forge
// datagrams from addresses that are not theirs, over 5000 ticks. Each row
// says what the forger sent, what the server sent to the forged addresses,
// and whether the honest player got a slot and kept it.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "player/player.h"
#include "tests/server/harness.h"
#include "tests/support/memory_stream.h"
#include "tests/support/support.h"

namespace {

constexpr uint16_t player_port = 5000;
constexpr uint32_t forged_host = 0x0a000001;  // 10.0.0.1: addresses the forger does not hold

IPaddress forged(uint32_t n) {
  return address_of(static_cast<uint16_t>(1024 + n % 60000), forged_host + n / 60000);
}

bool full_throttle(void*, const track*, const car*, SDL_Surface*, int* keys) {
  *keys = KEY_ACCEL;
  return true;
}

// One server, one honest player on the server's host, and the forger.
class duel {
 public:
  // reply_delay_ms: how late the server's datagrams reach the player, so
  // that its first keys come 1 to 3 ticks after its join reply.
  explicit duel(uint32_t reply_delay_ms, uint32_t seed = 1)
      : delay_ms_(reply_delay_ms), rng_(seed) {
    m_.s.nb_laps = 1000000;  // one race, never ended
    m_.s.tick = 1000;        // a server that has run a while
    m_.s.join_spread = join_tick_spread;
    m_.s.random = random_source{draw, &rng_};
    strip_ = track{};
    strip_.name = name_;
    strip_.function_path = &map_path_[0];
    strip_.start_x = test_support::drag_strip::start_x;
    strip_.start_y = test_support::drag_strip::start_y;
    strip_.start_angle = test_support::drag_strip::start_angle;
    test_support::link_track_ring({&strip_});

    player_init(&p_);
    p_.io = datagram_io{player_receive, player_send, nullptr, this};
    p_.keys = key_source{full_throttle, nullptr, nullptr};
    p_.out = out_.stream;
    p_.err = err_.stream;
    packet_.data = packet_data_;
    packet_.maxlen = sizeof packet_data_;
    packet_.address = address_of(3600);
    p_.packet = &packet_;
    p_.server_known = true;
    p_.tracklist = &strip_;
  }
  ~duel() { player_close(&p_); }

  // The forger's datagrams for one tick, handled in that tick with the
  // player's among them at a random place.
  using script = std::function<void(int32_t tick, std::vector<datagram>* out)>;

  // Runs `ticks` server ticks; the player connects at tick `join_at`.
  void run(int ticks, int join_at, const script& forger) {
    for (int n = 0; n < ticks; ++n) {
      if (n == join_at) {
        player_connect(&p_, "honest", 3);
        player_due_ms_ = m_.s.now_ms;
      }
      if (n >= join_at) {
        while (p_.stage != player_over && player_due_ms_ <= m_.s.now_ms)
          player_due_ms_ += player_step(&p_);
      }
      std::vector<datagram> batch;
      forger(m_.s.tick, &batch);
      for (const datagram& d : batch) forged_in += d.bytes.size();
      if (!from_player_.empty()) {
        std::uniform_int_distribution<size_t> at(0, batch.size());
        batch.insert(batch.begin() + static_cast<long>(at(rng_)), from_player_.begin(),
                     from_player_.end());
        from_player_.clear();
      }
      for (const datagram& d : batch) m_.queue(d.bytes, d.address);
      ASSERT_FALSE(m_.tick());
      for (const datagram& d : m_.take_sent()) {
        if (d.address.host == address_of(player_port).host &&
            d.address.port == address_of(player_port).port) {
          to_player_.push_back({m_.s.now_ms + delay_ms_, d.bytes});
          corrections_of_player += d.bytes.compare(0, 10, "collision\0", 10) == 0;
        } else {
          forged_out += d.bytes.size();
        }
      }
      const int slot = lookup(&m_.s, address_of(player_port));
      if (slot >= 0 && first_slot_tick < 0) first_slot_tick = m_.s.tick;
      if (slot < 0 && first_slot_tick >= 0) ++ticks_without_slot;
    }
  }

  bool holds_slot() const { return lookup(&m_.s, address_of(player_port)) >= 0; }
  const player_state& player() const { return p_; }
  memory_server& server() { return m_; }
  std::string server_log() { return m_.log(); }

  size_t forged_in = 0, forged_out = 0;  // bytes
  int32_t first_slot_tick = -1;
  int ticks_without_slot = 0;  // after the first slot
  int corrections_of_player = 0;

 private:
  static int32_t draw(void* context) {
    return static_cast<int32_t>((*static_cast<std::mt19937*>(context))() >> 1);
  }
  struct delayed {
    uint64_t due_ms;
    std::string bytes;
  };
  static int player_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                            IPaddress* sender) {
    duel* d = static_cast<duel*>(context);
    if (d->to_player_.empty() || d->to_player_.front().due_ms > d->m_.s.now_ms) return 0;
    const std::string bytes = d->to_player_.front().bytes;
    d->to_player_.pop_front();
    *length = bytes.size() < capacity ? bytes.size() : capacity;
    std::memcpy(buffer, bytes.data(), *length);
    *sender = address_of(3600);
    return 1;
  }
  static bool player_send(void* context, const uint8_t* data, size_t length, const IPaddress&) {
    duel* d = static_cast<duel*>(context);
    d->from_player_.push_back(datagram{std::string(reinterpret_cast<const char*>(data), length),
                                       address_of(player_port)});
    return true;
  }

  memory_server m_;
  test_support::fixture_dir dir_{{{"strip"}}};
  std::string map_path_ = dir_.file("tracks/strip_function.png");
  char name_[6] = "strip";
  track strip_;
  player_state p_;
  UDPpacket packet_{};
  uint8_t packet_data_[packet_capacity] = {};
  test_support::memory_stream out_, err_;
  uint64_t player_due_ms_ = 0;
  uint32_t delay_ms_;
  std::mt19937 rng_;
  std::vector<datagram> from_player_;
  std::deque<delayed> to_player_;
};

// ---------------------------------------------------------------------------
// The forger's scripts.

// 32 forged connects at the start, then the same every 400 ticks (3 s): the
// slots are held without a key.
void connect_only(int32_t tick, std::vector<datagram>* out) {
  if (tick % 400 != 0) return;
  for (uint32_t i = 0; i < max_clients; ++i) out->push_back({connect_bytes("x", 0), forged(i)});
}

// The same with one "keys" right after each connect from the server tick
// of the connect, which the forger can learn from a "track" of its own; the
// car stays on the start line, so the position is right.
void connect_and_keys_once(int32_t tick, std::vector<datagram>* out) {
  if (tick % 400 == 0) connect_only(tick, out);
  if (tick % 400 == 1) {
    for (uint32_t i = 0; i < max_clients; ++i)
      out->push_back({keys_bytes(tick - 1, 540, 50, "A"), forged(i)});
  }
}

// A forger that guesses: every 400 ticks, for each of its 32 slots, one
// "keys" for every clock the answer may have given it (one of them right).
duel::script guessing_forger() {
  return [joined = std::vector<int32_t>(max_clients, -1), round = 0](
             int32_t tick, std::vector<datagram>* out) mutable {
    if (tick % 400 == 0) {
      connect_only(tick, out);
      if (joined[0] < 0) joined.assign(max_clients, tick);
    }
    if (tick % 400 != 1) return;
    for (uint32_t i = 0; i < max_clients; ++i) {
      for (int32_t back = 0; back < join_tick_spread; ++back)
        out->push_back({keys_bytes(joined[i] - back + round, 540, 50, "A"), forged(i)});
    }
    ++round;
  };
}

// 32 forged slots at the start, then a "keys" per slot out of sync every
// 400 ticks: each is corrected, and a correction used to renew the slot.
void connect_and_wrong_keys(int32_t tick, std::vector<datagram>* out) {
  if (tick == 0) connect_only(tick, out);
  if (tick % 400 == 1) {
    for (uint32_t i = 0; i < max_clients; ++i)
      out->push_back({keys_bytes(tick - 1, 999, 999, "IIII"), forged(i)});
  }
}

duel::script spray(int per_tick) {
  return [per_tick, next = uint32_t{100}](int32_t, std::vector<datagram>* out) mutable {
    for (int k = 0; k < per_tick; ++k) out->push_back({connect_bytes("spray", 0), forged(next++)});
  };
}

// A sweep of forged "disconnect" over the ports of the player's host, every
// 1000 ticks from tick 1000, 1024 ports a tick.
void disconnect_sweep(int32_t tick, std::vector<datagram>* out) {
  if (tick < 1000 || tick % 1000 > 4) return;
  const int from = 4000 + (tick % 1000) * 1024;
  for (int port = from; port < from + 1024 && port < 8000; ++port)
    out->push_back({disconnect_bytes(), address_of(static_cast<uint16_t>(port))});
}

struct hostile_case {
  const char* label;
  duel::script forger;
  uint32_t reply_delay_ms;  // 0, 7, 14: first keys 1, 2, 3 ticks after the reply
  bool keeps;               // the player gets a slot and holds it to the end
  double max_ratio;         // bytes sent to forged addresses per byte forged, at most
};

class HostileScripts : public ::testing::TestWithParam<hostile_case> {};

TEST_P(HostileScripts, TheHonestPlayerGetsAndKeepsASlot) {
  const hostile_case& k = GetParam();
  duel d(k.reply_delay_ms);
  d.run(5000, 50, k.forger);
  const double ratio = d.forged_in > 0 ? static_cast<double>(d.forged_out) / d.forged_in : 0;
  std::printf(
      "%s: %zu bytes forged, %zu bytes to forged addresses (x%.3f); player's slot from "
      "tick %d, %d ticks without it, %s at the end\n",
      k.label, d.forged_in, d.forged_out, ratio, d.first_slot_tick, d.ticks_without_slot,
      d.holds_slot() ? "held" : "not held");
  EXPECT_LE(ratio, k.max_ratio);
  if (k.keeps) {
    EXPECT_NE(d.player().stage, player_over);
    EXPECT_EQ(d.corrections_of_player, 0);
    EXPECT_GE(d.first_slot_tick, 0);
    EXPECT_TRUE(d.holds_slot());
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, HostileScripts,
    ::testing::Values(
        hostile_case{"connect_only", connect_only, 0, true, 2.5},
        // One slot in join_tick_spread is answered at the server tick: its
        // forged keys are in sync, and it gets "positions" for 500 ticks.
        hostile_case{"connect_and_keys_once", connect_and_keys_once, 0, true, 500},
        // Every clock guessed, at join_tick_spread times the cost: what
        // remains (README).
        hostile_case{"connect_and_every_clock_guessed", guessing_forger(), 0, true, 50},
        hostile_case{"connect_and_wrong_keys", connect_and_wrong_keys, 0, true, 2.5},
        hostile_case{"spray_8_keys_1_tick_late", spray(8), 0, true, 2.5},
        hostile_case{"spray_16_keys_2_ticks_late", spray(16), 7, true, 2.5},
        hostile_case{"spray_32_keys_3_ticks_late", spray(32), 14, true, 2.5},
        hostile_case{"spray_64_keys_3_ticks_late", spray(64), 14, false, 2.5},
        hostile_case{"spray_96_keys_3_ticks_late", spray(96), 14, false, 2.5},
        hostile_case{"spray_128_keys_3_ticks_late", spray(128), 14, false, 2.5},
        hostile_case{"disconnect_sweep", disconnect_sweep, 0, true, 1.0}),
    [](const ::testing::TestParamInfo<hostile_case>& i) { return std::string(i.param.label); });
// clang-format on

}  // namespace
