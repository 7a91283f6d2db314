/*
 * Ties each record type to its SQLite table and brings a database up to that shape. Each TableOf
 * builds its description on first use, and both MigrateTable and ShapeOf walk it, so a column
 * added there reaches new tables, existing tables and the reported shapes alike. Migrate handles
 * the tables in one transaction on the caller's handle. It only adds tables, columns and indexes;
 * it does not drop, rename or retype what is there.
 */
#include "store/schema.h"

#include <sqlite3.h>

#include <set>

#include "store/pool.h"

namespace store {

// The order of the columns fixes the result positions in SelectList and ReadRow: `id` is 0,
// option_key 1, option_value 2. Queries name their columns, so the order inside an existing table
// need not match.
template <>
const Table<Option>& TableOf<Option>() {
  // A function-local static is built once, even when threads race to the first call, and the
  // returned reference stays valid afterwards.
  static const Table<Option> t{"qd_option",
                               {Text("option_key", &Option::option_key, Key::kUnique),
                                LongText("option_value", &Option::option_value)}};
  return t;
}

// The unique name makes Create fail for a second user with the same name.
template <>
const Table<User>& TableOf<User>() {
  static const Table<User> t{"qd_user",
                             {Text("name", &User::name, Key::kUnique), Text("password", &User::password),
                              Integer("level", &User::level, Key::kIndex),
                              Text("token", &User::token, Key::kIndex)}};
  return t;
}

// The two indexes are separate and not unique, so the table itself accepts several rows with the
// same user and key. The template, custom and repo tables work the same way.
template <>
const Table<UserMeta>& TableOf<UserMeta>() {
  static const Table<UserMeta> t{"qd_user_meta",
                                 {Integer("user_id", &UserMeta::user_id, Key::kIndex),
                                  Text("meta_key", &UserMeta::meta_key, Key::kIndex),
                                  LongText("meta_value", &UserMeta::meta_value)}};
  return t;
}

template <>
const Table<UserTemplate>& TableOf<UserTemplate>() {
  static const Table<UserTemplate> t{"qd_user_template",
                                     {Integer("user_id", &UserTemplate::user_id, Key::kIndex),
                                      Text("type", &UserTemplate::type, Key::kIndex),
                                      Text("use_name", &UserTemplate::use_name, Key::kIndex),
                                      LongText("use_value", &UserTemplate::use_value)}};
  return t;
}

template <>
const Table<UserCustom>& TableOf<UserCustom>() {
  static const Table<UserCustom> t{"qd_user_custom",
                                   {Integer("user_id", &UserCustom::user_id, Key::kIndex),
                                    Text("custom_key", &UserCustom::custom_key, Key::kIndex),
                                    LongText("custom_value", &UserCustom::custom_value)}};
  return t;
}

template <>
const Table<UserRepo>& TableOf<UserRepo>() {
  static const Table<UserRepo> t{"qd_user_repo",
                                 {Integer("user_id", &UserRepo::user_id, Key::kIndex),
                                  Text("repo_name", &UserRepo::repo_name, Key::kIndex),
                                  Text("repo_path", &UserRepo::repo_path),
                                  LongText("repo_value", &UserRepo::repo_value)}};
  return t;
}

// The field `trigger` lives in the column `run_trigger`: Where and Set take the field, but SQL
// written by hand must use the column name.
template <>
const Table<UserRun>& TableOf<UserRun>() {
  static const Table<UserRun> t{"qd_user_run",
                                {Integer("user_id", &UserRun::user_id, Key::kIndex), Text("run_trigger", &UserRun::trigger),
                                 Text("kind", &UserRun::kind), Text("start_time", &UserRun::start_time),
                                 Integer("start_unix", &UserRun::start_unix), Text("end_time", &UserRun::end_time),
                                 Integer("end_unix", &UserRun::end_unix), LongText("tasks", &UserRun::tasks),
                                 LongText("log", &UserRun::log)}};
  return t;
}

namespace {

// For qd_user and level this names the index `idx_qd_user_level`. ShapeOf builds the same name on
// its own, so the two must change together. IF NOT EXISTS lets every migration repeat the
// statement.
std::string IndexSql(const std::string& table, const char* column, bool unique) {
  return std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS `idx_" + table + "_" +
         column + "` ON `" + table + "`(`" + column + "`)";
}

base::Result<std::set<std::string>> ExistingColumns(sqlite3* handle, const std::string& table) {
  std::set<std::string> existing;
  sqlite3_stmt* st = nullptr;
  std::string sql = "PRAGMA table_info(`" + table + "`)";
  if (sqlite3_prepare_v2(handle, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    return base::Error{sqlite3_errmsg(handle)};
  }
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) existing.insert(ColumnText(st, 1));
  // Finalized before rc is checked, so the statement is released on the error path too.
  sqlite3_finalize(st);
  if (rc != SQLITE_DONE) return base::Error{sqlite3_errmsg(handle)};
  return existing;
}

template <typename T>
base::Status MigrateTable(sqlite3* handle) {
  const Table<T>& def = TableOf<T>();
  const std::string table = def.name;
  auto existing = ExistingColumns(handle, table);
  if (!existing) return existing.error();
  if (existing->empty()) {
    // The type `integer` with PRIMARY KEY makes `id` an alias of SQLite's row id, which is why
    // Create can omit it and read it back as the last insert id.
    std::string sql = "CREATE TABLE `" + table + "` (`id` integer PRIMARY KEY";
    for (const Column<T>& c : def.columns) {
      sql += std::string(",`") + c.name + "` " + c.sql_type + (c.key == Key::kUnique ? " UNIQUE" : "");
    }
    sql += ")";
    if (auto s = ExecRaw(handle, sql); !s) return s;
  } else {
    for (const Column<T>& c : def.columns) {
      // Columns are compared by name alone; a changed type, or a key newly made unique, has no
      // effect on a column that already exists.
      if (existing->count(c.name)) continue;
      std::string sql = "ALTER TABLE `" + table + "` ADD COLUMN `" + c.name + "` " + c.sql_type;
      if (auto s = ExecRaw(handle, sql); !s) return s;
      // SQLite cannot add a UNIQUE column: a unique index stands for it.
      if (c.key == Key::kUnique) {
        // This fails, and with it the migration, if rows already in the table hold equal values in
        // the column.
        if (auto s = ExecRaw(handle, IndexSql(table, c.name, true)); !s) return s;
      }
    }
  }
  // Runs for new and existing tables alike, and after the columns are in place, because an index
  // needs its column. It also adds an index to an old column whose key became kIndex.
  for (const Column<T>& c : def.columns) {
    if (c.key != Key::kIndex) continue;
    if (auto s = ExecRaw(handle, IndexSql(table, c.name, false)); !s) return s;
  }
  return {};
}

}  // namespace

namespace {

template <typename T>
TableShape ShapeOf() {
  const Table<T>& def = TableOf<T>();
  // `id` is put in by hand, as the description does not list it.
  TableShape shape{def.name, {"id"}, {}};
  for (const Column<T>& c : def.columns) {
    shape.columns.push_back(c.name);
    // Unique columns are listed too, though a freshly created table enforces them inline and has
    // no index of this name; only a column added later gets one.
    if (c.key != Key::kNone) shape.indexes.push_back(std::string("idx_") + def.name + "_" + c.name);
  }
  return shape;
}

}  // namespace

// A new record type must be added here and in Migrate, which keeps its own list.
const std::vector<TableShape>& TableShapes() {
  static const std::vector<TableShape> shapes = {ShapeOf<Option>(),       ShapeOf<User>(),       ShapeOf<UserMeta>(),
                                                 ShapeOf<UserTemplate>(), ShapeOf<UserCustom>(), ShapeOf<UserRepo>(),
                                                 ShapeOf<UserRun>()};
  return shapes;
}

base::Status Migrate(sqlite3* handle) {
  // Taking the write lock before looking at the tables keeps two processes from both finding a
  // table missing and both creating it.
  if (auto s = ExecRaw(handle, "BEGIN IMMEDIATE"); !s) return s;
  base::Status result = MigrateTable<Option>(handle);
  // After the first failure the remaining tables are skipped, so result keeps that first error.
  if (result) result = MigrateTable<User>(handle);
  if (result) result = MigrateTable<UserMeta>(handle);
  if (result) result = MigrateTable<UserTemplate>(handle);
  if (result) result = MigrateTable<UserCustom>(handle);
  if (result) result = MigrateTable<UserRepo>(handle);
  if (result) result = MigrateTable<UserRun>(handle);
  // SQLite rolls back schema changes as well, so the tables migrated before the failure return to
  // their earlier shape.
  if (!result) {
    (void)ExecRaw(handle, "ROLLBACK");
    return result;
  }
  return ExecRaw(handle, "COMMIT");
}

}  // namespace store
