#pragma once
// Reads and trims of the run history that the generic record operations
// cannot do cheaply: a listing without the log texts, newest first, and the
// removal of all but a user's newest runs.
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

}  // namespace store
