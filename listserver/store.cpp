#include <sqlite3.h>

#include "listserver/listserver.h"

namespace {

// One prepared statement, finalised when it goes out of scope.
class statement {
 public:
  statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // Finalising a null statement does nothing, so a failed prepare needs no case of its own.
  ~statement() { sqlite3_finalize(stmt_); }
  // A copy would finalise the same statement twice.
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void bind(int i, const std::string& text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the string may go away
    // before the statement is stepped.
    sqlite3_bind_text(stmt_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void bind_blob(int i, const std::string& bytes) {
    sqlite3_bind_blob(stmt_, i, bytes.data(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
  }
  void bind(int i, int64_t value) { sqlite3_bind_int64(stmt_, i, value); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

const char schema[] =
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=NORMAL;"
    "CREATE TABLE IF NOT EXISTS servers ("
    "  address TEXT NOT NULL,"
    "  port INTEGER NOT NULL,"
    "  name BLOB NOT NULL,"
    "  version TEXT NOT NULL,"
    "  players INTEGER NOT NULL,"
    "  most_players INTEGER NOT NULL,"
    "  first_seen INTEGER NOT NULL,"
    "  last_seen INTEGER NOT NULL,"
    "  PRIMARY KEY (address, port));";

// read_entries picks columns by position, 0 to 7, so a change of order here needs the same change
// there. The trailing space lets a WHERE clause follow.
const char columns[] =
    "SELECT address, port, name, version, players, most_players, first_seen, last_seen "
    "FROM servers ";

std::string column_bytes(sqlite3_stmt* stmt, int i) {
  // The blob is fetched before its size, as SQLite advises, so no later conversion can move the
  // data. A zero-length blob comes back as null and becomes an empty string.
  const void* data = sqlite3_column_blob(stmt, i);
  const int size = sqlite3_column_bytes(stmt, i);
  return data && size > 0 ? std::string(static_cast<const char*>(data), static_cast<size_t>(size))
                          : std::string();
}

// Every row of the query; false, with the rows read so far, when a step
// fails before the last row: a part of the list must not pass for all of it.
bool read_entries(statement& q, std::vector<entry>* out) {
  std::vector<entry>& entries = *out;
  int step;
  while ((step = sqlite3_step(q.get())) == SQLITE_ROW) {
    entry e;
    e.address = column_bytes(q.get(), 0);
    e.port = static_cast<uint16_t>(sqlite3_column_int(q.get(), 1));
    e.name = column_bytes(q.get(), 2);
    e.version = column_bytes(q.get(), 3);
    e.players = sqlite3_column_int(q.get(), 4);
    e.most_players = sqlite3_column_int(q.get(), 5);
    e.first_seen_ms = sqlite3_column_int64(q.get(), 6);
    e.last_seen_ms = sqlite3_column_int64(q.get(), 7);
    entries.push_back(std::move(e));
  }
  return step == SQLITE_DONE;
}

}  // namespace

sqlite3* open_store(const std::string& path, std::string* error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    *error = db ? sqlite3_errmsg(db) : "out of memory";
    // A failed open can still leave a handle to close. The message belongs to that handle, so it
    // is copied into *error first.
    sqlite3_close(db);
    return nullptr;
  }
  // A statement that meets another connection's lock retries for about a second before it fails as
  // busy.
  sqlite3_busy_timeout(db, 1000);
  char* message = nullptr;
  if (sqlite3_exec(db, schema, nullptr, nullptr, &message) != SQLITE_OK) {
    *error = message ? message : sqlite3_errmsg(db);
    sqlite3_free(message);
    sqlite3_close(db);
    return nullptr;
  }
  return db;
}

void close_store(sqlite3* db) { sqlite3_close(db); }

store_result store_announcement(sqlite3* db, const std::string& address, const announcement& a,
                                int64_t now_ms) {
  // The upsert below does not tell an insert from an update, so this lookup decides between added
  // and updated.
  statement known(db, "SELECT 1 FROM servers WHERE address = ?1 AND port = ?2");
  if (!known) return store_result::failed;
  known.bind(1, address);
  known.bind(2, static_cast<int64_t>(a.port));
  const int found = sqlite3_step(known.get());
  if (found != SQLITE_ROW && found != SQLITE_DONE) return store_result::failed;
  const bool exists = found == SQLITE_ROW;
  if (!exists) {
    // Only a new server is counted against max_entries, so a full table still accepts refreshes
    // from the servers it holds.
    statement count(db, "SELECT count(*) FROM servers");
    if (!count || sqlite3_step(count.get()) != SQLITE_ROW) return store_result::failed;
    if (static_cast<size_t>(sqlite3_column_int64(count.get(), 0)) >= max_entries) {
      return store_result::full;
    }
  }
  // A new row takes ?5 for both player counts and ?6 for both times. On a conflict first_seen
  // stays and the peak only grows: a row with a peak of 8 that announces 5 ends with players 5 and
  // most_players 8.
  statement put(db,
                "INSERT INTO servers (address, port, name, version, players, most_players, "
                "first_seen, last_seen) VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6, ?6) "
                "ON CONFLICT (address, port) DO UPDATE SET name = excluded.name, "
                "version = excluded.version, players = excluded.players, "
                "most_players = max(most_players, excluded.players), "
                "last_seen = excluded.last_seen");
  if (!put) return store_result::failed;
  put.bind(1, address);
  put.bind(2, static_cast<int64_t>(a.port));
  put.bind_blob(3, a.name);
  put.bind(4, a.version);
  put.bind(5, static_cast<int64_t>(a.players));
  put.bind(6, now_ms);
  if (sqlite3_step(put.get()) != SQLITE_DONE) return store_result::failed;
  return exists ? store_result::updated : store_result::added;
}

// A row seen exactly at since_ms counts as live. Address and port settle the last ties, so equal
// rows keep a stable order. When *ok is false the list may be empty or partial.
std::vector<entry> live_entries(sqlite3* db, int64_t since_ms, bool* ok) {
  std::vector<entry> entries;
  statement q(db, (std::string(columns) +
                   "WHERE last_seen >= ?1 ORDER BY players DESC, first_seen ASC, address, port")
                      .c_str());
  bool read = false;
  if (q) {
    q.bind(1, since_ms);
    read = read_entries(q, &entries);
  }
  if (ok) *ok = read;
  return entries;
}

// Returns the rows it deleted, so they are read before the delete with the same condition. An
// empty result means that nothing had expired or that a step failed.
std::vector<entry> expire_entries(sqlite3* db, int64_t before_ms) {
  std::vector<entry> gone;
  {
    // The inner scope finalises the select before the delete runs.
    statement q(db, (std::string(columns) + "WHERE last_seen < ?1").c_str());
    if (!q) return {};
    q.bind(1, before_ms);
    if (!read_entries(q, &gone)) return {};
  }
  if (gone.empty()) return gone;
  statement d(db, "DELETE FROM servers WHERE last_seen < ?1");
  if (!d) return {};
  d.bind(1, before_ms);
  if (sqlite3_step(d.get()) != SQLITE_DONE) return {};
  return gone;
}

bool remove_stored(sqlite3* db, const std::string& address, uint16_t port) {
  statement d(db, "DELETE FROM servers WHERE address = ?1 AND port = ?2");
  if (!d) return false;
  d.bind(1, address);
  d.bind(2, static_cast<int64_t>(port));
  return sqlite3_step(d.get()) == SQLITE_DONE;
}

const char* sqlite_error(sqlite3* db) { return db ? sqlite3_errmsg(db) : "no database"; }
