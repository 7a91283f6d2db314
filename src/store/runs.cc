/*
 * Lists, measures and trims the stored runs. InsertRun stores a run through Create and then trims
 * the whole history by bytes through PruneHistory, shielding the new row; PruneRuns trims one
 * user's runs by count instead. Trimming by bytes and HistoryBytes share one size expression,
 * whose cast to BLOB makes length count bytes rather than characters.
 */
#include "store/runs.h"

#include "base/log.h"
#include "config/limits.h"
#include "store/pool.h"
#include "store/rows.h"
#include "store/schema.h"
#include "store/store.h"

namespace store {

base::Result<std::vector<UserRun>> RecentRuns(int64_t user_id, int64_t limit) {
  // Blanking the log selects '' in its place, so ReadRow's column positions still hold.
  const Field<UserRun> log = &UserRun::log;
  std::string sql = "SELECT " + SelectList<UserRun>(&log) + " FROM `" + TableOf<UserRun>().name +
                    "` WHERE `user_id` = ? ORDER BY `id` DESC LIMIT ?";
  std::vector<UserRun> rows;
  auto r = Run(sql, {user_id, limit}, [&](sqlite3_stmt* st) { rows.push_back(ReadRow<UserRun>(st)); });
  if (!r) return r.error();
  return rows;
}

base::Result<int64_t> PruneRuns(int64_t user_id, int64_t keep) {
  const std::string table = TableOf<UserRun>().name;
  // The inner SELECT picks the rows to keep: with ids 3, 5 and 8 and keep = 2, only 3 goes. The
  // user is bound twice, once for each level.
  return Run("DELETE FROM `" + table + "` WHERE `user_id` = ? AND `id` NOT IN (SELECT `id` FROM `" + table +
                 "` WHERE `user_id` = ? ORDER BY `id` DESC LIMIT ?)",
             {user_id, user_id, keep});
}

namespace {

// The bytes one row holds in its two long texts.
constexpr const char* kRowBytes = "length(CAST(`log` AS BLOB)) + length(CAST(`tasks` AS BLOB))";

}  // namespace

base::Status InsertRun(UserRun& run) {
  if (auto s = Create(run); !s) return s;
  // The run is already stored by now, so a failed trim is logged and not returned.
  if (auto pruned = PruneHistory(config::MaxHistoryBytes(), run.id); !pruned) {
    base::LogLine("run history: " + pruned.error().message);
  }
  return {};
}

base::Result<int64_t> PruneHistory(int64_t budget, int64_t keep_id) {
  // Sizes 40, 50 and 30, newest first, sum to 40, 90 and 120; a budget of 100 removes only the
  // oldest.
  const std::string table = TableOf<UserRun>().name;
  // Each run with the bytes of itself and every newer run: the ones whose
  // sum passes the budget go.
  return Run("DELETE FROM `" + table + "` WHERE `id` IN (SELECT `id` FROM (SELECT `id`, SUM(" + kRowBytes +
                 ") OVER (ORDER BY `id` DESC) AS `kept` FROM `" + table + "`) WHERE `kept` > ? AND `id` != ?)",
             {budget, keep_id});
}

base::Result<int64_t> HistoryBytes() {
  int64_t total = 0;
  // SUM over no rows is NULL; COALESCE makes an empty history 0.
  auto r = Run("SELECT COALESCE(SUM(" + std::string(kRowBytes) + "), 0) FROM `" + TableOf<UserRun>().name + "`", {},
               [&](sqlite3_stmt* st) { total = sqlite3_column_int64(st, 0); });
  if (!r) return r.error();
  return total;
}

}  // namespace store
