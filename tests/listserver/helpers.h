#ifndef RALLOX_TESTS_LISTSERVER_HELPERS_H
#define RALLOX_TESTS_LISTSERVER_HELPERS_H

// The listserver program run as a child, and plain HTTP over loopback.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace list_test {

extern const std::string listserver_path;

// Starts listserver in dir with --port, --db dir/list.db and the extra
// arguments, and waits for its "listening" line. False when it does not
// come (what it wrote is in p.out() and p.err()).
bool start_list(test_support::child_process& p, const test_support::fixture_dir& dir, uint16_t port,
                const std::vector<std::string>& extra = {});
// SIGTERM (or another signal) and the exit status.
int stop_list(test_support::child_process& p, int signal_number = 15);

// The exact request the race server sends.
std::string race_request(const std::string& name, int players);
// A complete, correct POST of a form body to the announce path.
std::string form_request(const std::string& body);

// Sends the bytes from source_host (0: 127.0.0.1) and returns everything the
// service answers until it closes.
std::string exchange(uint16_t port, const std::string& request, uint32_t source_host = 0);
// Sends the bytes and closes at once, without waiting for an answer, as the
// race server does.
bool send_and_close(uint16_t port, const std::string& request, uint32_t source_host = 0);
std::string get(uint16_t port, const std::string& path);

int status_of(const std::string& response);  // 0 when there is no status line
std::string body_of(const std::string& response);

// Polls GET path until its body satisfies `wanted` or timeout_ms passes.
bool wait_for_body(uint16_t port, const std::string& path, const std::string& wanted,
                   int timeout_ms);

// Counts the occurrences of needle in text.
size_t count_of(const std::string& text, const std::string& needle);

}  // namespace list_test

#endif
