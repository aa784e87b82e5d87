/*
 * Starts the list server as a child process and talks to it over raw TCP. The request builders
 * return complete HTTP text, which exchange sends and reads an answer to, while send_and_close
 * hangs up without reading. Failures come back as an empty string, 0 or false.
 */
#include "tests/listserver/helpers.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

namespace list_test {

using test_support::child_process;
using test_support::fixture_dir;

const std::string listserver_path = std::string(RALLOX_BIN_DIR) + "/listserver";

bool start_list(child_process& p, const fixture_dir& dir, uint16_t port,
                const std::vector<std::string>& extra) {
  // The database sits at a fixed name in dir, so a test can fill list.db before the start.
  std::vector<std::string> args = {listserver_path, "--port", std::to_string(port), "--db",
                                   dir.file("list.db")};
  args.insert(args.end(), extra.begin(), extra.end());
  if (!p.start(listserver_path, args, dir.path())) return false;
  return p.wait_for_output("listening on port " + std::to_string(port), 5000);
}

int stop_list(child_process& p, int signal_number) {
  p.signal(signal_number);
  return p.wait_exit(5000);
}

// Bare line feeds and a Content-Length far beyond the real body. The name goes in unescaped, so an
// '&' in it would begin another field.
std::string race_request(const std::string& name, int players) {
  return "POST /rallox/announce.php HTTP/1.0\n"
         "Host: 127.0.0.1\n"
         "User-Agent: rallox dedicated server 0.7\n"
         "Content-Type: application/x-www-form-urlencoded\n"
         "Content-Length: 99999\n"
         "\n"
         "version=0.7&port=3600&name=" +
         name + "&clients=" + std::to_string(players) + "\n";
}

std::string form_request(const std::string& body) {
  return "POST /rallox/announce.php HTTP/1.1\r\n"
         "Host: 127.0.0.1\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string exchange(uint16_t port, const std::string& request, uint32_t source_host) {
  const int fd = test_support::tcp_connect(port, source_host);
  if (fd < 0) return "";
  std::string response;
  if (test_support::send_all(fd, request)) response = test_support::read_until_close(fd, 5000);
  close(fd);
  return response;
}

// True means only that the request was sent; wait for the server's output to know it was handled.
bool send_and_close(uint16_t port, const std::string& request, uint32_t source_host) {
  const int fd = test_support::tcp_connect(port, source_host);
  if (fd < 0) return false;
  const bool ok = test_support::send_all(fd, request);
  close(fd);
  return ok;
}

std::string get(uint16_t port, const std::string& path) {
  return exchange(port, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
}

int status_of(const std::string& response) {
  // In "HTTP/1.0 200" the code takes characters 9 to 11, hence at least 12.
  if (response.rfind("HTTP/1.", 0) != 0 || response.size() < 12) return 0;
  return std::stoi(response.substr(9, 3));
}

std::string body_of(const std::string& response) {
  const size_t end = response.find("\r\n\r\n");
  // A missing blank line and an empty body look the same here.
  return end == std::string::npos ? "" : response.substr(end + 4);
}

bool wait_for_body(uint16_t port, const std::string& path, const std::string& wanted,
                   int timeout_ms) {
  // The page is fetched at least once, even with a timeout of 0.
  const int64_t end = test_support::now_ms() + timeout_ms;
  for (;;) {
    if (body_of(get(port, path)) == wanted) return true;
    if (test_support::now_ms() >= end) return false;
    usleep(50 * 1000);
  }
}

size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

}  // namespace list_test
