// Opening and closing the database.
#include "store/store.h"

#include "store/pool.h"
#include "store/schema.h"

namespace store {

base::Status NewSqlite3(const std::string& path, bool debug) {
  auto repaired = RenameDb(path);
  if (!repaired) return repaired.error();
  auto handle = OpenHandle(path);
  if (!handle) return handle.error();
  base::Status migrated = Migrate(handle.value());
  // The migration's own handle is closed before its result is checked, so a failed migration
  // leaves no connection behind and returns before any pool is opened.
  sqlite3_close_v2(handle.value());
  if (!migrated) return migrated;
  OpenPool(path, debug);
  return {};
}

base::Status Close() {
  ClosePool();
  return {};
}

}  // namespace store
