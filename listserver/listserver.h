#ifndef RALLOX_LISTSERVER_LISTSERVER_H
#define RALLOX_LISTSERVER_LISTSERVER_H

// The public server list: race servers announce themselves to it over HTTP
// before every race, and it shows the live ones to players on a web page, as
// JSON and as plain text for game clients. State lives in an SQLite
// database so that a restart loses nothing.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct sqlite3;
struct MHD_Daemon;

constexpr int max_players = 32;
constexpr size_t max_body_size = 4096;          // bytes of an announcement's body
constexpr size_t max_entries = 4096;            // servers listed at once
constexpr size_t shown_name_length = 79;        // characters of a name that are shown
constexpr int64_t announce_interval_ms = 2000;  // per sender address
constexpr int64_t request_deadline_ms = 5000;   // from accept to a whole request
constexpr unsigned idle_timeout_s = 10;
constexpr unsigned max_connections = 512;
constexpr unsigned max_connections_per_address = 8;
constexpr size_t connection_memory = 16 * 1024;  // caps a request's head

// ---------------------------------------------------------------------------
// The announcement body (announcement.cpp):
// "version=0.7&port=3600&name=" name "&clients=" players, and a line feed.
// The name is unencoded and may hold "&" and "=" itself: it is everything
// between the fixed "name=" and the last "&clients=".

enum class parse_result {
  ok,
  too_large,
  no_version,
  no_port,
  bad_port,
  no_name,
  no_clients,
  bad_clients,
};
const char* parse_result_text(parse_result r);

struct announcement {
  std::string version;
  uint16_t port = 0;
  std::string name;  // raw bytes as sent
  int players = 0;
};

parse_result parse_announcement(const char* body, size_t size, announcement* out);

// ---------------------------------------------------------------------------
// Names and text (text.cpp).

// A name as text whatever bytes it holds: valid UTF-8, invalid sequences and
// control characters replaced by U+FFFD, cut at shown_name_length characters.
std::string shown_name(const std::string& raw);
std::string html_escape(const std::string& text);
std::string json_escape(const std::string& text);  // without the quotes
// "12 s", "4 min", "3 h 5 min", "2 d 4 h".
std::string duration_text(int64_t ms);

// ---------------------------------------------------------------------------
// The list in SQLite (store.cpp). Times are milliseconds of the wall clock.

struct entry {
  std::string address;  // the sender's own address
  uint16_t port = 0;
  std::string name;  // raw bytes
  std::string version;
  int players = 0;
  int most_players = 0;
  int64_t first_seen_ms = 0;
  int64_t last_seen_ms = 0;
};

enum class store_result { added, updated, full, failed };

// Opens (creating when missing) the database and its table. Null with a
// reason in *error when it cannot.
sqlite3* open_store(const std::string& path, std::string* error);
void close_store(sqlite3* db);
const char* sqlite_error(sqlite3* db);
// Adds the server at address and port, or replaces its entry, keeping the
// first-seen time and the most players ever seen.
store_result store_announcement(sqlite3* db, const std::string& address, const announcement& a,
                                int64_t now_ms);
// Entries seen at or after `since_ms`, most players first. *ok (when
// given) is false when the database could not be read to the end.
std::vector<entry> live_entries(sqlite3* db, int64_t since_ms, bool* ok = nullptr);
// Removes the entries last seen before `before_ms` and returns them.
std::vector<entry> expire_entries(sqlite3* db, int64_t before_ms);

// ---------------------------------------------------------------------------
// What GET answers (pages.cpp).

std::string servers_page(const std::vector<entry>& entries, int64_t now_ms);
std::string servers_json(const std::vector<entry>& entries, int64_t now_ms);
std::string servers_text(const std::vector<entry>& entries);

// ---------------------------------------------------------------------------
// The service (service.cpp, main.cpp).

struct list_settings {
  uint16_t port = 80;
  int64_t expire_s = 900;
  std::string db_path = "listserver.db";
};

// Reads the command line. 0 to run, -1 when --help was printed, 1 after
// writing what is wrong to `errors`.
int parse_list_options(int argc, char** argv, list_settings* settings, FILE* out, FILE* errors);

struct connection_record;

struct list_state {
  list_settings settings;
  sqlite3* db = nullptr;
  MHD_Daemon* daemon = nullptr;
  int listen_fd = -1;
  FILE* log = stdout;
  FILE* errors = stderr;
  int64_t (*now_ms)() = nullptr;  // the wall clock; tests may set their own
  // Last counted announcement per sender address.
  std::unordered_map<std::string, int64_t> last_announcement;
  std::unordered_set<connection_record*> connections;
  int64_t last_sweep_ms = 0;
};

// Opens the database and the listening socket and starts the HTTP daemon.
// 0, or 1 after an error line.
int start_list(list_state* s);
// Serves until *stop becomes non-zero (set by the signal handler).
void run_list(list_state* s, volatile sig_atomic_t* stop);
void stop_list(list_state* s);
// The whole program: options, start, serve until SIGINT or SIGTERM.
int listserver_main(int argc, char** argv);

void list_log(list_state* s, const char* format, ...) __attribute__((format(printf, 2, 3)));

#endif
