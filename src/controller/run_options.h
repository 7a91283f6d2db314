#pragma once
// A user's opt-in run settings, in the meta value "runOptions": the retry
// of tasks that met a network error, and the heartbeat after each scheduled
// run (a GET to an address the user names, which an outside monitor
// expects, so that a device that stopped running is noticed).
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"

namespace controller {

struct RunOptions {
  int retry_times = 0;    // further tries of a task that met a network error: 0 (off) to 3
  int retry_minutes = 1;  // the wait before each further try: 1 to 10 minutes
  std::string heartbeat_success;  // GET after a scheduled run without faults; "" for none
  std::string heartbeat_failure;  // GET after a scheduled run with a fault; "" for none
};

base::json::Ordered ToJson(const RunOptions& options);
// Missing keys keep the values of base; wrong types, ranges or addresses are errors.
base::Result<RunOptions> RunOptionsFromJson(const base::json::Json& v, RunOptions base);

RunOptions QueryRunOptions(int64_t user);
base::Status UpdateRunOptions(int64_t user, const RunOptions& options);

// The heartbeat after a scheduled run: a GET to the success or the failure
// address (none set: nothing), with the push's time limit, recorded among
// the push deliveries as channel "heartbeat".
void SendHeartbeat(int64_t user, bool failed);

}  // namespace controller
