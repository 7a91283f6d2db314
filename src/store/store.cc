#include "store/store.h"

#include <crypt.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/fs.h"
#include "base/process.h"
#include "base/rand.h"

namespace store {
namespace {

struct ColumnDef {
  const char* name;
  const char* sql_type;
  bool index;
  bool unique;
};

template <typename T>
struct TableDef;

template <>
struct TableDef<Option> {
  static constexpr const char* kName = "qd_option";
  static std::vector<ColumnDef> Columns() {
    return {{"option_key", "text", false, true}, {"option_value", "longtext", false, false}};
  }
  static std::vector<Value> Values(const Option& r) { return {r.option_key, r.option_value}; }
};

template <>
struct TableDef<User> {
  static constexpr const char* kName = "qd_user";
  static std::vector<ColumnDef> Columns() {
    return {{"name", "text", false, true},
            {"password", "text", false, false},
            {"level", "integer", true, false},
            {"token", "text", true, false}};
  }
  static std::vector<Value> Values(const User& r) {
    return {r.name, r.password, int64_t{r.level}, r.token};
  }
};

template <>
struct TableDef<UserMeta> {
  static constexpr const char* kName = "qd_user_meta";
  static std::vector<ColumnDef> Columns() {
    return {{"user_id", "integer", true, false},
            {"meta_key", "text", true, false},
            {"meta_value", "longtext", false, false}};
  }
  static std::vector<Value> Values(const UserMeta& r) { return {r.user_id, r.meta_key, r.meta_value}; }
};

template <>
struct TableDef<UserTemplate> {
  static constexpr const char* kName = "qd_user_template";
  static std::vector<ColumnDef> Columns() {
    return {{"user_id", "integer", true, false},
            {"type", "text", true, false},
            {"use_name", "text", true, false},
            {"use_value", "longtext", false, false}};
  }
  static std::vector<Value> Values(const UserTemplate& r) {
    return {r.user_id, r.type, r.use_name, r.use_value};
  }
};

template <>
struct TableDef<UserCustom> {
  static constexpr const char* kName = "qd_user_custom";
  static std::vector<ColumnDef> Columns() {
    return {{"user_id", "integer", true, false},
            {"custom_key", "text", true, false},
            {"custom_value", "longtext", false, false}};
  }
  static std::vector<Value> Values(const UserCustom& r) { return {r.user_id, r.custom_key, r.custom_value}; }
};

template <>
struct TableDef<UserRepo> {
  static constexpr const char* kName = "qd_user_repo";
  static std::vector<ColumnDef> Columns() {
    return {{"user_id", "integer", true, false},
            {"repo_name", "text", true, false},
            {"repo_path", "text", false, false},
            {"repo_value", "longtext", false, false}};
  }
  static std::vector<Value> Values(const UserRepo& r) {
    return {r.user_id, r.repo_name, r.repo_path, r.repo_value};
  }
};

// Reads column i of a row as the field type.
int64_t ColInt(sqlite3_stmt* st, int i) { return sqlite3_column_int64(st, i); }
std::string ColText(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  int n = sqlite3_column_bytes(st, i);
  return p ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

template <typename T>
T ReadRow(sqlite3_stmt* st);
template <>
Option ReadRow<Option>(sqlite3_stmt* st) {
  return Option{ColInt(st, 0), ColText(st, 1), ColText(st, 2)};
}
template <>
User ReadRow<User>(sqlite3_stmt* st) {
  return User{ColInt(st, 0), ColText(st, 1), ColText(st, 2), static_cast<int>(ColInt(st, 3)), ColText(st, 4)};
}
template <>
UserMeta ReadRow<UserMeta>(sqlite3_stmt* st) {
  return UserMeta{ColInt(st, 0), ColInt(st, 1), ColText(st, 2), ColText(st, 3)};
}
template <>
UserTemplate ReadRow<UserTemplate>(sqlite3_stmt* st) {
  return UserTemplate{ColInt(st, 0), ColInt(st, 1), ColText(st, 2), ColText(st, 3), ColText(st, 4)};
}
template <>
UserCustom ReadRow<UserCustom>(sqlite3_stmt* st) {
  return UserCustom{ColInt(st, 0), ColInt(st, 1), ColText(st, 2), ColText(st, 3)};
}
template <>
UserRepo ReadRow<UserRepo>(sqlite3_stmt* st) {
  return UserRepo{ColInt(st, 0), ColInt(st, 1), ColText(st, 2), ColText(st, 3), ColText(st, 4)};
}

// --- connections -----------------------------------------------------------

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
  const char* pragmas = "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;";
  char* err = nullptr;
  if (sqlite3_exec(handle, pragmas, nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "cannot configure database";
    sqlite3_free(err);
    sqlite3_close_v2(handle);
    return base::Error{msg};
  }
  return handle;
}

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

// --- statements ------------------------------------------------------------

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
  line += head + sql + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Runs sql with params; calls on_row for each row. Returns rows changed
// (for writes) or rows read.
base::Result<int64_t> Run(const std::string& sql, const std::vector<Value>& params,
                          const std::function<void(sqlite3_stmt*)>& on_row = nullptr,
                          int64_t* last_insert_id = nullptr) {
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

std::string WhereClause(const Where& where, std::vector<Value>& params) {
  if (where.empty()) return "";
  std::string sql = " WHERE ";
  for (size_t i = 0; i < where.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += '`';
    sql += where[i].column;
    sql += '`';
    if (where[i].value) {
      sql += " = ?";
      params.push_back(*where[i].value);
    } else {
      sql += " IS NOT NULL";
    }
  }
  return sql;
}

template <typename T>
std::string SelectList() {
  std::string cols = "`id`";
  for (const ColumnDef& c : TableDef<T>::Columns()) cols += std::string(",`") + c.name + "`";
  return cols;
}

// --- migration -------------------------------------------------------------

base::Status ExecRaw(sqlite3* handle, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(handle, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(handle);
    sqlite3_free(err);
    return base::Error{msg};
  }
  return {};
}

template <typename T>
base::Status MigrateTable(sqlite3* handle) {
  const std::string table = TableDef<T>::kName;
  std::set<std::string> existing;
  {
    sqlite3_stmt* st = nullptr;
    std::string sql = "PRAGMA table_info(`" + table + "`)";
    if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      return base::Error{sqlite3_errmsg(handle)};
    }
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) existing.insert(ColText(st, 1));
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE) return base::Error{sqlite3_errmsg(handle)};
  }
  if (existing.empty()) {
    std::string sql = "CREATE TABLE `" + table + "` (`id` integer PRIMARY KEY";
    for (const ColumnDef& c : TableDef<T>::Columns()) {
      sql += std::string(",`") + c.name + "` " + c.sql_type + (c.unique ? " UNIQUE" : "");
    }
    sql += ")";
    if (auto s = ExecRaw(handle, sql); !s) return s;
  } else {
    for (const ColumnDef& c : TableDef<T>::Columns()) {
      if (existing.count(c.name)) continue;
      std::string sql = "ALTER TABLE `" + table + "` ADD COLUMN `" + c.name + "` " + c.sql_type;
      if (auto s = ExecRaw(handle, sql); !s) return s;
      if (c.unique) {
        std::string idx = "CREATE UNIQUE INDEX IF NOT EXISTS `idx_" + table + "_" + c.name + "` ON `" + table +
                          "`(`" + c.name + "`)";
        if (auto s = ExecRaw(handle, idx); !s) return s;
      }
    }
  }
  for (const ColumnDef& c : TableDef<T>::Columns()) {
    if (!c.index) continue;
    std::string sql = "CREATE INDEX IF NOT EXISTS `idx_" + table + "_" + c.name + "` ON `" + table + "`(`" +
                      c.name + "`)";
    if (auto s = ExecRaw(handle, sql); !s) return s;
  }
  return {};
}

base::Status Migrate(sqlite3* handle) {
  if (auto s = ExecRaw(handle, "BEGIN IMMEDIATE"); !s) return s;
  base::Status result = MigrateTable<Option>(handle);
  if (result) result = MigrateTable<User>(handle);
  if (result) result = MigrateTable<UserMeta>(handle);
  if (result) result = MigrateTable<UserTemplate>(handle);
  if (result) result = MigrateTable<UserCustom>(handle);
  if (result) result = MigrateTable<UserRepo>(handle);
  if (!result) {
    (void)ExecRaw(handle, "ROLLBACK");
    return result;
  }
  return ExecRaw(handle, "COMMIT");
}

}  // namespace

// --- public ----------------------------------------------------------------

base::Status Move(const std::string& from, const std::string& to) {
  std::string a = base::PathAbs(from), b = base::PathAbs(to);
  if (::rename(a.c_str(), b.c_str()) == 0) return {};
  auto r = base::RunCapture({"mv", {a, b}, "", {}});
  if (!r) return r.error();
  return {};
}

base::Result<std::string> RenameDb(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
  std::string dir = base::PathClean(path);
  size_t slash = dir.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  std::string inner = base::PathJoin({parent, "db.db", "db.db"});
  struct stat ist;
  if (::stat(inner.c_str(), &ist) == 0) {
    std::string outer = base::PathJoin({parent, "db.db"});
    std::string tmp = base::PathJoin({parent, "tmpdb"});
    if (auto s = Move(outer, tmp); !s) return s.error();
    if (auto s = Move(base::PathJoin({tmp, "db.db"}), outer); !s) return s.error();
    // A journal left beside the file belongs to it: move it along.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::string side = base::PathJoin({tmp, std::string("db.db") + suffix});
      if (base::Exists(side)) {
        if (auto s = Move(side, outer + suffix); !s) return s.error();
      }
    }
    if (::rmdir(tmp.c_str()) != 0) return base::SysError("remove", tmp, errno);
    return path;
  }
  if (errno == ENOENT) {
    std::string outer = base::PathJoin({parent, "db.db"});
    if (::rmdir(outer.c_str()) != 0) return base::SysError("remove", outer, errno);
  }
  return path;
}

base::Status NewSqlite3(const std::string& path, bool debug) {
  auto repaired = RenameDb(path);
  if (!repaired) return repaired.error();
  auto handle = OpenHandle(path);
  if (!handle) return handle.error();
  if (auto s = Migrate(handle.value()); !s) {
    sqlite3_close_v2(handle.value());
    return s;
  }
  sqlite3_close_v2(handle.value());
  Database& d = Db();
  std::lock_guard<std::mutex> lock(d.mu);
  d.path = path;
  d.debug = debug;
  d.open = true;
  ++d.generation;
  return {};
}

base::Status Close() {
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
  return {};
}

base::Result<std::string> HashPassword(const std::string& password) {
  if (password.size() > 72) return base::Error{"bcrypt: password length exceeds 72 bytes"};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (!crypt_gensalt_rn("$2a$", 10, nullptr, 0, setting, sizeof setting)) {
    return base::Error{"bcrypt: " + base::ErrnoText(errno)};
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hash = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  if (!hash || hash[0] == '*') return base::Error{"bcrypt: cannot hash password"};
  return std::string(hash);
}

bool CheckPassword(const std::string& password, const std::string& hash) {
  if (password.size() > 72 || hash.size() < 7) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* computed = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  if (!computed || computed[0] == '*') return false;
  size_t n = std::strlen(computed);
  if (n != hash.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  return diff == 0;
}

template <typename T>
base::Result<T> First(const Where& where) {
  std::vector<Value> params;
  std::string sql = "SELECT " + SelectList<T>() + " FROM `" + TableDef<T>::kName + "`" +
                    WhereClause(where, params) + " ORDER BY `id` LIMIT 1";
  std::optional<T> found;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { found = ReadRow<T>(st); });
  if (!r) return r.error();
  if (!found) return base::Error{kNotFound};
  return std::move(*found);
}

template <typename T>
base::Result<std::vector<T>> Find(const Where& where) {
  std::vector<Value> params;
  std::string sql = "SELECT " + SelectList<T>() + " FROM `" + TableDef<T>::kName + "`" +
                    WhereClause(where, params) + " ORDER BY `id`";
  std::vector<T> rows;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { rows.push_back(ReadRow<T>(st)); });
  if (!r) return r.error();
  return rows;
}

template <typename T>
base::Result<int64_t> Count(const Where& where) {
  std::vector<Value> params;
  std::string sql = std::string("SELECT count(*) FROM `") + TableDef<T>::kName + "`" + WhereClause(where, params);
  int64_t count = 0;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { count = sqlite3_column_int64(st, 0); });
  if (!r) return r.error();
  return count;
}

namespace {
template <typename T>
base::Status BeforeCreate(T&) {
  return {};
}
template <>
base::Status BeforeCreate<User>(User& user) {
  auto hash = HashPassword(user.password);
  if (!hash) return hash.error();
  user.password = hash.value();
  user.token = base::Rand(4);
  return {};
}
}  // namespace

template <typename T>
base::Status Create(T& record) {
  if (auto s = BeforeCreate(record); !s) return s;
  std::string cols, marks;
  for (const ColumnDef& c : TableDef<T>::Columns()) {
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += std::string("`") + c.name + "`";
    marks += "?";
  }
  std::string sql = std::string("INSERT INTO `") + TableDef<T>::kName + "` (" + cols + ") VALUES (" + marks + ")";
  int64_t id = 0;
  auto r = Run(sql, TableDef<T>::Values(record), nullptr, &id);
  if (!r) return r.error();
  record.id = id;
  return {};
}

template <typename T>
base::Result<int64_t> Update(const Where& where, const Set& set) {
  if (where.empty()) return base::Error{"WHERE conditions required"};
  if (set.empty()) return int64_t{0};
  std::vector<Value> params;
  std::string sql = std::string("UPDATE `") + TableDef<T>::kName + "` SET ";
  for (size_t i = 0; i < set.size(); ++i) {
    if (i > 0) sql += ",";
    sql += std::string("`") + set[i].first + "` = ?";
    params.push_back(set[i].second);
  }
  sql += WhereClause(where, params);
  return Run(sql, params);
}

template <typename T>
base::Result<int64_t> Delete(const Where& where) {
  if (where.empty()) return base::Error{"WHERE conditions required"};
  std::vector<Value> params;
  std::string sql = std::string("DELETE FROM `") + TableDef<T>::kName + "`" + WhereClause(where, params);
  return Run(sql, params);
}

base::Status Transaction(const std::function<base::Status()>& fn) {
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

base::Status Exec(const std::string& sql) {
  auto conn = Conn();
  if (!conn) return conn.error();
  return ExecRaw(conn.value()->handle(), sql);
}

#define VENNICK_INSTANTIATE(T)                                       \
  template base::Result<T> First<T>(const Where&);                   \
  template base::Result<std::vector<T>> Find<T>(const Where&);       \
  template base::Result<int64_t> Count<T>(const Where&);             \
  template base::Status Create<T>(T&);                               \
  template base::Result<int64_t> Update<T>(const Where&, const Set&); \
  template base::Result<int64_t> Delete<T>(const Where&);
VENNICK_INSTANTIATE(Option)
VENNICK_INSTANTIATE(User)
VENNICK_INSTANTIATE(UserMeta)
VENNICK_INSTANTIATE(UserTemplate)
VENNICK_INSTANTIATE(UserCustom)
VENNICK_INSTANTIATE(UserRepo)
#undef VENNICK_INSTANTIATE

}  // namespace store
