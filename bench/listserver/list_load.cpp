// Load for the public list over loopback, one request per connection as
// browsers and game clients make them.
//
//   list_load fill PORT COUNT            COUNT servers, one per address 127.1.x.y
//   list_load get PORT PATH CONNECTIONS SECONDS SOURCES [HEADER...]
//   list_load announce PORT CONNECTIONS SECONDS
//
// `get` keeps CONNECTIONS requests in flight from SOURCES addresses
// (127.2.x.y; 0: 127.0.0.1 alone) and prints "requests/s p50_ms p99_ms
// failed". `announce` does the same with complete announcement forms, each
// from the next of 4096 addresses (127.3.x.y), and prints the same figures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int64_t now_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

uint32_t source_address(uint32_t base, uint32_t n) { return base + 1 + n; }

int open_connection(uint16_t port, uint32_t source) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(0x7f000001);
  to.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

struct slot {
  int fd = -1;
  int64_t started_us = 0;
  size_t sent = 0;
  std::string request;
  std::string answer;
};

struct figures {
  std::vector<double> latencies_ms;
  long failed = 0;
  double elapsed = 0;
};

// One thread's share: `connections` requests at a time for `seconds`;
// make(n) gives the n-th request and its source address.
template <typename Make>
void run_share(uint16_t port, int connections, double seconds, uint64_t first, uint64_t stride,
               Make make, figures* out) {
  const int ep = epoll_create1(EPOLL_CLOEXEC);
  std::vector<slot> slots(static_cast<size_t>(connections));
  std::vector<double>& latencies_ms = out->latencies_ms;
  long& failed = out->failed;
  long count = 0;
  uint64_t next = first;
  auto start = [&](size_t i) {
    slot& s = slots[i];
    uint32_t source = 0;
    s.request = make(next, &source);
    next += stride;
    s.fd = open_connection(port, source);
    s.sent = 0;
    s.answer.clear();
    s.started_us = now_us();
    if (s.fd < 0) {
      ++failed;
      return false;
    }
    epoll_event e{};
    e.events = EPOLLOUT | EPOLLIN;
    e.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, s.fd, &e);
    return true;
  };
  const int64_t begin = now_us();
  const int64_t end = begin + static_cast<int64_t>(seconds * 1e6);
  for (size_t i = 0; i < slots.size(); ++i) start(i);
  std::vector<epoll_event> events(1024);
  char buffer[65536];
  while (now_us() < end) {
    const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 100);
    for (int k = 0; k < n; ++k) {
      const size_t i = events[k].data.u64;
      slot& s = slots[i];
      if (s.fd < 0) continue;
      bool done = false, ok = false;
      if (s.sent < s.request.size() && (events[k].events & EPOLLOUT)) {
        const ssize_t w =
            send(s.fd, s.request.data() + s.sent, s.request.size() - s.sent, MSG_NOSIGNAL);
        if (w > 0) s.sent += static_cast<size_t>(w);
        if (w < 0 && errno != EAGAIN) done = true;
        if (s.sent == s.request.size()) {
          epoll_event e{};
          e.events = EPOLLIN;
          e.data.u64 = i;
          epoll_ctl(ep, EPOLL_CTL_MOD, s.fd, &e);
        }
      }
      if (!done && (events[k].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) {
        for (;;) {
          const ssize_t r = recv(s.fd, buffer, sizeof buffer, 0);
          if (r > 0) {
            if (s.answer.size() < 64) s.answer.append(buffer, static_cast<size_t>(r));
            continue;
          }
          if (r == 0 || errno != EAGAIN) {
            done = true;
            ok = r == 0 &&
                 (s.answer.rfind("HTTP/1.1 200", 0) == 0 ||
                  s.answer.rfind("HTTP/1.1 304", 0) == 0 || s.answer.rfind("HTTP/1.0 200", 0) == 0);
          }
          break;
        }
      }
      if (!done) continue;
      close(s.fd);
      s.fd = -1;
      if (ok) {
        ++count;
        latencies_ms.push_back(static_cast<double>(now_us() - s.started_us) / 1000.0);
      } else {
        ++failed;
      }
      start(i);
    }
  }
  out->elapsed = static_cast<double>(now_us() - begin) / 1e6;
  for (slot& s : slots) {
    if (s.fd >= 0) close(s.fd);
  }
  close(ep);
  (void)count;
}

constexpr int load_threads = 4;

// CONNECTIONS requests at a time, shared by the load threads; prints the
// rate, the median and 99th percentile latency and the failures.
template <typename Make>
void run(uint16_t port, int connections, double seconds, Make make) {
  const int threads = connections >= load_threads ? load_threads : 1;
  std::vector<figures> shares(static_cast<size_t>(threads));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    const int mine = connections / threads + (t < connections % threads ? 1 : 0);
    running.emplace_back([&, t, mine] {
      run_share(port, mine, seconds, static_cast<uint64_t>(t), static_cast<uint64_t>(threads), make,
                &shares[static_cast<size_t>(t)]);
    });
  }
  for (std::thread& t : running) t.join();
  std::vector<double> latencies_ms;
  long failed = 0;
  double elapsed = 0;
  for (const figures& f : shares) {
    latencies_ms.insert(latencies_ms.end(), f.latencies_ms.begin(), f.latencies_ms.end());
    failed += f.failed;
    elapsed = std::max(elapsed, f.elapsed);
  }
  const double count = static_cast<double>(latencies_ms.size());
  std::sort(latencies_ms.begin(), latencies_ms.end());
  auto at = [&](double q) {
    return latencies_ms.empty()
               ? 0.0
               : latencies_ms[std::min(
                     latencies_ms.size() - 1,
                     static_cast<size_t>(q * static_cast<double>(latencies_ms.size())))];
  };
  std::printf("%.0f %.3f %.3f %ld\n", count / elapsed, at(0.5), at(0.99), failed);
}

std::string form(const std::string& body) {
  return "POST /rallox/announce.php HTTP/1.1\r\nHost: list\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Fills the list with one server per address, as forms, one at a time.
int fill(uint16_t port, int count) {
  int ok = 0;
  for (int i = 0; i < count; ++i) {
    const int fd = open_connection(port, source_address(0x7f010000, static_cast<uint32_t>(i)));
    if (fd < 0) continue;
    const int flags = fcntl(fd, F_GETFL);
    fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    const std::string body = "version=0.7&port=3600&name=server " + std::to_string(i) +
                             "&clients=" + std::to_string(i % 33);
    const std::string request = form(body);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char answer[64] = {0};
      if (recv(fd, answer, sizeof answer - 1, MSG_WAITALL) > 12 &&
          std::strncmp(answer + 9, "200", 3) == 0) {
        ++ok;
      }
    }
    close(fd);
  }
  std::printf("%d\n", ok);
  return ok == count ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "fill") == 0) {
    return fill(static_cast<uint16_t>(std::atoi(argv[2])), std::atoi(argv[3]));
  }
  if (argc >= 7 && std::strcmp(argv[1], "get") == 0) {
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
    const std::string path = argv[3];
    const int connections = std::atoi(argv[4]);
    const double seconds = std::atof(argv[5]);
    const uint32_t sources = static_cast<uint32_t>(std::atoi(argv[6]));
    std::string headers;
    for (int i = 7; i < argc; ++i) headers += std::string(argv[i]) + "\r\n";
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: list\r\n" + headers + "\r\n";
    run(port, connections, seconds, [&](uint64_t n, uint32_t* source) {
      *source = sources == 0 ? 0x7f000001
                             : source_address(0x7f020000, static_cast<uint32_t>(n % sources));
      return request;
    });
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "announce") == 0) {
    const uint16_t port = static_cast<uint16_t>(std::atoi(argv[2]));
    run(port, std::atoi(argv[3]), std::atof(argv[4]), [&](uint64_t n, uint32_t* source) {
      // The servers of the fill announce again, each once.
      *source = source_address(0x7f010000, static_cast<uint32_t>(n % 4096));
      return form("version=0.7&port=3600&name=server " + std::to_string(n % 4096) +
                  "&clients=" + std::to_string(n % 33));
    });
    return 0;
  }
  std::fprintf(stderr,
               "usage: list_load fill PORT COUNT | get PORT PATH CONNECTIONS SECONDS SOURCES "
               "[HEADER...] | announce PORT CONNECTIONS SECONDS\n");
  return 2;
}
