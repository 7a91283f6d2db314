#include "store/backup.h"

#include <sqlite3.h>

#include <set>

#include "base/rand.h"
#include "store/pool.h"
#include "store/schema.h"

namespace store {
namespace {

constexpr const char* kSessionKeyOption = "session_key";

struct Handle {
  sqlite3* h = nullptr;
  ~Handle() {
    if (h) sqlite3_close_v2(h);
  }
};

struct Statement {
  sqlite3_stmt* st = nullptr;
  ~Statement() { sqlite3_finalize(st); }
};

// Opens path with flags. A file from outside is opened defensively: its
// schema cannot change the file behind SQLite's back nor call functions
// with side effects.
base::Status Open(const std::string& path, int flags, Handle* out) {
  int rc = sqlite3_open_v2(path.c_str(), &out->h, flags | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) return base::Error{out->h ? sqlite3_errmsg(out->h) : sqlite3_errstr(rc)};
  sqlite3_busy_timeout(out->h, 5000);
  sqlite3_db_config(out->h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
#ifdef SQLITE_DBCONFIG_TRUSTED_SCHEMA
  sqlite3_db_config(out->h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
#endif
  return {};
}

base::Status Prepare(sqlite3* h, const std::string& sql, Statement* out) {
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &out->st, nullptr) != SQLITE_OK) return base::Error{sqlite3_errmsg(h)};
  return {};
}

// The first column of every row of sql, each as text.
base::Result<std::vector<std::string>> Texts(sqlite3* h, const std::string& sql) {
  Statement s;
  if (auto p = Prepare(h, sql, &s); !p) return p.error();
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) out.push_back(ColumnText(s.st, 0));
  if (rc != SQLITE_DONE) return base::Error{sqlite3_errmsg(h)};
  return out;
}

std::string Quoted(const std::string& name) { return "`" + name + "`"; }

// Makes a new database at path with the service's tables.
base::Status Create(const std::string& path, Handle* out) {
  if (auto s = Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE, out); !s) return s;
  return Migrate(out->h);
}

enum class Tokens { kEmpty, kNew };

// Copies the known columns of every known table from `from` to `to` (the
// ones both have), leaving out the session key and setting each user's
// token as asked. Runs inside a transaction of each.
base::Status CopyRows(sqlite3* from, sqlite3* to, Tokens tokens) {
  if (auto s = ExecRaw(from, "BEGIN"); !s) return s;
  if (auto s = ExecRaw(to, "BEGIN IMMEDIATE"); !s) {
    (void)ExecRaw(from, "ROLLBACK");
    return s;
  }
  auto copy = [&]() -> base::Status {
    for (const TableShape& table : TableShapes()) {
      auto present = Texts(from, "SELECT name FROM pragma_table_info('" + table.name + "')");
      if (!present) return present.error();
      std::set<std::string> have(present->begin(), present->end());
      if (have.empty()) continue;
      std::vector<std::string> columns;
      for (const std::string& c : table.columns) {
        if (have.count(c)) columns.push_back(c);
      }
      std::string list, marks;
      for (size_t i = 0; i < columns.size(); ++i) {
        list += (i ? "," : "") + Quoted(columns[i]);
        marks += i ? ",?" : "?";
      }
      Statement read, write;
      if (auto s = Prepare(from, "SELECT " + list + " FROM " + Quoted(table.name) + " ORDER BY `id`", &read); !s) {
        return s;
      }
      if (auto s = Prepare(to, "INSERT INTO " + Quoted(table.name) + " (" + list + ") VALUES (" + marks + ")", &write);
          !s) {
        return s;
      }
      int option_key = -1, token = -1;
      for (size_t i = 0; i < columns.size(); ++i) {
        if (table.name == "qd_option" && columns[i] == "option_key") option_key = static_cast<int>(i);
        if (table.name == "qd_user" && columns[i] == "token") token = static_cast<int>(i);
      }
      int rc;
      while ((rc = sqlite3_step(read.st)) == SQLITE_ROW) {
        if (option_key >= 0 && ColumnText(read.st, option_key) == kSessionKeyOption) continue;
        sqlite3_reset(write.st);
        for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
          if (i == token) {
            std::string value = tokens == Tokens::kNew ? base::Rand(4) : std::string();
            sqlite3_bind_text(write.st, i + 1, value.c_str(), -1, SQLITE_TRANSIENT);
          } else {
            sqlite3_bind_value(write.st, i + 1, sqlite3_column_value(read.st, i));
          }
        }
        if (sqlite3_step(write.st) != SQLITE_DONE) return base::Error{sqlite3_errmsg(to)};
      }
      if (rc != SQLITE_DONE) return base::Error{sqlite3_errmsg(from)};
    }
    return {};
  };
  base::Status result = copy();
  (void)ExecRaw(from, "ROLLBACK");
  if (!result) {
    (void)ExecRaw(to, "ROLLBACK");
    return result;
  }
  return ExecRaw(to, "COMMIT");
}

// Every entry of the file's schema must be one of the service's tables
// (or SQLite's own bookkeeping tables) or an index the service makes on
// one of them.
base::Status CheckSchema(sqlite3* h) {
  std::set<std::string> tables = {"sqlite_sequence", "sqlite_stat1", "sqlite_stat2", "sqlite_stat3", "sqlite_stat4"};
  std::set<std::string> indexes;
  for (const TableShape& t : TableShapes()) {
    tables.insert(t.name);
    indexes.insert(t.indexes.begin(), t.indexes.end());
  }
  Statement s;
  if (auto p = Prepare(h, "SELECT type, name, tbl_name, sql FROM sqlite_master", &s); !p) return p;
  int rc;
  while ((rc = sqlite3_step(s.st)) == SQLITE_ROW) {
    std::string type = ColumnText(s.st, 0), name = ColumnText(s.st, 1), table = ColumnText(s.st, 2);
    bool known = false;
    // A virtual table also says "table"; its module runs code of its own.
    if (type == "table") known = tables.count(name) > 0 && ColumnText(s.st, 3).rfind("CREATE TABLE", 0) == 0;
    if (type == "index") {
      known = tables.count(table) > 0 && (indexes.count(name) > 0 || name.rfind("sqlite_autoindex_" + table + "_", 0) == 0);
    }
    if (!known) return base::Error{"unexpected " + type + " \"" + name + "\""};
  }
  if (rc != SQLITE_DONE) return base::Error{sqlite3_errmsg(h)};
  return {};
}

}  // namespace

base::Status ExportDatabase(const std::string& path) {
  std::string live = PoolPath();
  if (live.empty()) return base::Error{"database is closed"};
  Handle from, to;
  if (auto s = Open(live, SQLITE_OPEN_READWRITE, &from); !s) return s;
  if (auto s = Create(path, &to); !s) return s;
  return CopyRows(from.h, to.h, Tokens::kEmpty);
}

base::Status ImportDatabase(const std::string& source, const std::string& built) {
  Handle from;
  // The source is a file of the restore's own, opened read-write so that a
  // copy taken in WAL mode can be read without its side files.
  if (auto s = Open(source, SQLITE_OPEN_READWRITE, &from); !s) {
    return base::Error{"integrity check failed: " + s.error().message};
  }
  auto integrity = Texts(from.h, "PRAGMA integrity_check");
  if (!integrity) return base::Error{"integrity check failed: " + integrity.error().message};
  if (integrity->size() != 1 || integrity->front() != "ok") {
    return base::Error{"integrity check failed: " + (integrity->empty() ? std::string("no answer") : integrity->front())};
  }
  auto users = Texts(from.h, "SELECT name FROM sqlite_master WHERE type='table' AND name='qd_user'");
  if (!users) return users.error();
  if (users->empty()) return base::Error{"not a vennick database"};
  if (auto s = CheckSchema(from.h); !s) return s;
  Handle to;
  if (auto s = Create(built, &to); !s) return s;
  return CopyRows(from.h, to.h, Tokens::kNew);
}

base::Status ReplaceDatabase(const std::string& path) {
  std::string live = PoolPath();
  if (live.empty()) return base::Error{"database is closed"};
  Handle src, dst;
  if (auto s = Open(path, SQLITE_OPEN_READONLY, &src); !s) return s;
  if (auto s = Open(live, SQLITE_OPEN_READWRITE, &dst); !s) return s;
  sqlite3_backup* b = sqlite3_backup_init(dst.h, "main", src.h, "main");
  if (!b) return base::Error{sqlite3_errmsg(dst.h)};
  int rc;
  int tries = 0;  // about 10 s of other writers at most
  do {
    rc = sqlite3_backup_step(b, -1);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) sqlite3_sleep(50);
  } while ((rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++tries < 200);
  sqlite3_backup_finish(b);
  if (rc != SQLITE_DONE) return base::Error{sqlite3_errmsg(dst.h)};
  return {};
}

}  // namespace store
