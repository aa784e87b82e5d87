#ifndef RALLOX_LISTSERVER_LISTSERVER_H
#define RALLOX_LISTSERVER_LISTSERVER_H

// The public server list: race servers announce themselves to it over HTTP
// before every race, and it shows the live ones to players on a web page, as
// JSON and as plain text for game clients. The list lives in memory, where
// each change renders the answers once for every GET until the next, and in
// an SQLite database so that a restart loses nothing.

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rules/race_rules.h"

struct sqlite3;

constexpr int max_players = race_slots;              // players an announcement may claim
constexpr size_t max_body_size = 4096;               // bytes of an announcement's body
constexpr size_t max_entries = 4096;                 // servers listed at once
constexpr int servers_per_address = 8;               // entries one address may hold
constexpr size_t shown_name_length = 79;             // characters of a name that are shown
constexpr int64_t announce_interval_ms = 2000;       // one more announcement per address
constexpr int announce_burst = servers_per_address;  // announcements at once
constexpr int64_t request_deadline_ms = 5000;        // from accept to a whole request
constexpr unsigned idle_timeout_s = 10;
constexpr unsigned max_connections = 16384;
constexpr unsigned max_connections_per_address = 8;
constexpr size_t connection_memory = 8 * 1024;  // caps a request's head
// Bytes of answers one address may take: a burst, then a steady rate.
constexpr double byte_budget_burst = 16.0 * 1024 * 1024;
constexpr double byte_budget_per_s = 2.0 * 1024 * 1024;
constexpr unsigned default_threads = 4;
// The page refreshes itself this often; caches may keep an answer as long,
// and the ages it shows are brought up to date at least this often.
constexpr int refresh_s = 30;
// A change is shown at most this long after it happened; changes that come
// closer together are rendered once.
constexpr int64_t render_interval_ms = 250;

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
// Removes one entry; false when the database fails.
bool remove_stored(sqlite3* db, const std::string& address, uint16_t port);

// ---------------------------------------------------------------------------
// The live list in memory (list.cpp). It decides what an announcement does;
// the store keeps a copy on disk.

// The key under which the per-address limits count: an IPv4 address as it
// is, an IPv6 one by its /64 network (what one host is usually given).
std::string address_key(const std::string& address);

enum class list_outcome { added, updated, evicted, full, address_full };

struct server_list {
  // By address and port.
  std::map<std::pair<std::string, uint16_t>, entry> entries;
  std::unordered_map<std::string, int> held;  // entries per address key
  size_t capacity = max_entries;
  int per_address = servers_per_address;
};

// What an announcement from address would do, and the entry it would push
// out. A full list makes room for an address that holds fewer entries than
// the address holding the most, less one, by dropping that address's entry
// announced longest ago: no set of addresses can keep others out but by
// holding one entry each.
struct list_plan {
  list_outcome outcome = list_outcome::full;
  std::pair<std::string, uint16_t> evict;  // when evicted
};
list_plan plan_announcement(const server_list& l, const std::string& address,
                            const announcement& a);
// Carries the plan out (added, updated, evicted). The entry as listed now.
entry apply_announcement(server_list* l, const list_plan& plan, const std::string& address,
                         const announcement& a, int64_t now_ms);
void insert_entry(server_list* l, const entry& e);  // as loaded from the store
void remove_entry(server_list* l, const std::pair<std::string, uint16_t>& key);
// Removes the entries last seen before `before_ms` and returns them.
std::vector<entry> expire_list(server_list* l, int64_t before_ms);
// Every entry, most players first, then the longest listed.
std::vector<entry> sorted_entries(const server_list& l);

// ---------------------------------------------------------------------------
// What GET answers (pages.cpp).

// With a link to the race results at `results_url` unless it is "".
std::string servers_page(const std::vector<entry>& entries, int64_t now_ms,
                         const std::string& results_url = "");
// Whether `url` can be linked from the page: http://, https:// or a path
// from /, at most 2048 bytes of printable ASCII with no blank and no quote.
bool results_url_usable(const std::string& url);
std::string servers_json(const std::vector<entry>& entries, int64_t now_ms);
std::string servers_text(const std::vector<entry>& entries);

// ---------------------------------------------------------------------------
// HTTP details (http.cpp).

// Whether an Accept-Encoding header (null: none) accepts gzip.
bool accepts_gzip(const char* accept_encoding);
// Whether an If-None-Match header matches the entity tag (quotes included).
bool etag_matches(const char* if_none_match, const std::string& etag);
// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT") and back; -1 when the
// text is not one.
std::string http_date(int64_t seconds);
int64_t parse_http_date(const char* text);
// The body compressed as gzip; empty when it cannot be.
std::string gzip_bytes(const std::string& body);
// A strong entity tag for the bytes, quotes included.
std::string entity_tag(const std::string& body, const char* suffix);
// The client's address from an X-Forwarded-For header that a trusted proxy
// set: its last element, which the proxy wrote itself; the elements before
// it are whatever the client sent. Empty when it is not an address.
std::string forwarded_address(const char* x_forwarded_for);
// The address in its usual text form; empty when it is not a numeric
// IPv4 or IPv6 address.
std::string normal_address(const std::string& text);

// ---------------------------------------------------------------------------
// The service (service.cpp, main.cpp).

struct list_settings {
  uint16_t port = 80;
  int64_t expire_s = 900;
  std::string db_path;  // empty: default_database_path
  std::string proxy;    // a reverse proxy's address, exempt from the per-address limits
  unsigned threads = default_threads;
  std::string results_url;  // "" for no link to race results
};

// Reads the command line. 0 to run, -1 when --help or --version was
// printed, 1 after writing what is wrong to `errors`.
int parse_list_options(int argc, char** argv, list_settings* settings, FILE* out, FILE* errors);

// Where the list keeps its database without --db (state_folder.cpp):
// listserver.db in the service's state directory ($STATE_DIRECTORY) under
// systemd, else in the user's XDG state folder ($XDG_STATE_HOME/rallox, or
// ~/.local/state/rallox, made when missing); never the working directory.
// False with what is wrong.
bool default_database_path(std::string* path, std::string* error);

struct list_state;

// Opens the database and the listening socket and starts the HTTP daemon.
// 0, or 1 after an error line.
int start_list(list_state* s);
// Serves until *stop becomes non-zero (set by the signal handler).
void run_list(list_state* s, volatile sig_atomic_t* stop);
void stop_list(list_state* s);
// The whole program: options, start, serve until SIGINT or SIGTERM.
int listserver_main(int argc, char** argv);

#endif
