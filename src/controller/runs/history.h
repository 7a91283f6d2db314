#pragma once
// The run history: every run of a user's tasks (scheduled, started from the
// web, or from the command line) leaves one record with its trigger, kind,
// start and end, each task's outcome and a copy of the run's log text. The
// user's log file itself is not touched: the copy is read after the end
// marker. Kept per user: the newest config::MaxRuns() runs, each with at
// most config::MaxRunLogBytes() of log text (the end of it).
// The run object (run.h) hands the record over when the run ends.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "controller/runs/outcome.h"
#include "models/models.h"
#include "store/records.h"

namespace controller {
class User;
}

namespace controller::history {

// The outcomes and their judging live in outcome.h.
using controller::Classify;
using controller::kAlready;
using controller::kFailed;
using controller::kLoggedOut;
using controller::kNetwork;
using controller::kOk;
using controller::kSiteChanged;
using controller::kUnconfirmed;
using controller::Outcome;

// One task's result in a run.
using TaskResult = models::TaskResult;

// Stores record with tasks and the log text at log_path ("" for none, read
// after the end marker was written), trims the user's history, then sends
// the logged-out alert. Store errors go to the process log only; a run
// never fails for its record.
void Store(store::UserRun& record, const std::vector<TaskResult>& tasks, const std::string& log_path);

// Opt-in push extras of a user, in the meta value "pushOptions"
// ({"alertLoggedOut":false,"summaryOnly":false}); both off by default.
using PushOptions = models::PushOptions;
PushOptions QueryPushOptions(int64_t user);
base::Status UpdatePushOptions(int64_t user, const PushOptions& options);

// The push after scheduled run run_id: the whole log (PushLog), or with
// summary_only the summary of tasks ("3 成功 / 1 Cookie 失效" and each
// failing task's reason in plain words, PlainReason; the raw line stays in
// the log).
base::Status PushAfterRun(User& user, int64_t run_id, const std::vector<TaskResult>& tasks);

// The tasks list of a stored run (its JSON text), [] when unreadable.
std::vector<TaskResult> ParseTasks(const std::string& json_text);
// A stored run as the API shows it, log included only when with_log.
models::Run RunView(const store::UserRun& run, bool with_log);

// The user's kept runs, newest first, without their logs.
base::Result<models::RunList> RecentRunViews(int64_t user);
// One of the user's runs with its log; kNotFound for another's or none.
base::Result<models::Run> RunDetail(int64_t user, int64_t run_id);
// The newest outcome of each task over the user's kept runs (firings that
// did not run left out).
base::Result<models::TaskStatusList> LatestTaskOutcomes(int64_t user);

}  // namespace controller::history
