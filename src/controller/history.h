#pragma once
// The run history: every run of a user's tasks (scheduled, started from the
// web, or from the command line) leaves one record with its trigger, kind,
// start and end, each task's outcome and a copy of the run's log text. The
// user's log file itself is not touched: the copy is read after the end
// marker. Kept per user: the newest config::MaxRuns() runs, each with at
// most config::MaxRunLogBytes() of log text (the end of it).
//
// Recording hooks into the runs with two scopes: RunScope around a run (on
// the thread that runs it) and TaskScope around each task, whose log() the
// task writes through so that its outcome can be classified.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "logs/logger.h"
#include "store/records.h"

namespace controller {
class User;
}

namespace controller::history {

// What started a run.
enum class Trigger { kSchedule, kManual, kCli };
// "schedule", "manual", "cli".
const char* TriggerName(Trigger trigger);

// Runs started on this thread while the scope lives carry trigger (the
// default is kManual).
class TriggerScope {
 public:
  explicit TriggerScope(Trigger trigger);
  ~TriggerScope();
  TriggerScope(const TriggerScope&) = delete;
  TriggerScope& operator=(const TriggerScope&) = delete;

 private:
  Trigger previous_;
};

// Outcomes of a task.
inline constexpr const char* kOk = "ok";
inline constexpr const char* kAlready = "already";          // signed in already today
inline constexpr const char* kLoggedOut = "logged_out";     // missing or expired login
inline constexpr const char* kNetwork = "network";          // a request failed
inline constexpr const char* kSiteChanged = "site_changed"; // the page or answer no longer fits
inline constexpr const char* kFailed = "failed";            // non-zero exit, or refused otherwise

// The outcome of a task of kind ("template", "custom", "script", "repo")
// from the text it wrote (entry messages and raw output), and the line that
// decided it ("" for ok without a deciding line).
struct Outcome {
  std::string outcome;
  std::string line;
};
Outcome Classify(std::string_view kind, std::string_view text);

// One task's result in a run.
struct TaskResult {
  std::string kind;
  int64_t id = 0;  // template, custom or repository id; 0 for scripts
  std::string name;
  std::string outcome;
  std::string line;
};

// Records one run of user's tasks on the calling thread: the start now,
// the rest at Finish. A scope opened while another is open on the thread
// records nothing (the outer one holds the tasks).
class RunScope {
 public:
  RunScope(int64_t user, std::string kind);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

  // Stores the record with the end time and the log text at log_path (after
  // the end marker was written), then trims the user's history. Store
  // errors go to the process log only; a run never fails for its record.
  void Finish(const std::string& log_path);

 private:
  friend class TaskScope;
  bool active_ = false;
  store::UserRun record_;
  std::vector<TaskResult> tasks_;
};

// One task of the current run. Writes through log() reach the wrapped log
// unchanged; the scope keeps the first 64 KiB of them to classify the task
// when it ends. Without a current run it only forwards.
class TaskScope {
 public:
  TaskScope(logs::Logger& log, const char* kind, int64_t id, std::string name);
  ~TaskScope();
  TaskScope(const TaskScope&) = delete;
  TaskScope& operator=(const TaskScope&) = delete;

  logs::Logger& log();

 private:
  class Tee;
  logs::Logger& inner_;
  TaskResult result_;
  std::unique_ptr<Tee> tee_;
};

// StartLogTask (end_guard.h) recorded as a run of kind: empties log at
// once, runs task(log) in the background, appends the end marker, then
// stores the run. The task opens its own TaskScope.
void StartRecordedTask(int64_t user, std::string kind, const logs::LoggerPtr& log,
                       std::function<void(logs::Logger&)> task);

// Opt-in push extras of a user, in the meta value "pushOptions"
// ({"alertLoggedOut":false,"summaryOnly":false}); both off by default.
struct PushOptions {
  bool alert_logged_out = false;  // one message when a template turns logged_out
  bool summary_only = false;      // scheduled pushes carry a summary, not the log
};
PushOptions QueryPushOptions(int64_t user);
base::Status UpdatePushOptions(int64_t user, const PushOptions& options);
base::json::Ordered ToJson(const PushOptions& options);

// The push after a scheduled run on this thread: the whole log (PushLog),
// or with summary_only the summary of the run just recorded on this thread
// ("3 成功 / 1 Cookie 失效" and the failing tasks' lines).
base::Status PushAfterRun(User& user);

// The tasks list of a stored run (its JSON text), [] when unreadable.
std::vector<TaskResult> ParseTasks(const std::string& json_text);
// A stored run as the API shows it, log included only when with_log.
base::json::Ordered RunToJson(const store::UserRun& run, bool with_log);

}  // namespace controller::history
