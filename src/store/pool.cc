#include "store/pool.h"

#include <chrono>
#include <map>
#include <mutex>
#include <set>

#include "base/log.h"

namespace store {
namespace {

class Connection;

struct Database {
  std::mutex mu;
  std::string path;
  bool debug = false;
  bool open = false;
  uint64_t generation = 0;
  std::vector<Connection*> idle;     // ready for the next statement
  std::set<Connection*> connections;  // every open connection
};

Database& Db() {
  static Database* db = new Database;
  return *db;
}

class Connection {
 public:
  Connection(sqlite3* handle, uint64_t generation) : db_(handle), generation_(generation) {}
  ~Connection() {
    for (auto& [sql, st] : statements_) sqlite3_finalize(st);
    sqlite3_close_v2(db_);
  }
  sqlite3* handle() const { return db_; }
  uint64_t generation() const { return generation_; }

  // A cached prepared statement, reset and unbound.
  base::Result<sqlite3_stmt*> Prepare(const std::string& sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return base::Error{sqlite3_errmsg(db_)};
    }
    statements_.emplace(sql, st);
    return st;
  }

 private:
  sqlite3* db_;
  uint64_t generation_;
  std::map<std::string, sqlite3_stmt*> statements_;
};

// Connections are pooled rather than kept per thread: schedule firings and
// background runs are short-lived threads, and a connection per thread
// would open (and, with SQLite's deferred closing, keep) a descriptor per
// thread. At most kMaxIdle connections wait in the pool.
constexpr size_t kMaxIdle = 8;

// The connection of this thread's open transaction, if any.
thread_local Connection* t_pinned = nullptr;

// A connection borrowed for one statement or one transaction.
class Lease {
 public:
  Lease() = default;
  explicit Lease(Connection* conn, bool owned) : conn_(conn), owned_(owned) {}
  Lease(Lease&& other) noexcept : conn_(other.conn_), owned_(other.owned_) { other.conn_ = nullptr; }
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (!conn_ || !owned_) return;
    Database& d = Db();
    std::unique_lock<std::mutex> lock(d.mu);
    if (d.open && conn_->generation() == d.generation && d.idle.size() < kMaxIdle) {
      d.idle.push_back(conn_);
      return;
    }
    d.connections.erase(conn_);
    lock.unlock();
    delete conn_;
  }
  Connection* operator->() const { return conn_; }
  Connection* get() const { return conn_; }

 private:
  Connection* conn_ = nullptr;
  bool owned_ = false;
};

base::Result<Lease> Conn() {
  if (t_pinned) return Lease(t_pinned, false);
  Database& d = Db();
  uint64_t generation;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.open) return base::Error{"sql: database is closed"};
    if (!d.idle.empty()) {
      Connection* conn = d.idle.back();
      d.idle.pop_back();
      return Lease(conn, true);
    }
    generation = d.generation;
    path = d.path;
  }
  auto handle = OpenHandle(path);
  if (!handle) return handle.error();
  auto* conn = new Connection(handle.value(), generation);
  {
    std::lock_guard<std::mutex> lock(d.mu);
    d.connections.insert(conn);
  }
  return Lease(conn, true);
}

void BindValue(sqlite3_stmt* st, int index, const Value& v) {
  if (const int64_t* i = std::get_if<int64_t>(&v)) {
    sqlite3_bind_int64(st, index, *i);
  } else {
    const std::string& s = std::get<std::string>(v);
    sqlite3_bind_text(st, index, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
  }
}

void DebugLog(const std::string& sql, std::chrono::steady_clock::time_point start, int64_t rows,
              const std::string& error) {
  if (!Db().debug) return;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::string line;
  if (!error.empty()) line += "[error] " + error + " ";
  if (ms > 200) line += "[SLOW SQL >= 200ms] ";
  char head[64];
  std::snprintf(head, sizeof head, "[%.3fms] [rows:%lld] ", ms, static_cast<long long>(rows));
  line += head + sql;
  base::PrintLine(line);
}

// The connection that only asks SQLite's data_version: it never writes, so
// its figure changes with every commit of any other connection, this
// process's pool included.
struct VersionWatch {
  std::mutex mu;
  Connection* conn = nullptr;
  sqlite3_stmt* st = nullptr;  // owned by conn
};

VersionWatch& Watch() {
  static VersionWatch* watch = new VersionWatch;
  return *watch;
}

void CloseWatchLocked(VersionWatch& w) {
  delete w.conn;
  w.conn = nullptr;
  w.st = nullptr;
}

}  // namespace

base::Result<sqlite3*> OpenHandle(const std::string& path) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    if (handle) sqlite3_close_v2(handle);
    return base::Error{msg};
  }
  sqlite3_busy_timeout(handle, 5000);
  sqlite3_extended_result_codes(handle, 0);
  // A small page cache per connection: the database file is in the
  // system's file cache anyway, and with connections pooled per statement
  // SQLite's default of 2 MiB each filled up on every read of the run
  // history (a few MiB of logs) and stayed with each idle connection.
  const char* pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-128;";
  char* err = nullptr;
  if (sqlite3_exec(handle, pragmas, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "cannot configure database";
    sqlite3_free(err);
    sqlite3_close_v2(handle);
    return base::Error{msg};
  }
  return handle;
}

void OpenPool(const std::string& path, bool debug) {
  Database& d = Db();
  std::lock_guard<std::mutex> lock(d.mu);
  d.path = path;
  d.debug = debug;
  d.open = true;
  ++d.generation;
}

std::string PoolPath() {
  Database& d = Db();
  std::lock_guard<std::mutex> lock(d.mu);
  return d.path;
}

void ClosePool() {
  {
    VersionWatch& w = Watch();
    std::lock_guard<std::mutex> lock(w.mu);
    CloseWatchLocked(w);
  }
  Database& d = Db();
  std::lock_guard<std::mutex> lock(d.mu);
  d.open = false;
  ++d.generation;
  // Idle connections close now; one still in use closes when it is given
  // back (its generation is stale by then).
  for (Connection* conn : d.idle) {
    d.connections.erase(conn);
    delete conn;
  }
  d.idle.clear();
}

base::Status ExecRaw(sqlite3* handle, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(handle);
    sqlite3_free(err);
    return base::Error{msg};
  }
  return {};
}

std::string ColumnText(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  int n = sqlite3_column_bytes(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

base::Result<int64_t> Run(const std::string& sql, const std::vector<Value>& params,
                          const std::function<void(sqlite3_stmt*)>& on_row, int64_t* last_insert_id) {
  auto start = std::chrono::steady_clock::now();
  auto conn = Conn();
  if (!conn) return conn.error();
  auto prepared = conn.value()->Prepare(sql);
  if (!prepared) {
    DebugLog(sql, start, 0, prepared.error().message);
    return prepared.error();
  }
  sqlite3_stmt* st = prepared.value();
  for (size_t i = 0; i < params.size(); ++i) BindValue(st, static_cast<int>(i + 1), params[i]);
  int64_t rows = 0;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    ++rows;
    if (on_row) on_row(st);
  }
  sqlite3* handle = conn.value()->handle();
  if (rc != SQLITE_DONE) {
    std::string msg = sqlite3_errmsg(handle);
    sqlite3_reset(st);
    DebugLog(sql, start, 0, msg);
    return base::Error{msg};
  }
  if (!on_row) rows = sqlite3_changes(handle);
  if (last_insert_id) *last_insert_id = sqlite3_last_insert_rowid(handle);
  sqlite3_reset(st);
  DebugLog(sql, start, rows, "");
  return rows;
}

base::Status RunTransaction(const std::function<base::Status()>& fn) {
  auto conn = Conn();
  if (!conn) return conn.error();
  sqlite3* handle = conn.value()->handle();
  if (auto s = ExecRaw(handle, "BEGIN IMMEDIATE"); !s) return s;
  // Statements of fn run on this same connection.
  Connection* outer = t_pinned;
  t_pinned = conn.value().get();
  base::Status result = fn();
  t_pinned = outer;
  if (!result) {
    (void)ExecRaw(handle, "ROLLBACK");
    return result;
  }
  if (auto s = ExecRaw(handle, "COMMIT"); !s) {
    (void)ExecRaw(handle, "ROLLBACK");
    return s;
  }
  return {};
}

base::Result<int64_t> DataVersion() {
  Database& d = Db();
  uint64_t generation;
  std::string path;
  {
    std::lock_guard<std::mutex> lock(d.mu);
    if (!d.open) return base::Error{"sql: database is closed"};
    generation = d.generation;
    path = d.path;
  }
  VersionWatch& w = Watch();
  std::lock_guard<std::mutex> lock(w.mu);
  if (w.conn && w.conn->generation() != generation) CloseWatchLocked(w);
  if (!w.conn) {
    auto handle = OpenHandle(path);
    if (!handle) return handle.error();
    w.conn = new Connection(handle.value(), generation);
    auto st = w.conn->Prepare("PRAGMA data_version");
    if (!st) {
      CloseWatchLocked(w);
      return st.error();
    }
    w.st = st.value();
  }
  int rc = sqlite3_step(w.st);
  int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(w.st, 0) : -1;
  sqlite3_reset(w.st);
  if (version < 0) return base::Error{sqlite3_errmsg(w.conn->handle())};
  // A reopened store starts a new series.
  return static_cast<int64_t>((generation << 40) ^ static_cast<uint64_t>(version));
}

base::Status ExecPooled(const std::string& sql) {
  auto conn = Conn();
  if (!conn) return conn.error();
  return ExecRaw(conn.value()->handle(), sql);
}

}  // namespace store
