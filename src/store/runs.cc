#include "store/runs.h"

#include "store/pool.h"
#include "store/schema.h"

namespace store {

base::Result<std::vector<UserRun>> RecentRuns(int64_t user_id, int64_t limit) {
  const Table<UserRun>& t = TableOf<UserRun>();
  std::string cols = "`id`";
  for (const Column<UserRun>& c : t.columns) {
    cols += std::string(",") + (std::string(c.name) == "log" ? "''" : std::string("`") + c.name + "`");
  }
  std::string sql = "SELECT " + cols + " FROM `" + t.name + "` WHERE `user_id` = ? ORDER BY `id` DESC LIMIT ?";
  std::vector<UserRun> rows;
  auto r = Run(sql, {user_id, limit}, [&](sqlite3_stmt* st) {
    UserRun row;
    row.id = sqlite3_column_int64(st, 0);
    row.user_id = sqlite3_column_int64(st, 1);
    row.trigger = ColumnText(st, 2);
    row.kind = ColumnText(st, 3);
    row.start_time = ColumnText(st, 4);
    row.start_unix = sqlite3_column_int64(st, 5);
    row.end_time = ColumnText(st, 6);
    row.end_unix = sqlite3_column_int64(st, 7);
    row.tasks = ColumnText(st, 8);
    rows.push_back(std::move(row));
  });
  if (!r) return r.error();
  return rows;
}

base::Result<int64_t> PruneRuns(int64_t user_id, int64_t keep) {
  const std::string table = TableOf<UserRun>().name;
  return Run("DELETE FROM `" + table + "` WHERE `user_id` = ? AND `id` NOT IN (SELECT `id` FROM `" + table +
                 "` WHERE `user_id` = ? ORDER BY `id` DESC LIMIT ?)",
             {user_id, user_id, keep});
}

}  // namespace store
