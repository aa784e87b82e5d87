/*
 * Runs the list as an HTTP service on a single thread. run_list alternates between MHD_run_wait,
 * inside which the callbacks run, and sweep, so list_state needs no locks. A POST to the announce
 * path is collected piece by piece, parsed and stored, while a GET reads the live entries and
 * renders them. Connection records last from accept to close and request records from the first
 * on_request call to on_completed. start_list must succeed before run_list, and stop_list releases
 * whatever start_list got hold of.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "listserver/listserver.h"

namespace {

const char usage_text[] =
    "Usage: listserver [--port N] [--expire SECONDS] [--db FILE]\n"
    "  --port N : TCP port of the web page and of the announcements (default 80)\n"
    "  --expire SECONDS : a server not announced for this long leaves the list (default 900)\n"
    "  --db FILE : the SQLite database that keeps the list (default listserver.db)\n";

constexpr const char announce_path[] = "/rallox/announce.php";

// The real-time clock is used because the times are kept in the database and must still make sense
// after a restart.
int64_t wall_clock_ms() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// A whole decimal number in [low, high]; false otherwise.
bool number_in(const char* text, long long low, long long high, long long* value) {
  if (!text || !*text) return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old error would
  // otherwise be taken for a new one.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  // A character left at end refuses "80x". strtoll itself would accept a leading plus sign or
  // space, hence the tests of the first character.
  if (errno || *end || v < low || v > high || text[0] == '+' || text[0] == ' ') return false;
  *value = v;
  return true;
}

}  // namespace

// One TCP connection, from accept to close.
struct connection_record {
  // The socket belongs to MHD. It may be shut down here but not closed, or MHD would go on using a
  // descriptor that is no longer its own.
  int fd = -1;
  // The request deadline runs from this moment, however much data arrives in between.
  int64_t opened_ms = 0;
  bool answered = false;  // a response is queued, or the connection was cut
  std::string address;
};

namespace {

// One request on a connection.
struct request_record {
  // Set once an announcement has passed the interval check, so that on_completed knows there is a
  // body to handle.
  bool announce = false;
  // Set when the request has been answered or refused, so that its body is not handled a second
  // time.
  bool handled = false;
  std::string address;
  std::string body;
};

std::string address_text(const sockaddr* a) {
  // The size fits both address families. The "?" stays for a missing address or another family.
  char text[INET6_ADDRSTRLEN] = "?";
  if (!a) return text;
  if (a->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(a)->sin_addr, text, sizeof text);
  } else if (a->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr, text, sizeof text);
  }
  return text;
}

// Returns the pointer that on_connection left in the socket context, or null when there is none.
connection_record* record_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<connection_record*>(info->socket_context) : nullptr;
}

MHD_Result respond(MHD_Connection* c, unsigned status, const std::string& body, const char* type,
                   const char* allow = "GET, HEAD") {
  // MHD sends the response after this function has returned, when the caller's string may be gone,
  // so the bytes must be copied.
  MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                    MHD_RESPMEM_MUST_COPY);
  if (!r) return MHD_NO;
  MHD_add_response_header(r, "Content-Type", type);
  MHD_add_response_header(r, "Cache-Control", "no-cache");
  MHD_add_response_header(r, "X-Content-Type-Options", "nosniff");
  // The page loads nothing from elsewhere, but its style sheet is inline and would be ignored
  // without the style-src exception.
  MHD_add_response_header(r, "Content-Security-Policy",
                          "default-src 'none'; style-src 'unsafe-inline'");
  // One request per connection: the time limits then hold per request.
  MHD_add_response_header(r, "Connection", "close");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(r, "Allow", allow);
  const MHD_Result ok = MHD_queue_response(c, status, r);
  // Gives up only this function's reference; a queued response keeps its own until it is sent.
  MHD_destroy_response(r);
  // From here on sweep leaves the connection alone, so a slow reader is not cut off by the request
  // deadline.
  if (connection_record* record = record_of(c)) record->answered = true;
  return ok;
}

MHD_Result respond_text(MHD_Connection* c, unsigned status, const std::string& body) {
  return respond(c, status, body, "text/plain; charset=utf-8");
}

// Handles an announcement's body; the HTTP status and the text to answer.
unsigned handle_announcement(list_state* s, const std::string& address, const std::string& body,
                             std::string* reply) {
  announcement a;
  const parse_result p = parse_announcement(body.data(), body.size(), &a);
  if (p != parse_result::ok) {
    list_log(s, "refused %s: %s (400)\n", address.c_str(), parse_result_text(p));
    *reply = std::string("refused: ") + parse_result_text(p) + "\n";
    return MHD_HTTP_BAD_REQUEST;
  }
  const store_result r = store_announcement(s->db, address, a, s->now_ms());
  if (r == store_result::full) {
    list_log(s, "refused %s %u: the list is full (503)\n", address.c_str(), a.port);
    *reply = "refused: the list is full\n";
    return MHD_HTTP_SERVICE_UNAVAILABLE;
  }
  if (r == store_result::failed) {
    list_log(s, "refused %s %u: database error: %s (500)\n", address.c_str(), a.port,
             sqlite_error(s->db));
    *reply = "refused: database error\n";
    return MHD_HTTP_INTERNAL_SERVER_ERROR;
  }
  // The name goes through shown_name here too, so control characters in it cannot break up the log
  // line.
  list_log(s, "announce %s %u %d players \"%s\"%s\n", address.c_str(), a.port, a.players,
           shown_name(a.name).c_str(), r == store_result::added ? " new" : "");
  *reply = "ok\n";
  return MHD_HTTP_OK;
}

// MHD calls this several times for one request: first with the head alone and *req_cls null, then
// with each piece of the body, and last with an upload size of 0. The first call answers
// everything but an accepted announcement.
MHD_Result on_request(void* cls, MHD_Connection* c, const char* url, const char* method,
                      const char*, const char* upload_data, size_t* upload_data_size,
                      void** req_cls) {
  list_state* s = static_cast<list_state*>(cls);
  request_record* r = static_cast<request_record*>(*req_cls);
  if (!r) {
    r = new request_record;
    *req_cls = r;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // The address is that of the connection's peer. The body has no field for it, so a server is
    // listed under the address it announces from.
    r->address = address_text(info ? info->client_addr : nullptr);

    if (std::strcmp(url, announce_path) == 0) {
      if (std::strcmp(method, "POST") != 0) {
        r->handled = true;
        return respond(c, MHD_HTTP_METHOD_NOT_ALLOWED, "announcements are POSTed\n",
                       "text/plain; charset=utf-8", "POST");
      }
      const int64_t now = s->now_ms();
      auto last = s->last_announcement.find(r->address);
      // Refused attempts do not renew the time: after one accepted at 1000 ms, another at 2500 is
      // refused and one at 3000 is accepted.
      if (last != s->last_announcement.end() && now - last->second < announce_interval_ms) {
        r->handled = true;
        list_log(s, "refused %s: too many announcements (429)\n", r->address.c_str());
        return respond_text(c, MHD_HTTP_TOO_MANY_REQUESTS, "refused: too many announcements\n");
      }
      // Recorded before the body is read, so an announcement that later proves malformed counts as
      // well.
      s->last_announcement[r->address] = now;
      r->announce = true;
      // No response is queued yet, which tells MHD to go on and deliver the body.
      return MHD_YES;
    }

    r->handled = true;
    const bool get = std::strcmp(method, "GET") == 0 || std::strcmp(method, "HEAD") == 0;
    const bool known = std::strcmp(url, "/") == 0 || std::strcmp(url, "/servers.json") == 0 ||
                       std::strcmp(url, "/servers.txt") == 0;
    if (!known) return respond_text(c, MHD_HTTP_NOT_FOUND, "not found\n");
    if (!get) return respond_text(c, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET\n");
    // One reading of the clock serves both the cutoff and the ages shown. Filtering by time here
    // hides an expired entry even before sweep has deleted it.
    const int64_t now = s->now_ms();
    bool read = false;
    const std::vector<entry> entries =
        live_entries(s->db, now - s->settings.expire_s * 1000, &read);
    // An empty list is a valid answer, so a failed read has to be told apart by the flag and not
    // by the number of entries.
    if (!read) {
      list_log(s, "failed GET %s: database error: %s (500)\n", url, sqlite_error(s->db));
      return respond_text(c, MHD_HTTP_INTERNAL_SERVER_ERROR, "database error\n");
    }
    // Only the three known paths get this far, so a path of one character is "/".
    if (url[1] == '\0') {
      return respond(c, MHD_HTTP_OK, servers_page(entries, now), "text/html; charset=utf-8");
    }
    if (std::strcmp(url, "/servers.json") == 0) {
      return respond(c, MHD_HTTP_OK, servers_json(entries, now), "application/json");
    }
    return respond_text(c, MHD_HTTP_OK, servers_text(entries));
  }

  // Setting the size to 0 tells MHD that the data was consumed; what still arrives for a finished
  // request is dropped this way.
  if (r->handled) {
    *upload_data_size = 0;
    return MHD_YES;
  }
  // The body of an announcement, taken as it arrives.
  if (*upload_data_size > 0) {
    // Checked before appending, so the stored body never exceeds the limit: 4000 bytes held and 97
    // arriving make 4097 and are refused. Marking the request handled keeps on_completed from
    // parsing the part already stored.
    if (r->body.size() + *upload_data_size > max_body_size) {
      r->handled = true;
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
  // The request is already marked handled, so on_completed will only free the record and not store
  // the announcement twice.
  const unsigned status = handle_announcement(s, r->address, r->body, &reply);
  return respond_text(c, status, reply);
}

// The end of a request. An announcement whose sender closed before the
// length it promised (the race server always does) is handled here.
void on_completed(void* cls, MHD_Connection*, void** req_cls, MHD_RequestTerminationCode) {
  list_state* s = static_cast<list_state*>(cls);
  request_record* r = static_cast<request_record*>(*req_cls);
  // Null when the request ended before on_request was ever called for it.
  if (!r) return;
  if (r->announce && !r->handled) {
    std::string reply;
    // The sender has closed its side, so the reply is dropped and the outcome shows only in the
    // log.
    handle_announcement(s, r->address, r->body, &reply);
  }
  delete r;
  *req_cls = nullptr;
}

// Keeps one record in s->connections for each open connection. It is created on accept and deleted
// on close, and MHD carries the pointer between the two calls.
void on_connection(void* cls, MHD_Connection* c, void** socket_context,
                   MHD_ConnectionNotificationCode code) {
  list_state* s = static_cast<list_state*>(cls);
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    connection_record* record = new connection_record;
    const MHD_ConnectionInfo* fd = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
    // With -1 sweep skips the connection, as there is no socket to shut down.
    record->fd = fd ? fd->connect_fd : -1;
    record->opened_ms = s->now_ms();
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    record->address = address_text(info ? info->client_addr : nullptr);
    s->connections.insert(record);
    *socket_context = record;
  } else if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
    connection_record* record = static_cast<connection_record*>(*socket_context);
    s->connections.erase(record);
    delete record;
    *socket_context = nullptr;
  }
}

// Cuts connections that have not sent a whole request in time, drops
// expired entries and forgets senders that may announce again.
void sweep(list_state* s) {
  const int64_t now = s->now_ms();
  for (connection_record* c : s->connections) {
    // The idle time-out of MHD starts again with each piece of data, so a sender that trickles
    // bytes could stay on. This deadline counts from accept and ends that.
    if (c->answered || now - c->opened_ms < request_deadline_ms || c->fd < 0) continue;
    // MHD sees the end of the stream and closes the connection itself.
    shutdown(c->fd, SHUT_RDWR);
    // Keeps the next pass from shutting the socket down and logging it again. The record stays in
    // the set until MHD closes the connection and on_connection deletes it.
    c->answered = true;
    list_log(s, "closed %s: no request within %lld s\n", c->address.c_str(),
             static_cast<long long>(request_deadline_ms / 1000));
  }
  // The deadlines above are checked on each pass, but the database is touched at most about once a
  // second. last_sweep_ms starts at 0, so the first pass does the full work.
  if (now - s->last_sweep_ms < 1000) return;
  s->last_sweep_ms = now;
  for (const entry& e : expire_entries(s->db, now - s->settings.expire_s * 1000)) {
    list_log(s, "expired %s %u \"%s\"\n", e.address.c_str(), e.port, shown_name(e.name).c_str());
  }
  for (auto i = s->last_announcement.begin(); i != s->last_announcement.end();) {
    // The opposite of the test in on_request, so forgetting a sender changes no answer and only
    // keeps the map from growing. erase returns the next element, as the erased iterator may no
    // longer be advanced.
    i = now - i->second >= announce_interval_ms ? s->last_announcement.erase(i) : std::next(i);
  }
}

int open_listener(uint16_t port, std::string* error) {
  // Non-blocking, so that an accept whose client has already gone cannot hold up the only thread.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *error = std::strerror(errno);
    return -1;
  }
  const int one = 1;
  // Lets a restarted server bind the port while old connections on it are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 128) != 0) {
    *error = std::strerror(errno);
    // The error text is taken before this call, because close may change errno.
    close(fd);
    return -1;
  }
  return fd;
}

// The handler only sets this flag, of the type a signal handler may write; run_list reads it
// between passes.
volatile sig_atomic_t stop_requested = 0;
void on_signal(int) { stop_requested = 1; }

}  // namespace

void list_log(list_state* s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(s->log, format, args);
  va_end(args);
  // Flushed after each message so that lines appear at once when the log goes to a file or pipe.
  // Callers supply the line feed.
  std::fflush(s->log);
}

// Settings are written as the options are read, so those before a faulty one have already taken
// effect when 1 is returned. A repeated option replaces the earlier value.
int parse_list_options(int argc, char** argv, list_settings* settings, FILE* out, FILE* errors) {
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    const char* value = nullptr;
    const size_t equals = option.find('=');
    if (option.rfind("--", 0) == 0 && equals != std::string::npos) {
      // In "--port=3600" the sign is at 6, so the value starts at 7 and the option is cut to
      // "--port". The value points into argv and is not copied.
      value = argv[i] + equals + 1;
      option.resize(equals);
    }
    if (option == "--help" || option == "-h") {
      std::fputs(usage_text, out);
      return -1;
    }
    if (option != "--port" && option != "--expire" && option != "--db") {
      std::fprintf(errors, "listserver: unknown option '%s'\n%s", argv[i], usage_text);
      return 1;
    }
    if (!value) {
      if (i + 1 >= argc) {
        std::fprintf(errors, "listserver: %s needs a value\n%s", option.c_str(), usage_text);
        return 1;
      }
      // Advancing i keeps the loop from reading the value as the next option.
      value = argv[++i];
    }
    long long number = 0;
    if (option == "--port") {
      if (!number_in(value, 1, 65535, &number)) {
        std::fprintf(errors, "listserver: --port '%s' is not a port from 1 to 65535\n", value);
        return 1;
      }
      settings->port = static_cast<uint16_t>(number);
    } else if (option == "--expire") {
      // The upper limit gives 100000000000 once turned into milliseconds, far inside the range of
      // int64_t.
      if (!number_in(value, 1, 100000000, &number)) {
        std::fprintf(errors, "listserver: --expire '%s' is not a number of seconds from 1\n",
                     value);
        return 1;
      }
      settings->expire_s = number;
    } else {
      // Catches "--db=" as well, where the value is empty but not null.
      if (!*value) {
        std::fprintf(errors, "listserver: --db needs a file name\n");
        return 1;
      }
      settings->db_path = value;
    }
  }
  return 0;
}

int start_list(list_state* s) {
  // A clock that was set beforehand is kept. It must be in place before the daemon starts, since
  // the callbacks call it.
  if (!s->now_ms) s->now_ms = wall_clock_ms;
  std::string error;
  s->db = open_store(s->settings.db_path, &error);
  if (!s->db) {
    std::fprintf(s->errors, "listserver: cannot open the database '%s': %s\n",
                 s->settings.db_path.c_str(), error.c_str());
    return 1;
  }
  s->listen_fd = open_listener(s->settings.port, &error);
  if (s->listen_fd < 0) {
    std::fprintf(s->errors, "listserver: cannot listen on port %u: %s\n", s->settings.port,
                 error.c_str());
    stop_list(s);
    return 1;
  }
  // Without flags MHD starts no thread and works only inside MHD_run_wait. The port argument is 0
  // because the socket passed as an option is already bound.
  s->daemon = MHD_start_daemon(
      MHD_NO_FLAG, 0, nullptr, nullptr, on_request, s, MHD_OPTION_LISTEN_SOCKET, s->listen_fd,
      MHD_OPTION_NOTIFY_COMPLETED, on_completed, s, MHD_OPTION_NOTIFY_CONNECTION, on_connection, s,
      MHD_OPTION_CONNECTION_LIMIT, max_connections, MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      max_connections_per_address, MHD_OPTION_CONNECTION_TIMEOUT, idle_timeout_s,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, connection_memory, MHD_OPTION_END);
  if (!s->daemon) {
    std::fprintf(s->errors, "listserver: cannot start the HTTP service on port %u\n",
                 s->settings.port);
    stop_list(s);
    return 1;
  }
  // MHD_stop_daemon closes the socket, so stop_list must not close the same number again.
  s->listen_fd = -1;  // the daemon's now
  list_log(s, "listening on port %u, entries expire after %lld s, database %s\n", s->settings.port,
           static_cast<long long>(s->settings.expire_s), s->settings.db_path.c_str());
  return 0;
}

void run_list(list_state* s, volatile sig_atomic_t* stop) {
  while (!*stop) {
    // Returns after 250 ms at the latest even without traffic, so deadlines, expiry and the stop
    // flag are still looked at.
    MHD_run_wait(s->daemon, 250);
    sweep(s);
  }
}

// Also cleans up after a start that failed halfway: each member is tested first and then reset, so
// a second call does nothing.
void stop_list(list_state* s) {
  // The daemon goes first, because stopping it can still run on_completed and on_connection, which
  // use the database and the set of connections.
  if (s->daemon) MHD_stop_daemon(s->daemon);
  s->daemon = nullptr;
  if (s->listen_fd >= 0) close(s->listen_fd);
  s->listen_fd = -1;
  // Connections still open were closed by the daemon.
  for (connection_record* c : s->connections) delete c;
  s->connections.clear();
  if (s->db) close_store(s->db);
  s->db = nullptr;
}

int listserver_main(int argc, char** argv) {
  list_state s;
  const int options = parse_list_options(argc, argv, &s.settings, stdout, stderr);
  // A negative result means that the help was printed, which counts as success.
  if (options != 0) return options < 0 ? 0 : 1;

  struct sigaction action {};
  action.sa_handler = on_signal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  // Writing to a connection the client has closed would otherwise raise SIGPIPE and end the whole
  // process.
  signal(SIGPIPE, SIG_IGN);

  // The handlers are installed by now, so a signal during the start sets the flag and run_list
  // returns at once.
  if (start_list(&s) != 0) return 1;
  run_list(&s, &stop_requested);
  list_log(&s, "stopping\n");
  stop_list(&s);
  return 0;
}
