#ifndef RALLOX_TESTS_SUPPORT_SIMNET_H
#define RALLOX_TESTS_SUPPORT_SIMNET_H

// One simulated network for the tests that run the programs in memory: a
// virtual clock, endpoints at addresses (each a datagram seam), and seeded
// faults (loss, duplication, delay, jitter, hence reordering) on the
// datagrams the test chooses. A server and any number of players are
// stepped side by side on the one clock.
//
// The order of the steps: the server takes a step; then every player whose
// step falls due up to and including the server's next deadline takes it,
// at its own time, earliest first (ties to the player added first, and a
// player whose pause is 0 steps again at once); then the server again.
// Without a server, the clock moves to the earliest player step due, and
// every player due by then steps, in the same order.

#include <SDL_net.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "net/batched.h"
#include "net/datagram.h"

struct server_state;
struct player_state;

namespace test_support {

// 127.0.0.1 (or another host) and a port, in network byte order.
IPaddress ip_address(uint16_t port, uint32_t host = 0x7f000001);

// What the network does to a datagram, each by its own seeded draw.
struct link_faults {
  double loss = 0;         // chance that the datagram is lost
  double duplicate = 0;    // chance that it arrives twice
  uint32_t delay_ms = 0;   // every datagram takes this long
  uint32_t jitter_ms = 0;  // and up to this much more, drawn per copy: reordering
};

#ifdef __linux__
// The batched seam (net/batched.h) over another seam, an endpoint of the
// simulated network: the seam's own batching, order and flush, with the
// endpoint's receive and send in place of recvmmsg and sendmmsg, so that a
// field races through it as the programs do on Linux.
struct batched_over {
  batched_socket socket;
  datagram_io inner;
};
// Makes *b the batched seam over `inner` and returns it; with hold_sends
// (a server's), sends wait for the flush.
datagram_io batched_seam_over(batched_over* b, const datagram_io& inner, bool hold_sends);
#endif

class sim_network {
 public:
  explicit sim_network(uint32_t seed = 1);
  sim_network(const sim_network&) = delete;
  sim_network& operator=(const sim_network&) = delete;

  uint64_t now_ms() const { return now_ms_; }

  // The seam of the endpoint at `address` (made on first use): receive
  // serves, oldest arrival first, what has arrived there by now; send
  // passes through the faults to the endpoint at the address sent to, and
  // is lost when there is none. Its requests (the server's announcement)
  // are recorded in `requests` and answered with `request_answer`.
  datagram_io endpoint(const IPaddress& address);

  // Faults on the datagrams for which `which` holds (every datagram when
  // it is empty); the others arrive at once. No faults by default.
  void set_faults(const link_faults& faults,
                  std::function<bool(const uint8_t* data, size_t length)> which = {});

  // Datagrams under way to the endpoint at `address`, arrived or not.
  size_t waiting(const IPaddress& address);
  // While `refused`, every send from the endpoint at `address` fails (the
  // seam's send returns false) and nothing leaves it, as when its socket
  // refuses.
  void refuse_sends(const IPaddress& address, bool refused);
  // A datagram from any address, arriving delay_ms from now; no faults.
  void inject(const IPaddress& from, const IPaddress& to, const std::string& bytes,
              uint32_t delay_ms = 0);
  // Called with every datagram sent through an endpoint, before the faults.
  std::function<void(const IPaddress& from, const IPaddress& to, const uint8_t* data,
                     size_t length)>
      on_send;

  struct request {
    std::string host;
    uint16_t port;
    std::string bytes;
  };
  std::vector<request> requests;
  stream_result request_answer = stream_refused;

  // Called after each step of the server.
  std::function<void()> after_server_step;
  // When set, the time the server's next step comes at, from the time it
  // asked for (`due`) and now: a server that ticks slower than it means to,
  // as on a loaded machine.
  std::function<uint64_t(uint64_t now, uint64_t due)> server_due;

  // The stepped programs. The server's seam becomes the endpoint at
  // `address`; so does each player's (a player_state), whose first step is
  // due now. add_player_step takes any step that returns its pause, and
  // whether it is over.
  void add_server(server_state* s, const IPaddress& address);
  void add_player(player_state* p, const IPaddress& address);
  void add_player_step(std::function<uint32_t()> step, std::function<bool()> over);

  // Rounds of steps (see above), at least one, until `done` holds after
  // one, the server is over, or nothing is left to step.
  void run_until(const std::function<bool()>& done);
  // Rounds until the clock has reached now + ms.
  void run_for(uint64_t ms);
  // Rounds until the clock has reached `until`, no further: a server pause
  // that goes on past it is left under way.
  void run_to(uint64_t until);
  // Rounds until `done` holds just after a step of the server, before the
  // clock moves on to the time that step asked for: the first moment of a
  // pause.
  void run_until_step(const std::function<bool()>& done);
  // The clock moved on by ms, the player steps due by then run: for a
  // program that sleeps on the network's clock itself.
  void pass_time(uint64_t ms) { advance(now_ms_ + ms); }

 private:
  struct datagram {
    IPaddress from;
    std::vector<uint8_t> bytes;
  };
  // Datagrams under way to one endpoint, by arrival time and send order.
  using queue = std::map<std::pair<uint64_t, uint64_t>, datagram>;
  struct port {
    sim_network* net;
    IPaddress address;
    queue inbox;
    bool refusing = false;
  };
  struct stepper {
    std::function<uint32_t()> step;
    std::function<bool()> over;
    uint64_t due_ms;
  };

  static int port_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                          IPaddress* sender);
  static bool port_send(void* context, const uint8_t* data, size_t length, const IPaddress& to);
  static stream_result port_request(void* context, const char* host, uint16_t port,
                                    const char* data, size_t length, char* error,
                                    size_t error_size);
  port* find(const IPaddress& address);
  void send(const IPaddress& from, const uint8_t* data, size_t length, const IPaddress& to);
  // Runs the player steps due up to `until`, then sets the clock there.
  void advance(uint64_t until);
  bool round(uint64_t limit = UINT64_MAX);
  void step_server();

  std::mt19937 rng_;
  uint64_t now_ms_ = 0;
  uint64_t sent_ = 0;
  link_faults faults_;
  std::function<bool(const uint8_t*, size_t)> faulty_;
  std::vector<std::unique_ptr<port>> ports_;
  server_state* server_ = nullptr;
  uint64_t server_next_ms_ = 0;  // when the server's next step is due
  std::vector<stepper> players_;
};

}  // namespace test_support

#endif
