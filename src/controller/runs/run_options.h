#pragma once
// A user's opt-in run settings, in the meta value "runOptions": the retry
// of tasks that met a network error, and the heartbeat after each scheduled
// run (a GET to an address the user names, which an outside monitor
// expects, so that a device that stopped running is noticed).
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "models/models.h"

namespace controller {

using RunOptions = models::RunOptions;

// Checks the ranges (retries 0 to 3, 1 to 10 minutes) and the heartbeat
// addresses, which it trims; the first fault's text.
base::Status CheckRunOptions(RunOptions& options);
// Missing keys keep the values of base; wrong types, ranges or addresses are errors.
base::Result<RunOptions> RunOptionsFromJson(const base::json::Json& v, RunOptions base);

RunOptions QueryRunOptions(int64_t user);
base::Status UpdateRunOptions(int64_t user, const RunOptions& options);
// Checks options, then keeps them; the options as kept.
base::Result<RunOptions> SaveRunOptions(int64_t user, RunOptions options);

// The heartbeat after a scheduled run: a GET to the success or the failure
// address (none set: nothing), with the push's time limit, recorded among
// the push deliveries as channel "heartbeat".
void SendHeartbeat(int64_t user, bool failed);

}  // namespace controller
