#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "core/process.h"
#include "server/server.h"

// The public server announcement: one HTTP/1.0 POST to port 80 of the public
// server list before every race, naming the UDP port the server listens on.
// The request is kept exactly as lists expect it, flaws included: line feeds
// without carriage returns, a Content-Length of 99999 whatever the body's
// length, and the server's name unencoded. Heartbeats send the same request
// while a race goes on, from a worker, so that no tick waits for the list.

namespace {

// The list host: the environment variable's value when it is set and not
// empty, the default otherwise.
constexpr const char* list_host_variable = "RALLOX_LIST_HOST";
constexpr const char* default_list_host = "localhost";
constexpr Uint16 list_port = 80;

const char* list_host() {
  const char* host = std::getenv(list_host_variable);
  return host && *host ? host : default_list_host;
}

constexpr const char request_format[] =
    "POST %s HTTP/1.0\n"
    "Host: %s\n"
    "User-Agent: rallox dedicated server 0.7\n"
    "Content-Type: application/x-www-form-urlencoded\n"
    "Content-Length: 99999\n"
    "\n"
    "version=0.7&port=%u&name=%s&clients=%d\n";

// The request's size for this host and name: the format's own bytes hold
// the zero; the digits of any int and its sign take 11, those of the port 5.
size_t request_size(const char* host, const char* name) {
  return sizeof request_format + sizeof race_announce_path + std::strlen(host) + std::strlen(name) +
         11 + 5;
}

size_t format_request(const server_state* s, const char* host, const char* name, int clients,
                      char* out, size_t size) {
  const int length = std::snprintf(out, size, request_format, race_announce_path, host,
                                   static_cast<unsigned>(s->port), name, clients);
  return length < 0 || static_cast<size_t>(length) >= size ? 0 : static_cast<size_t>(length);
}

std::atomic<int> in_flight{0};

}  // namespace

// One heartbeat: what its worker sends and what became of it. The worker
// and the server each hold a reference; the last one to let go frees it.
struct heartbeat_job {
  std::atomic<int> references{2};
  std::atomic<bool> done{false};
  stream_result result = stream_refused;
  char error[256] = "no connection to the server list";
  std::string host;
  std::string request;
  datagram_io io{};
  uint64_t started_ms = 0;
};

namespace {

void release(heartbeat_job* job) {
  if (job->references.fetch_sub(1) == 1) delete job;
}

void run_heartbeat(heartbeat_job* job) {
  job->result =
      job->io.send_request(job->io.context, job->host.c_str(), list_port, job->request.data(),
                           job->request.size(), job->error, sizeof job->error);
  job->done.store(true, std::memory_order_release);
  --in_flight;
  release(job);
}

void report_failure(server_state* s, stream_result result, const char* error, const char* prefix) {
  switch (result) {
    case stream_sent:
      return;
    case stream_unresolved:
      error_line(s, "%sSDLNet_ResolveHost: %s\n", prefix, error);
      return;
    case stream_refused:
      error_line(s, "%sSDLNet_TCP_Open: %s\n", prefix, error);
      return;
    case stream_short:
      error_line(s, "%sSDLNet_TCP_Send: %s\n", prefix, error);
      return;
  }
}

}  // namespace

size_t announcement_request(const server_state* s, const char* name, int clients, char* out,
                            size_t size) {
  return format_request(s, list_host(), name, clients, out, size);
}

void announce(server_state* s, const char* name, int clients) {
  log_line(s, "announcing server... ");
  s->announced_ms = s->now_ms;

  const char* host = list_host();
  const size_t size = request_size(host, name);
  char* text = static_cast<char*>(std::malloc(size));
  const size_t length = text ? format_request(s, host, name, clients, text, size) : 0;
  if (length == 0) {
    error_line(s, "announce: out of memory\n");
    std::free(text);
    return;
  }
  char error[256] = "no connection to the server list";
  const stream_result sent =
      s->io.send_request
          ? s->io.send_request(s->io.context, host, list_port, text, length, error, sizeof error)
          : stream_refused;
  std::free(text);
  if (sent == stream_sent) {
    log_line(s, "done\n");
  } else {
    report_failure(s, sent, error, "");
  }
}

void end_heartbeat(server_state* s) {
  if (s->heartbeat) release(s->heartbeat);
  s->heartbeat = nullptr;
}

int heartbeats_in_flight() { return in_flight.load(); }

void heartbeat_step(server_state* s) {
  if (heartbeat_job* job = s->heartbeat) {
    if (job->done.load(std::memory_order_acquire)) {
      if (job->result != stream_sent) count(s->figures.heartbeat_failures);
      report_failure(s, job->result, job->error, "heartbeat: ");
    } else if (s->now_ms - job->started_ms >= heartbeat_timeout_ms) {
      count(s->figures.heartbeat_failures);
      error_line(s, "heartbeat: no answer from %s within %u s, given up\n", job->host.c_str(),
                 heartbeat_timeout_ms / 1000);
    } else {
      return;
    }
    release(job);
    s->heartbeat = nullptr;
  }
  if (!s->public_ || s->heartbeat_ms == 0 || !s->io.send_request) return;
  if (s->now_ms - s->announced_ms < s->heartbeat_ms) return;
  s->announced_ms = s->now_ms;
  if (in_flight.load() >= max_heartbeats_in_flight) {
    error_line(s, "heartbeat: %d earlier ones still wait for the list, skipped\n",
               max_heartbeats_in_flight);
    return;
  }
  heartbeat_job* job = new heartbeat_job;
  job->host = list_host();
  job->request.resize(request_size(job->host.c_str(), s->server_name));
  const size_t length = format_request(s, job->host.c_str(), s->server_name, count_active(s),
                                       &job->request[0], job->request.size());
  job->request.resize(length);
  job->io = s->io;
  job->started_ms = s->now_ms;
  ++in_flight;
  // The worker leaves the stop signals to the race cycle's thread.
  sigset_t mask;
  block_stop_signals(&mask);
  try {
    std::thread(run_heartbeat, job).detach();
  } catch (const std::system_error& e) {
    restore_signal_mask(&mask);
    --in_flight;
    error_line(s, "heartbeat: no worker: %s\n", e.what());
    delete job;
    return;
  }
  restore_signal_mask(&mask);
  s->heartbeat = job;
  count(s->figures.heartbeats);
}
