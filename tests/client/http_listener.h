#ifndef RALLOX_TESTS_CLIENT_HTTP_LISTENER_H
#define RALLOX_TESTS_CLIENT_HTTP_LISTENER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>

// Answers every connection on a loopback port with one fixed HTTP answer
// and records the request line it got.
class http_listener {
 public:
  explicit http_listener(std::string answer) : answer_(std::move(answer)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t n = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~http_listener() {
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string request() const { return request_; }
  int requests() const { return requests_; }

 private:
  void serve() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char buffer[2048];
      const ssize_t got = recv(c, buffer, sizeof buffer, 0);
      if (got > 0) request_.assign(buffer, static_cast<size_t>(got));
      ++requests_;
      send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string answer_;
  std::string request_;
  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};

#endif
