#ifndef RALLOX_TESTS_SERVER_HARNESS_H
#define RALLOX_TESTS_SERVER_HARNESS_H

// A server in memory: the state record with a datagram buffer, an in-memory
// track ring and function map, its seam an endpoint of the simulated
// network (which serves queued datagrams and answers the announcement as
// the test says), every datagram it sends recorded, and its steps run on a
// clock of the harness.

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "server/server.h"
#include "tests/support/simnet.h"

#define BYTES(literal) std::string(literal, sizeof(literal) - 1)

struct datagram {
  std::string bytes;
  IPaddress address;
};

// 127.0.0.1 (or another host) and a port, in network byte order.
IPaddress address_of(uint16_t port, uint32_t host = 0x7f000001);

// Message bytes built with the protocol's builders.
std::string connect_bytes(const std::string& name, uint16_t color);
std::string disconnect_bytes();
std::string keys_bytes(int32_t first_tick, int32_t x, int32_t y, const std::string& keys);

struct memory_server {
  // A ring of the given track names; every track is the drag strip (start
  // 540, 50, heading 0). With map_paths, race_start loads those files and
  // the server is about to start its first race; otherwise `fun` is set to
  // an in-memory drag strip and the server is racing on it.
  explicit memory_server(std::vector<std::string> names = {"strip"},
                         std::vector<std::string> map_paths = {});
  ~memory_server();
  memory_server(const memory_server&) = delete;
  memory_server& operator=(const memory_server&) = delete;

  // Queue a datagram for the next receive.
  void queue(const std::string& bytes, const IPaddress& from);
  // Datagrams queued and not yet received.
  size_t waiting() { return net.waiting(address_of(3600)); }
  // Queue and handle at once, as step 2 of a tick would.
  void feed(const std::string& bytes, const IPaddress& from);
  // Connects a player from port 5000 + slot and returns its slot.
  int join(const std::string& name, uint16_t color, uint16_t port);
  // The server tick moves on by n and its clock by n ticks of 7 ms, as if
  // the server had ticked meanwhile.
  void pass_ticks(int32_t n);
  // One tick of the race under way, then the clock 7 ms on, as a step and
  // its pause; true when the race is over.
  bool tick();

  // One step of the server at the harness's clock, s.now_ms (which a test
  // may move on); the pause it asks for is recorded in `sleeps` (unless 0)
  // and the clock moved to its end. When that is the pause numbered
  // stop_at_sleep (from 1), the stop flag is raised in it.
  void step();
  // Steps through the race under way, or the one about to start, until the
  // next race is about to start or the server is over; the server's status.
  int run_race();
  // Steps until the server is over; its status.
  int run_cycle();

  std::string log();  // everything written to the log so far
  std::string errors();
  // Sent datagrams whose name is `name` ("" for all), then forget them all.
  std::vector<datagram> take_sent(const std::string& name = "");

  server_state s;
  // The network: the server is its endpoint at 127.0.0.1:3600; the
  // announcement's requests are in net.requests, answered with
  // net.request_answer (refused by default, as with no list).
  test_support::sim_network net;
  std::vector<datagram> sent;
  // The server's stop flag.
  volatile std::sig_atomic_t stop_flag = 0;
  size_t stop_at_sleep = 0;
  std::vector<uint32_t> sleeps;
  std::vector<track*> tracks;
  SDL_Surface* strip = nullptr;  // the in-memory map, when no map paths

 private:
  char* log_buffer = nullptr;
  size_t log_size = 0;
  char* errors_buffer = nullptr;
  size_t errors_size = 0;
};

// The car the server must hold after replaying `keys` from the drag strip's
// start, computed locally with the same physics.
car replay_from_start(const std::string& keys, SDL_Surface* fun);

#endif
