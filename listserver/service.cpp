#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/command_line.h"
#include "core/process.h"
#include "listserver/limits.h"
#include "listserver/listener.h"
#include "listserver/listserver.h"
#include "metrics/metrics.h"

namespace {

// The real-time clock is used because the times are kept in the database and must still make sense
// after a restart.
int64_t wall_clock_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

// One TCP connection, from accept to close.
struct connection_record {
  int fd = -1;
  int64_t opened_ms = 0;
  std::atomic<bool> answered{false};  // a response is queued, or the connection was cut
  std::string address;
  std::string key;  // of the per-address limits
  bool proxy = false;
};

namespace {

// One answer rendered once, in both encodings, with its 304 twins. The
// responses are MHD's own, shared by every connection that sends them.
struct rendered_body {
  std::string body;
  int64_t modified_s = 0;
  std::string etag[2];  // plain, gzip
  size_t size[2] = {0, 0};
  MHD_Response* full[2] = {nullptr, nullptr};
  MHD_Response* not_modified[2] = {nullptr, nullptr};

  rendered_body() = default;
  rendered_body(const rendered_body&) = delete;
  rendered_body& operator=(const rendered_body&) = delete;
  ~rendered_body() {
    for (int i = 0; i < 2; ++i) {
      if (full[i]) MHD_destroy_response(full[i]);
      if (not_modified[i]) MHD_destroy_response(not_modified[i]);
    }
  }
};

enum which_body { page_body, json_body, text_body, body_count };

// Why something was refused, for the figures.
enum refusal {
  refused_body,        // an announcement that does not parse (400)
  refused_rate,        // too many announcements (429)
  refused_address,     // servers per address (403)
  refused_full,        // the list is full (503)
  refused_database,    // the database failed (500)
  refused_sender,      // a proxied announcement without a sender (400)
  refused_connection,  // connections per address
  refused_bytes,       // the byte budget (429)
  refused_deadline,    // no whole request in time
  refusal_count,
};
const char* const refusal_names[refusal_count] = {"bad_body",    "rate",        "address_full",
                                                  "list_full",   "database",    "no_sender",
                                                  "connections", "byte_budget", "deadline"};
const char* const body_paths[body_count + 1] = {"/", "/servers.json", "/servers.txt", "other"};

struct rendered_set {
  std::shared_ptr<const rendered_body> bodies[body_count];
};

}  // namespace

struct list_state {
  list_settings settings;
  sqlite3* db = nullptr;
  MHD_Daemon* daemon = nullptr;
  int listen_fd = -1;
  FILE* log = stdout;
  FILE* errors = stderr;
  int64_t (*now_ms)() = nullptr;  // the wall clock
  std::string proxy;              // settings.proxy in its usual form
  unsigned connection_limit = max_connections;

  // The list, its store and the announcement buckets.
  std::mutex list_mutex;
  server_list list;
  std::unordered_map<std::string, bucket> announcements;  // by address key
  bool dirty = false;                                     // the list changed since the last render
  std::condition_variable changed;

  // What GET answers, replaced whole at each render.
  std::mutex rendered_mutex;
  std::shared_ptr<const rendered_set> rendered;
  int64_t rendered_ms = 0;

  // Connections and byte budgets per address.
  std::mutex limits_mutex;
  std::unordered_set<connection_record*> connections;
  std::unordered_map<std::string, int> open_per_key;
  std::unordered_map<std::string, bucket> budgets;  // by address key

  // Refusals not logged one by one, logged as counts once a second.
  std::atomic<uint64_t> refused_connections{0};
  std::atomic<uint64_t> refused_budget{0};
  std::atomic<uint64_t> refused_announcements{0};

  // The log: lines queued by whoever logs and written by a thread of their
  // own, so that a log that blocks (a full pipe, a stalled journal) holds up
  // no request; beyond log_queue_bytes waiting, lines are dropped and
  // counted.
  std::mutex log_mutex;
  std::condition_variable log_ready;
  std::deque<std::string> log_lines;
  size_t log_bytes = 0;
  uint64_t log_dropped = 0;
  bool log_stopping = false;
  std::thread log_writer;
  int64_t last_sweep_ms = 0;

  ~list_state() {
    if (!log_writer.joinable()) return;  // stopped by stop_list
    {
      std::lock_guard<std::mutex> lock(log_mutex);
      log_stopping = true;
      log_ready.notify_one();
    }
    log_writer.join();
  }

  // Figures for /metrics (RALLOX_METRICS).
  metrics_endpoint* metrics = nullptr;
  std::atomic<uint64_t> announced[3] = {};  // added, updated, evicted
  std::atomic<uint64_t> refusals[refusal_count] = {};
  std::atomic<uint64_t> requests[body_count + 1] = {};      // by answer, then anything else
  std::atomic<uint64_t> not_modified[body_count + 1] = {};  // 304 among them
  std::atomic<uint64_t> renders{0};
  std::atomic<uint64_t> listed{0};
  std::atomic<uint64_t> open_connections{0};
  latency_histogram* latency = nullptr;
};

namespace {

constexpr size_t log_queue_bytes = 1 << 20;

void list_log(list_state* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
void list_log(list_state* s, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  std::string line(text, std::min(static_cast<size_t>(n), sizeof text - 1));
  if (static_cast<size_t>(n) >= sizeof text && line.back() != '\n') line.back() = '\n';
  std::lock_guard<std::mutex> lock(s->log_mutex);
  if (!s->log_writer.joinable()) {  // before start_list or after stop_list
    std::fputs(line.c_str(), s->log);
    std::fflush(s->log);
    return;
  }
  if (s->log_bytes + line.size() > log_queue_bytes) {
    ++s->log_dropped;
    return;
  }
  s->log_bytes += line.size();
  s->log_lines.push_back(std::move(line));
  s->log_ready.notify_one();
}

void write_log(list_state* s) {
  std::unique_lock<std::mutex> lock(s->log_mutex);
  for (;;) {
    s->log_ready.wait(lock, [s] { return !s->log_lines.empty() || s->log_stopping; });
    if (s->log_lines.empty()) return;  // stopping, and all written
    std::deque<std::string> lines;
    lines.swap(s->log_lines);
    s->log_bytes = 0;
    const uint64_t dropped = s->log_dropped;
    s->log_dropped = 0;
    lock.unlock();
    for (const std::string& line : lines) std::fputs(line.c_str(), s->log);
    if (dropped) {
      std::fprintf(s->log, "dropped %llu log lines: the log did not keep up\n",
                   static_cast<unsigned long long>(dropped));
    }
    std::fflush(s->log);
    lock.lock();
  }
}

void start_log(list_state* s) {
  std::lock_guard<std::mutex> lock(s->log_mutex);
  s->log_stopping = false;
  try {
    s->log_writer = std::thread(write_log, s);
  } catch (const std::system_error&) {
    // No thread: the lines are written as they come.
  }
}

// Writes out what waits and ends the writer.
void stop_log(list_state* s) {
  {
    std::lock_guard<std::mutex> lock(s->log_mutex);
    if (!s->log_writer.joinable()) return;
    s->log_stopping = true;
    s->log_ready.notify_one();
  }
  s->log_writer.join();
}

// One request on a connection.
struct request_record {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  bool announce = false;
  bool handled = false;
  std::string address;  // the sender's: the proxy's client for a proxied announcement
  std::string body;
};

std::string address_text(const sockaddr* a) {
  char text[INET6_ADDRSTRLEN] = "?";
  if (!a) return text;
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    return normal_address(
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text)
            ? text
            : "?");
  }
  return text;
}

// Returns the pointer that on_connection left in the socket context, or null when there is none.
connection_record* record_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<connection_record*>(info->socket_context) : nullptr;
}

void mark_answered(MHD_Connection* c) {
  if (connection_record* record = record_of(c)) record->answered = true;
}

void add_common_headers(MHD_Response* r, const char* type) {
  MHD_add_response_header(r, "Content-Type", type);
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  MHD_add_response_header(r, "Content-Security-Policy",
                          "default-src 'none'; style-src 'unsafe-inline'");
  // One request per connection: the time limits then hold per request.
  MHD_add_response_header(r, "Connection", "close");
}

MHD_Result respond(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
                   const char* allow = "GET, HEAD") {
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  add_common_headers(r, type);
  MHD_add_response_header(r, "Cache-Control", "no-cache");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(r, "Allow", allow);
  const MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  mark_answered(c);
  return ok;
}

MHD_Result respond_text(MHD_Connection* c, unsigned status, const std::string& body) {
  return respond(c, status, body, "text/plain; charset=utf-8");
}

const char* const body_types[body_count] = {"text/html; charset=utf-8", "application/json",
                                            "text/plain; charset=utf-8"};

void add_cache_headers(MHD_Response* r, const rendered_body& b, int gzip) {
  static const std::string cache_control = "max-age=" + std::to_string(refresh_s);
  MHD_add_response_header(r, "Cache-Control", cache_control.c_str());
  MHD_add_response_header(r, "ETag", b.etag[gzip].c_str());
  MHD_add_response_header(r, "Last-Modified", http_date(b.modified_s).c_str());
  MHD_add_response_header(r, "Vary", "Accept-Encoding");
}

// The body's answers; null when one cannot be made.
std::shared_ptr<const rendered_body> render_body(std::string body, const char* type,
                                                 int64_t now_ms) {
  auto b = std::make_shared<rendered_body>();
  b->body = std::move(body);
  b->modified_s = now_ms / 1000;
  std::string gzipped = gzip_bytes(b->body);
  const std::string* bytes[2] = {&b->body, gzipped.empty() ? &b->body : &gzipped};
  for (int gzip = 0; gzip < 2; ++gzip) {
    b->etag[gzip] = entity_tag(b->body, gzip && !gzipped.empty() ? "-gzip" : "");
    b->size[gzip] = bytes[gzip]->size();
    MHD_Response* full = MHD_create_response_from_buffer(
        bytes[gzip]->size(), const_cast<char*>(bytes[gzip]->data()), MHD_RESPMEM_MUST_COPY);
    MHD_Response* same = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    b->full[gzip] = full;
    b->not_modified[gzip] = same;
    if (!full || !same) return nullptr;
    add_common_headers(full, type);
    add_cache_headers(full, *b, gzip);
    if (gzip && !gzipped.empty()) MHD_add_response_header(full, "Content-Encoding", "gzip");
    add_common_headers(same, type);
    add_cache_headers(same, *b, gzip);
  }
  return b;
}

// Renders the three answers from the list as it is now; an answer whose
// bytes did not change is kept as it was, tags and dates included.
void render(list_state* s) {
  std::vector<entry> entries;
  {
    std::lock_guard<std::mutex> lock(s->list_mutex);
    entries = sorted_entries(s->list);
    s->dirty = false;
  }
  const int64_t now = s->now_ms();
  std::shared_ptr<const rendered_set> old;
  {
    std::lock_guard<std::mutex> lock(s->rendered_mutex);
    old = s->rendered;
  }
  auto next = std::make_shared<rendered_set>();
  std::string bodies[body_count] = {servers_page(entries, now, s->settings.results_url),
                                    servers_json(entries, now), servers_text(entries)};
  for (int i = 0; i < body_count; ++i) {
    if (old && old->bodies[i] && old->bodies[i]->body == bodies[i]) {
      next->bodies[i] = old->bodies[i];
      continue;
    }
    next->bodies[i] = render_body(std::move(bodies[i]), body_types[i], now);
    if (!next->bodies[i] && old) next->bodies[i] = old->bodies[i];
  }
  ++s->renders;
  std::lock_guard<std::mutex> lock(s->rendered_mutex);
  s->rendered = next;
  s->rendered_ms = now;
}

// Takes one announcement from the address's bucket; false when it is empty.
bool take_announcement(list_state* s, const std::string& address, int64_t now) {
  std::lock_guard<std::mutex> lock(s->list_mutex);
  bucket& b = s->announcements[address_key(address)];
  if (take_announcement(&b, now)) {
    b.refusal_logged = false;
    return true;
  }
  ++s->refusals[refused_rate];
  if (b.refusal_logged) {
    ++s->refused_announcements;
  } else {
    b.refusal_logged = true;
    list_log(s, "refused %s: too many announcements (429)\n", address.c_str());
  }
  return false;
}

// Spends the bytes of an answer from the address's budget; false when
// there are not that many left.
bool spend(list_state* s, const std::string& key, size_t bytes, int64_t now) {
  std::lock_guard<std::mutex> lock(s->limits_mutex);
  if (take_bytes(&s->budgets[key], bytes, now)) {
    return true;
  }
  ++s->refused_budget;
  ++s->refusals[refused_bytes];
  return false;
}

// Handles an announcement's body; the HTTP status and the text to answer.
unsigned handle_announcement(list_state* s, const std::string& address, const std::string& body,
                             std::string* reply) {
  announcement a;
  const parse_result p = parse_announcement(body.data(), body.size(), &a);
  if (p != parse_result::ok) {
    list_log(s, "refused %s: %s (400)\n", address.c_str(), parse_result_text(p));
    ++s->refusals[refused_body];
    *reply = std::string("refused: ") + parse_result_text(p) + "\n";
    return MHD_HTTP_BAD_REQUEST;
  }
  // The log is written after the list is let go: a log that blocks (a full
  // pipe, a stalled journal) then holds up no render and no other
  // announcement's list work.
  std::unique_lock<std::mutex> lock(s->list_mutex);
  const list_plan plan = plan_announcement(s->list, address, a);
  if (plan.outcome == list_outcome::full) {
    lock.unlock();
    list_log(s, "refused %s %u: the list is full (503)\n", address.c_str(), a.port);
    ++s->refusals[refused_full];
    *reply = "refused: the list is full\n";
    return MHD_HTTP_SERVICE_UNAVAILABLE;
  }
  if (plan.outcome == list_outcome::address_full) {
    ++s->refusals[refused_address];
    const int per_address = s->list.per_address;
    lock.unlock();
    list_log(s, "refused %s %u: %d servers from this address already (403)\n", address.c_str(),
             a.port, per_address);
    *reply = "refused: " + std::to_string(per_address) + " servers from this address already\n";
    return MHD_HTTP_FORBIDDEN;
  }
  const int64_t now = s->now_ms();
  entry evicted;
  if (plan.outcome == list_outcome::evicted) {
    evicted = s->list.entries.at(plan.evict);
    remove_stored(s->db, plan.evict.first, plan.evict.second);
  }
  const store_result r = store_announcement(s->db, address, a, now);
  if (r == store_result::failed || r == store_result::full) {
    ++s->refusals[refused_database];
    const std::string why =
        r == store_result::full ? "the stored list is full" : sqlite_error(s->db);
    lock.unlock();
    list_log(s, "refused %s %u: database error: %s (500)\n", address.c_str(), a.port, why.c_str());
    *reply = "refused: database error\n";
    return MHD_HTTP_INTERNAL_SERVER_ERROR;
  }
  apply_announcement(&s->list, plan, address, a, now);
  ++s->announced[plan.outcome == list_outcome::added     ? 0
                 : plan.outcome == list_outcome::updated ? 1
                                                         : 2];
  s->listed = s->list.entries.size();
  s->dirty = true;
  s->changed.notify_one();
  lock.unlock();
  if (plan.outcome == list_outcome::evicted) {
    list_log(s, "evicted %s %u \"%s\": the list is full, %s holds more\n", evicted.address.c_str(),
             evicted.port, shown_name(evicted.name).c_str(), address_key(evicted.address).c_str());
  }
  list_log(s, "announce %s %u %d players \"%s\"%s\n", address.c_str(), a.port, a.players,
           shown_name(a.name).c_str(), plan.outcome == list_outcome::updated ? "" : " new");
  *reply = "ok\n";
  return MHD_HTTP_OK;
}

MHD_Result answer_get(list_state* s, MHD_Connection* c, const connection_record* record,
                      which_body which) {
  std::shared_ptr<const rendered_set> set;
  {
    std::lock_guard<std::mutex> lock(s->rendered_mutex);
    set = s->rendered;
  }
  const rendered_body* b = set ? set->bodies[which].get() : nullptr;
  if (!b) return respond_text(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "not ready\n");
  const int gzip = accepts_gzip(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "Accept-Encoding"));
  const char* if_none_match = MHD_lookup_connection_value(c, MHD_HEADER_KIND, "If-None-Match");
  bool same = false;
  if (if_none_match) {
    same = etag_matches(if_none_match, b->etag[gzip]);
  } else {
    const int64_t since =
        parse_http_date(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "If-Modified-Since"));
    same = since >= 0 && b->modified_s <= since;
  }
  // What the answer costs: its body, and a head's worth of bytes.
  constexpr size_t head_bytes = 512;
  const size_t cost = head_bytes + (same ? 0 : b->size[gzip]);
  if (record && !record->proxy && !spend(s, record->key, cost, s->now_ms())) {
    return respond_text(c, MHD_HTTP_TOO_MANY_REQUESTS, "refused: too many requests\n");
  }
  if (same) ++s->not_modified[which];
  const MHD_Result ok = MHD_queue_response(c, same ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_OK,
                                           same ? b->not_modified[gzip] : b->full[gzip]);
  mark_answered(c);
  return ok;
}

MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_data_size,
                      void** req_cls) {
  list_state* s = static_cast<list_state*>(cls);
  request_record* r = static_cast<request_record*>(*req_cls);
  if (!r) {
    r = new request_record;
    *req_cls = r;
    const connection_record* record = record_of(c);
    r->address = record ? record->address : "?";

    if (std::strcmp(url, race_announce_path) == 0) {
      if (std::strcmp(method, "POST") != 0) {
        r->handled = true;
        return respond(c, MHD_HTTP_METHOD_NOT_ALLOWED, "announcements are POSTed\n",
                       "text/plain; charset=utf-8", "POST");
      }
      if (record && record->proxy) {
        // Only the proxy says who sent what it passes on.
        r->address =
            forwarded_address(MHD_lookup_connection_value(c, MHD_HEADER_KIND, "X-Forwarded-For"));
        if (r->address.empty()) {
          r->handled = true;
          ++s->refusals[refused_sender];
          list_log(s, "refused %s: no sender address from the proxy (400)\n",
                   record->address.c_str());
          return respond_text(c, MHD_HTTP_BAD_REQUEST, "refused: no sender address\n");
        }
      }
      if (!take_announcement(s, r->address, s->now_ms())) {
        r->handled = true;
        return respond_text(c, MHD_HTTP_TOO_MANY_REQUESTS, "refused: too many announcements\n");
      }
      r->announce = true;
      return MHD_YES;
    }

    r->handled = true;
    const bool get = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    const which_body which = std::strcmp(url, "/") == 0               ? page_body
                             : std::strcmp(url, "/servers.json") == 0 ? json_body
                             : std::strcmp(url, "/servers.txt") == 0  ? text_body
                                                                      : body_count;
    ++s->requests[which];
    if (which == body_count) return respond_text(c, MHD_HTTP_NOT_FOUND, "not found\n");
    if (!get) return respond_text(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n");
    return answer_get(s, c, record, which);
  }

  if (r->handled) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  // The body of an announcement, taken as it arrives.
  if (*upload_data_size > 0) {
    if (r->body.size() + *upload_data_size > max_body_size) {
      r->handled = true;
      ++s->refusals[refused_body];
      list_log(s, "refused %s: %s (400)\n", r->address.c_str(),
               parse_result_text(parse_result::too_large));
      return MHD_NO;  // closes the connection
    }
    r->body.append(upload_data, *upload_data_size);
    *upload_data_size = 0;
    return MHD_YES;
  }
  // The whole body as its Content-Length promised.
  r->handled = true;
  std::string reply;
  const unsigned status = handle_announcement(s, r->address, r->body, &reply);
  return respond_text(c, status, reply);
}

// The end of a request. An announcement whose sender closed before the
// length it promised (the race server always does) is handled here.
void on_completed(void* cls, MHD_Connection*, void** req_cls, MHD_RequestTerminationCode) {
  list_state* s = static_cast<list_state*>(cls);
  request_record* r = static_cast<request_record*>(*req_cls);
  if (!r) return;
  if (r->announce && !r->handled) {
    std::string reply;
    handle_announcement(s, r->address, r->body, &reply);
  }
  if (s->latency) {
    observe(s->latency,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - r->started).count());
  }
  delete r;
  *req_cls = nullptr;
}

// Refuses a connection from an address that has its share open already.
MHD_Result on_accept(void* cls, const sockaddr* addr, socklen_t) {
  list_state* s = static_cast<list_state*>(cls);
  const std::string address = address_text(addr);
  if (!s->proxy.empty() && address == s->proxy) return MHD_YES;
  const std::string key = address_key(address);
  std::lock_guard<std::mutex> lock(s->limits_mutex);
  const auto open = s->open_per_key.find(key);
  if (open != s->open_per_key.end() &&
      open->second >= static_cast<int>(max_connections_per_address)) {
    ++s->refused_connections;
    ++s->refusals[refused_connection];
    return MHD_NO;
  }
  return MHD_YES;
}

void on_connection(void* cls, MHD_Connection* c, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  list_state* s = static_cast<list_state*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    connection_record* record = new connection_record;
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    record->fd = fd ? fd->connect_fd : -1;
    record->opened_ms = s->now_ms();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    record->address = address_text(info ? info->client_addr : nullptr);
    record->key = address_key(record->address);
    record->proxy = !s->proxy.empty() && record->address == s->proxy;
    std::lock_guard<std::mutex> lock(s->limits_mutex);
    s->connections.insert(record);
    ++s->open_connections;
    if (!record->proxy) ++s->open_per_key[record->key];
    *socket_context = record;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    connection_record* record = static_cast<connection_record*>(*socket_context);
    if (!record) return;
    {
      std::lock_guard<std::mutex> lock(s->limits_mutex);
      s->connections.erase(record);
      --s->open_connections;
      if (!record->proxy) {
        auto open = s->open_per_key.find(record->key);
        if (open != s->open_per_key.end() && --open->second <= 0) s->open_per_key.erase(open);
      }
    }
    delete record;
    *socket_context = nullptr;
  }
}

// Cuts connections that have not sent a whole request in time; once a
// second, drops expired entries, forgets full buckets and logs the counts
// of refusals that were not logged one by one.
void sweep(list_state* s) {
  const int64_t now = s->now_ms();
  {
    std::lock_guard<std::mutex> lock(s->limits_mutex);
    for (connection_record* c : s->connections) {
      if (c->answered || !request_overdue(c->opened_ms, now) || c->fd < 0) continue;
      // MHD sees the end of the stream and closes the connection itself.
      shutdown(c->fd, SHUT_RDWR);
      c->answered = true;
      ++s->refusals[refused_deadline];
      list_log(s, "closed %s: no request within %lld s\n", c->address.c_str(),
               static_cast<long long>(request_deadline_ms / 1000));
    }
  }
  if (now - s->last_sweep_ms < 1000) return;
  s->last_sweep_ms = now;
  {
    std::lock_guard<std::mutex> lock(s->list_mutex);
    const int64_t before = now - s->settings.expire_s * 1000;
    const std::vector<entry> gone = expire_list(&s->list, before);
    if (!gone.empty()) {
      expire_entries(s->db, before);
      s->dirty = true;
      s->listed = s->list.entries.size();
    }
    for (const entry& e : gone) {
      list_log(s, "expired %s %u \"%s\"\n", e.address.c_str(), e.port, shown_name(e.name).c_str());
    }
    for (auto i = s->announcements.begin(); i != s->announcements.end();) {
      i = announcements_refilled(i->second, now) ? s->announcements.erase(i) : std::next(i);
    }
  }
  {
    std::lock_guard<std::mutex> lock(s->limits_mutex);
    for (auto i = s->budgets.begin(); i != s->budgets.end();) {
      i = bytes_refilled(i->second, now) ? s->budgets.erase(i) : std::next(i);
    }
  }
  if (const uint64_t n = s->refused_connections.exchange(0)) {
    list_log(s, "refused %llu connections: %u open from their address already\n",
             static_cast<unsigned long long>(n), max_connections_per_address);
  }
  if (const uint64_t n = s->refused_budget.exchange(0)) {
    list_log(s, "refused %llu requests: their address took its bytes for now (429)\n",
             static_cast<unsigned long long>(n));
  }
  if (const uint64_t n = s->refused_announcements.exchange(0)) {
    list_log(s, "refused %llu more announcements: too many announcements (429)\n",
             static_cast<unsigned long long>(n));
  }
}

std::string list_metrics(void* context) {
  list_state* s = static_cast<list_state*>(context);
  std::string out;
  metric_family(&out, "rallox_list_entries", "gauge", "Servers listed now.");
  metric_sample(&out, "rallox_list_entries", "", s->listed.load());
  metric_family(&out, "rallox_list_capacity", "gauge", "Servers the list holds at most.");
  metric_sample(&out, "rallox_list_capacity", "", static_cast<uint64_t>(max_entries));
  metric_family(&out, "rallox_list_announcements_total", "counter",
                "Announcements taken, by what they did to the list.");
  const char* const outcomes[3] = {"outcome=\"added\"", "outcome=\"updated\"",
                                   "outcome=\"evicted\""};
  for (int i = 0; i < 3; ++i) {
    metric_sample(&out, "rallox_list_announcements_total", outcomes[i], s->announced[i].load());
  }
  metric_family(&out, "rallox_list_refusals_total", "counter",
                "Announcements, requests and connections refused, by reason.");
  for (int i = 0; i < refusal_count; ++i) {
    const std::string label = std::string("reason=\"") + refusal_names[i] + "\"";
    metric_sample(&out, "rallox_list_refusals_total", label.c_str(), s->refusals[i].load());
  }
  metric_family(&out, "rallox_list_requests_total", "counter", "GET and HEAD requests, by path.");
  for (int i = 0; i <= body_count; ++i) {
    const std::string label = std::string("path=\"") + body_paths[i] + "\"";
    metric_sample(&out, "rallox_list_requests_total", label.c_str(), s->requests[i].load());
  }
  metric_family(&out, "rallox_list_not_modified_total", "counter",
                "Requests answered 304, by path.");
  for (int i = 0; i <= body_count; ++i) {
    const std::string label = std::string("path=\"") + body_paths[i] + "\"";
    metric_sample(&out, "rallox_list_not_modified_total", label.c_str(), s->not_modified[i].load());
  }
  metric_family(&out, "rallox_list_request_duration_seconds", "histogram",
                "Time from a request's head to its end.");
  metric_histogram(&out, "rallox_list_request_duration_seconds", "", s->latency);
  metric_family(&out, "rallox_list_renders_total", "counter", "Renders of the three answers.");
  metric_sample(&out, "rallox_list_renders_total", "", s->renders.load());
  metric_family(&out, "rallox_list_open_connections", "gauge", "Connections open now.");
  metric_sample(&out, "rallox_list_open_connections", "", s->open_connections.load());
  return out;
}

volatile sig_atomic_t stop_requested = 0;

}  // namespace

int start_list(list_state* s) {
  if (!s->now_ms) s->now_ms = wall_clock_ms;
  start_log(s);
  s->proxy = normal_address(s->settings.proxy);
  std::string error;
  s->db = open_store(s->settings.db_path, &error);
  if (!s->db) {
    std::fprintf(s->errors, "listserver: cannot open the database '%s': %s\n",
                 s->settings.db_path.c_str(), error.c_str());
    return 1;
  }
  bool read = false;
  const int64_t now = s->now_ms();
  for (const entry& e : live_entries(s->db, now - s->settings.expire_s * 1000, &read)) {
    insert_entry(&s->list, e);
  }
  if (!read) {
    std::fprintf(s->errors, "listserver: cannot read the database '%s': %s\n",
                 s->settings.db_path.c_str(), sqlite_error(s->db));
    stop_list(s);
    return 1;
  }
  s->listed = s->list.entries.size();
  render(s);
  if (const char* metrics = std::getenv("RALLOX_METRICS")) {
    if (*metrics) {
      s->latency = make_histogram();
      s->metrics = start_metrics(metrics, list_metrics, s, &error);
      if (!s->metrics) {
        std::fprintf(s->errors, "listserver: RALLOX_METRICS '%s': %s\n", metrics, error.c_str());
        stop_list(s);
        return 1;
      }
    }
  }
  s->listen_fd = open_listener(s->settings.port, &error);
  if (s->listen_fd < 0) {
    std::fprintf(s->errors, "listserver: cannot listen on port %u: %s\n", s->settings.port,
                 error.c_str());
    stop_list(s);
    return 1;
  }
  s->connection_limit = std::max(connection_limit(), s->settings.threads);
  s->daemon = MHD_start_daemon(
      MHD_USE_POLL_INTERNAL_THREAD | MHD_USE_TURBO, 0, on_accept, s, on_request, s,
      MHD_OPTION_LISTEN_SOCKET, s->listen_fd, MHD_OPTION_THREAD_POOL_SIZE,
      s->settings.threads > 1 ? s->settings.threads : 0, MHD_OPTION_NOTIFY_COMPLETED, on_completed,
      s, MHD_OPTION_NOTIFY_CONNECTION, on_connection, s, MHD_OPTION_CONNECTION_LIMIT,
      s->connection_limit, MHD_OPTION_CONNECTION_TIMEOUT, idle_timeout_s,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, connection_memory, MHD_OPTION_END);
  if (!s->daemon) {
    std::fprintf(s->errors, "listserver: cannot start the HTTP service on port %u\n",
                 s->settings.port);
    stop_list(s);
    return 1;
  }
  s->listen_fd = -1;  // the daemon's now
  list_log(s, "listening on port %u, entries expire after %lld s, database %s\n", s->settings.port,
           static_cast<long long>(s->settings.expire_s), s->settings.db_path.c_str());
  list_log(s,
           "limits: %zu servers, %d per address; %u connections, %u per address; %u threads%s%s\n",
           max_entries, servers_per_address, s->connection_limit, max_connections_per_address,
           s->settings.threads, s->proxy.empty() ? "" : "; proxy ", s->proxy.c_str());
  if (s->metrics) list_log(s, "metrics on http://%s/metrics\n", std::getenv("RALLOX_METRICS"));
  return 0;
}

void run_list(list_state* s, volatile sig_atomic_t* stop) {
  while (!*stop) {
    if (take_stop_signal()) *stop = 1;
    if (*stop) break;
    int64_t wait_ms = 250;
    {
      std::unique_lock<std::mutex> lock(s->list_mutex);
      if (s->dirty) {
        const int64_t due = s->rendered_ms + render_interval_ms - s->now_ms();
        wait_ms = std::max<int64_t>(0, std::min<int64_t>(due, wait_ms));
      }
      if (wait_ms > 0) s->changed.wait_for(lock, std::chrono::milliseconds(wait_ms));
    }
    sweep(s);
    const int64_t now = s->now_ms();
    bool dirty;
    {
      std::lock_guard<std::mutex> lock(s->list_mutex);
      dirty = s->dirty;
    }
    const int64_t age = now - s->rendered_ms;
    if ((dirty && age >= render_interval_ms) || age >= refresh_s * 1000) render(s);
  }
}

void stop_list(list_state* s) {
  if (s->daemon) MHD_stop_daemon(s->daemon);
  s->daemon = nullptr;
  stop_metrics(s->metrics);
  s->metrics = nullptr;
  free_histogram(s->latency);
  s->latency = nullptr;
  if (s->listen_fd >= 0) close(s->listen_fd);
  s->listen_fd = -1;
  // Connections still open were closed by the daemon.
  for (connection_record* c : s->connections) delete c;
  s->connections.clear();
  s->rendered.reset();
  if (s->db) close_store(s->db);
  s->db = nullptr;
  stop_log(s);
}

int listserver_main(int argc, char** argv) {
  auto s = std::make_unique<list_state>();
  const int options = parse_list_options(argc, argv, &s->settings, stdout, stderr);
  if (options != 0) return options < 0 ? 0 : usage_error_status;
  const char* metrics = std::getenv("RALLOX_METRICS");
  std::string metrics_error;
  if (metrics && *metrics && !metrics_address_valid(metrics, &metrics_error)) {
    std::fprintf(stderr, "listserver: RALLOX_METRICS '%s': %s\n", metrics, metrics_error.c_str());
    return usage_error_status;
  }
  if (s->settings.db_path.empty()) {
    std::string error;
    if (!default_database_path(&s->settings.db_path, &error)) {
      std::fprintf(stderr, "listserver: no folder for the database: %s (give one with --db FILE)\n",
                   error.c_str());
      return 1;
    }
  }

  // A stop interrupts the wait it comes in (no restart of the call).
  stop_on_signals(&stop_requested, false, false);
  signal(SIGPIPE, SIG_IGN);

  // The stop signals stay blocked in every thread of the list (its pool,
  // its log writer, its figures and this one, which they inherit it from):
  // the run loop takes them when they wait, so that a stop never depends
  // on which thread the kernel hands it to.
  sigset_t mask;
  block_stop_signals(&mask);
  if (start_list(s.get()) != 0) return 1;
  run_list(s.get(), &stop_requested);
  list_log(s.get(), "stopping\n");
  stop_list(s.get());
  return 0;
}
