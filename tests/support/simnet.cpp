#include "tests/support/simnet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "player/player.h"
#include "server/server.h"

namespace test_support {

IPaddress ip_address(uint16_t port, uint32_t host) {
  IPaddress a;
  SDLNet_Write32(host, &a.host);
  SDLNet_Write16(port, &a.port);
  return a;
}

sim_network::sim_network(uint32_t seed) : rng_(seed) {}

sim_network::port* sim_network::find(const IPaddress& address) {
  for (const std::unique_ptr<port>& p : ports_)
    if (same_address(p->address, address)) return p.get();
  return nullptr;
}

datagram_io sim_network::endpoint(const IPaddress& address) {
  port* p = find(address);
  if (!p) {
    ports_.push_back(std::make_unique<port>(port{this, address, {}}));
    p = ports_.back().get();
  }
  return datagram_io{port_receive, port_send, port_request, p};
}

void sim_network::set_faults(const link_faults& faults,
                             std::function<bool(const uint8_t*, size_t)> which) {
  faults_ = faults;
  faulty_ = std::move(which);
}

size_t sim_network::waiting(const IPaddress& address) {
  const port* p = find(address);
  return p ? p->inbox.size() : 0;
}

void sim_network::refuse_sends(const IPaddress& address, bool refused) {
  static_cast<port*>(endpoint(address).context)->refusing = refused;
}

void sim_network::inject(const IPaddress& from, const IPaddress& to, const std::string& bytes,
                         uint32_t delay_ms) {
  port* p = find(to);
  if (!p) p = static_cast<port*>(endpoint(to).context);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
  p->inbox.emplace(std::make_pair(now_ms_ + delay_ms, ++sent_),
                   datagram{from, std::vector<uint8_t>(data, data + bytes.size())});
}

int sim_network::port_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                              IPaddress* sender) {
  port* p = static_cast<port*>(context);
  queue& q = p->inbox;
  if (q.empty() || q.begin()->first.first > p->net->now_ms_) return 0;
  const datagram& d = q.begin()->second;
  const size_t n = d.bytes.size() < capacity ? d.bytes.size() : capacity;
  if (n > 0) std::memcpy(buffer, d.bytes.data(), n);
  *length = n;
  *sender = d.from;
  q.erase(q.begin());
  return 1;
}

bool sim_network::port_send(void* context, const uint8_t* data, size_t length,
                            const IPaddress& to) {
  port* p = static_cast<port*>(context);
  if (p->refusing) return false;
  p->net->send(p->address, data, length, to);
  return true;
}

stream_result sim_network::port_request(void* context, const char* host, uint16_t port_number,
                                        const char* data, size_t length, char* error,
                                        size_t error_size) {
  sim_network* net = static_cast<port*>(context)->net;
  net->requests.push_back(request{host, port_number, std::string(data, length)});
  if (net->request_answer != stream_sent) std::snprintf(error, error_size, "in memory");
  return net->request_answer;
}

void sim_network::send(const IPaddress& from, const uint8_t* data, size_t length,
                       const IPaddress& to) {
  if (on_send) on_send(from, to, data, length);
  port* p = find(to);
  if (!p) return;
  const bool faulty = !faulty_ || faulty_(data, length);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  int copies = 1;
  if (faulty && chance(rng_) < faults_.loss) copies = 0;
  if (faulty && copies == 1 && chance(rng_) < faults_.duplicate) copies = 2;
  for (int k = 0; k < copies; ++k) {
    uint64_t delay = 0;
    if (faulty) {
      delay = faults_.delay_ms;
      if (faults_.jitter_ms > 0)
        delay += std::uniform_int_distribution<uint32_t>(0, faults_.jitter_ms)(rng_);
    }
    p->inbox.emplace(std::make_pair(now_ms_ + delay, ++sent_),
                     datagram{from, std::vector<uint8_t>(data, data + length)});
  }
}

void sim_network::add_server(server_state* s, const IPaddress& address) {
  server_ = s;
  s->io = endpoint(address);
}

void sim_network::add_player(player_state* p, const IPaddress& address) {
  p->io = endpoint(address);
  add_player_step([p] { return player_step(p); }, [p] { return p->stage == player_over; });
}

void sim_network::add_player_step(std::function<uint32_t()> step, std::function<bool()> over) {
  players_.push_back(stepper{std::move(step), std::move(over), now_ms_});
}

void sim_network::advance(uint64_t until) {
  for (;;) {
    stepper* next = nullptr;
    for (stepper& p : players_)
      if (!p.over() && p.due_ms <= until && (next == nullptr || p.due_ms < next->due_ms)) next = &p;
    if (next == nullptr) break;
    if (next->due_ms > now_ms_) now_ms_ = next->due_ms;
    const uint32_t pause = next->step();
    next->due_ms = now_ms_ + pause;
  }
  if (until > now_ms_) now_ms_ = until;
}

void sim_network::step_server() {
  uint64_t due = server_step(server_, now_ms_);
  if (after_server_step) after_server_step();
  if (server_due) due = server_due(now_ms_, due);
  server_next_ms_ = due;
}

bool sim_network::round(uint64_t limit) {
  if (server_) {
    if (server_->stage == server_over) return false;
    if (server_next_ms_ <= now_ms_) step_server();
    advance(server_next_ms_ < limit ? server_next_ms_ : limit);
    return true;
  }
  const stepper* next = nullptr;
  for (const stepper& p : players_)
    if (!p.over() && (next == nullptr || p.due_ms < next->due_ms)) next = &p;
  if (next == nullptr) return false;
  advance(next->due_ms > now_ms_ ? next->due_ms : now_ms_);
  return true;
}

void sim_network::run_to(uint64_t until) {
  while (now_ms_ < until && round(until)) {
  }
}

void sim_network::run_until_step(const std::function<bool()>& done) {
  while (server_ && server_->stage != server_over) {
    if (server_next_ms_ > now_ms_) advance(server_next_ms_);
    step_server();
    if (done()) return;
  }
}

void sim_network::run_until(const std::function<bool()>& done) {
  while (round() && !done()) {
  }
}

void sim_network::run_for(uint64_t ms) {
  const uint64_t until = now_ms_ + ms;
  run_until([&] { return now_ms_ >= until; });
}

#ifdef __linux__
namespace {

// recvmmsg and sendmmsg on the inner seam, a datagram at a time.
int over_receive(void* context, mmsghdr* messages, unsigned count) {
  const datagram_io& inner = static_cast<batched_over*>(context)->inner;
  unsigned got = 0;
  while (got < count) {
    msghdr& h = messages[got].msg_hdr;
    size_t length = 0;
    IPaddress from{};
    const int r = inner.receive(inner.context, static_cast<uint8_t*>(h.msg_iov[0].iov_base),
                                h.msg_iov[0].iov_len, &length, &from);
    if (r <= 0) {
      if (got > 0) break;
      errno = r == 0 ? EAGAIN : EIO;
      return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = from.host;
    a.sin_port = from.port;
    std::memcpy(h.msg_name, &a, sizeof a);
    h.msg_namelen = sizeof a;
    messages[got].msg_len = static_cast<unsigned>(length);
    ++got;
  }
  return static_cast<int>(got);
}

int over_send(void* context, mmsghdr* messages, unsigned count) {
  const datagram_io& inner = static_cast<batched_over*>(context)->inner;
  for (unsigned k = 0; k < count; ++k) {
    const msghdr& h = messages[k].msg_hdr;
    sockaddr_in a;
    std::memcpy(&a, h.msg_name, sizeof a);
    IPaddress to{};
    to.host = a.sin_addr.s_addr;
    to.port = a.sin_port;
    if (!inner.send(inner.context, static_cast<const uint8_t*>(h.msg_iov[0].iov_base),
                    h.msg_iov[0].iov_len, to)) {
      if (k > 0) return static_cast<int>(k);
      errno = EIO;
      return -1;
    }
    messages[k].msg_len = static_cast<unsigned>(h.msg_iov[0].iov_len);
  }
  return static_cast<int>(count);
}

void over_wait(void*, int) {}

int seam_receive(void* context, uint8_t* buffer, size_t capacity, size_t* length,
                 IPaddress* sender) {
  return batched_receive(&static_cast<batched_over*>(context)->socket, buffer, capacity, length,
                         sender);
}
bool seam_send(void* context, const uint8_t* data, size_t length, const IPaddress& to) {
  return batched_send(&static_cast<batched_over*>(context)->socket, data, length, to);
}
void seam_flush(void* context) { batched_flush(&static_cast<batched_over*>(context)->socket); }
stream_result seam_request(void* context, const char* host, uint16_t port, const char* data,
                           size_t length, char* error, size_t error_size) {
  const datagram_io& inner = static_cast<batched_over*>(context)->inner;
  return inner.send_request(inner.context, host, port, data, length, error, error_size);
}

}  // namespace

datagram_io batched_seam_over(batched_over* b, const datagram_io& inner, bool hold_sends) {
  batched_init(&b->socket, hold_sends);
  b->socket.calls = batched_calls{over_receive, over_send, over_wait, b};
  b->inner = inner;
  datagram_io io{seam_receive, seam_send, inner.send_request ? seam_request : nullptr, b};
  io.flush = seam_flush;
  return io;
}
#endif

}  // namespace test_support
