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
#include "controller/outcome.h"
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
struct TaskResult {
  std::string kind;
  int64_t id = 0;  // template, custom or repository id; 0 for scripts
  std::string name;
  std::string outcome;
  std::string line;
  std::string attempts;  // every try when it was tried again: "网络错误 → 第 2 次成功"; "" otherwise
};

// Stores record with tasks and the log text at log_path ("" for none, read
// after the end marker was written), trims the user's history, then sends
// the logged-out alert. Store errors go to the process log only; a run
// never fails for its record.
void Store(store::UserRun& record, const std::vector<TaskResult>& tasks, const std::string& log_path);

// Opt-in push extras of a user, in the meta value "pushOptions"
// ({"alertLoggedOut":false,"summaryOnly":false}); both off by default.
struct PushOptions {
  bool alert_logged_out = false;  // one message when a template turns logged_out
  bool summary_only = false;      // scheduled pushes carry a summary, not the log
};
PushOptions QueryPushOptions(int64_t user);
base::Status UpdatePushOptions(int64_t user, const PushOptions& options);
base::json::Ordered ToJson(const PushOptions& options);

// The push after a scheduled run: the whole log (PushLog), or with
// summary_only the summary of tasks ("3 成功 / 1 Cookie 失效" and the
// failing tasks' lines).
base::Status PushAfterRun(User& user, const std::vector<TaskResult>& tasks);

// The tasks list of a stored run (its JSON text), [] when unreadable.
std::vector<TaskResult> ParseTasks(const std::string& json_text);
// A stored run as the API shows it, log included only when with_log.
base::json::Ordered RunToJson(const store::UserRun& run, bool with_log);

}  // namespace controller::history
