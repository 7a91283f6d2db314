#include "store/backup.h"

#include <sqlite3.h>

#include "store/pool.h"
#include "store/schema.h"

namespace store {
namespace {

// Opens path read-write without creating it.
base::Result<sqlite3*> OpenExisting(const std::string& path) {
  sqlite3* handle = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    std::string msg = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    if (handle) sqlite3_close_v2(handle);
    return base::Error{msg};
  }
  sqlite3_busy_timeout(handle, 5000);
  return handle;
}

struct Handle {
  sqlite3* h;
  ~Handle() { sqlite3_close_v2(h); }
};

// The first column of every row of sql, each as text.
base::Result<std::vector<std::string>> Texts(sqlite3* h, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(h, sql, -1, &st, nullptr) != SQLITE_OK) return base::Error{sqlite3_errmsg(h)};
  std::vector<std::string> out;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) out.push_back(ColumnText(st, 0));
  std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(h);
  sqlite3_finalize(st);
  if (!err.empty()) return base::Error{err};
  return out;
}

}  // namespace

base::Status CopyDatabase(const std::string& path) {
  std::string live = PoolPath();
  if (live.empty()) return base::Error{"database is closed"};
  auto handle = OpenExisting(live);
  if (!handle) return handle.error();
  Handle guard{handle.value()};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(guard.h, "VACUUM INTO ?", -1, &st, nullptr) != SQLITE_OK) {
    return base::Error{sqlite3_errmsg(guard.h)};
  }
  sqlite3_bind_text(st, 1, path.c_str(), -1, SQLITE_TRANSIENT);
  int rc = sqlite3_step(st);
  std::string err = rc == SQLITE_DONE ? "" : sqlite3_errmsg(guard.h);
  sqlite3_finalize(st);
  if (!err.empty()) return base::Error{err};
  return {};
}

base::Status CheckDatabase(const std::string& path) {
  auto handle = OpenExisting(path);
  if (!handle) return handle.error();
  Handle guard{handle.value()};
  auto integrity = Texts(guard.h, "PRAGMA integrity_check");
  if (!integrity) return base::Error{"integrity check failed: " + integrity.error().message};
  if (integrity->size() != 1 || integrity->front() != "ok") {
    return base::Error{"integrity check failed: " + (integrity->empty() ? std::string("no answer") : integrity->front())};
  }
  auto tables = Texts(guard.h, "SELECT name FROM sqlite_master WHERE type='table' AND name='qd_user'");
  if (!tables) return tables.error();
  if (tables->empty()) return base::Error{"not a vennick database"};
  return Migrate(guard.h);
}

base::Status ReplaceDatabase(const std::string& path) {
  std::string live = PoolPath();
  if (live.empty()) return base::Error{"database is closed"};
  auto source = OpenExisting(path);
  if (!source) return source.error();
  Handle src{source.value()};
  auto dest = OpenExisting(live);
  if (!dest) return dest.error();
  Handle dst{dest.value()};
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
