#pragma once
// Reads and trims of the run history that the generic record operations
// cannot do cheaply: a listing without the log texts, newest first, the
// removal of all but a user's newest runs, and the budget of the whole
// history: the log and task text of every user's runs together stay within
// config::MaxHistoryBytes() (VENNICK_MAX_HISTORY), the oldest runs of any
// user going first, so the history cannot fill a router's flash.
#include <cstdint>
#include <vector>

#include "base/result.h"
#include "store/records.h"

namespace store {

// The user's newest runs, newest first, at most limit, with `log` left
// empty; store error.
base::Result<std::vector<UserRun>> RecentRuns(int64_t user_id, int64_t limit);
// Removes all but the user's newest keep runs; the number removed, or store error.
base::Result<int64_t> PruneRuns(int64_t user_id, int64_t keep);

// Inserts run (its id is set) and then prunes the history to
// config::MaxHistoryBytes(), keeping run. The insert's store error; a
// failed prune is written to the process log and leaves the run stored.
base::Status InsertRun(UserRun& run);
// Removes runs of any user, oldest (smallest id) first, until the log and
// task text of the runs left takes at most budget bytes; the run keep_id is
// never removed (it may exceed the budget alone). The number removed, or
// store error.
base::Result<int64_t> PruneHistory(int64_t budget, int64_t keep_id);
// Bytes of log and task text the history holds; store error.
base::Result<int64_t> HistoryBytes();

}  // namespace store
