#pragma once
// One run of a user's tasks, however it was started: a schedule firing, the
// command-line run, or an action from the web (one template, custom request
// or script, a repository run, pull, install or clone, a tool check, the
// script-folder set-up). Every start path builds a Run; nothing else empties
// a user's log for a run, writes its end marker or records it.
//
// States, in order:
//   started   Begin: the log is emptied and the run is registered as live
//             (QueryRun shows it, StopRun reaches it, a schedule firing of
//             the user meets it). The run's time limit starts.
//   running   Task, once per task, on the run's thread: the task's limit
//             starts, the task writes through the logger it is handed, and
//             its outcome is taken (stopped, timeout, the answer's judgement
//             or the text's). A task that met a network error is tried again
//             when the user's retry is on. After a stop or the run's limit no
//             further task starts.
//   ended     Finish, once, in this order:
//             1. the line that tells why the run ended early, if it did
//                (kStoppedByUser, or the run's time-limit line);
//             2. the run stops being live for its owner (QueryRun shows
//                no run going once the web sees the end marker; StopRun
//                passes it by);
//             3. the end marker;
//             4. the record in the run history (with the log text just
//                ended), then the logged-out alert;
//             5. for a schedule firing: the push of the log or summary, the
//                last-run time, the heartbeat;
//             6. the run leaves the registry: until here a firing of the
//                user's other entries meets it and is skipped.
//
// A firing that meets a scheduled run of the same user at another time of
// day is not a run: it writes the skip line, a record with the outcome
// skipped, and a short push (Skip).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/run_token.h"
#include "controller/runs/history.h"
#include "controller/runs/outcome.h"
#include "logs/logger.h"

namespace controller {

class User;

// The line a run stopped by its owner ends with (before the end marker).
inline constexpr const char* kStoppedByUser = "运行已被用户停止";

// What started a run.
enum class Trigger { kSchedule, kManual, kCli };
// "schedule", "manual", "cli".
const char* TriggerName(Trigger trigger);

class Run {
 public:
  struct Spec {
    int64_t user = 0;
    Trigger trigger = Trigger::kManual;
    std::string kind;  // "all", "template", "repo-pull", ...
    int slot = -1;     // a schedule entry's minute of the day
  };
  // A task's work: writes through the logger it is given; may return the
  // outcome itself (a custom request's judged answer), else the text decides.
  using Work = std::function<std::optional<Outcome>(logs::Logger& log)>;

  // Starts a run: registers it and empties log. For a schedule firing that
  // meets the user's scheduled run of another slot: nullptr, and how long
  // that run has gone on in *busy_seconds (see Skip).
  static std::shared_ptr<Run> Begin(logs::LoggerPtr log, Spec spec, int64_t* busy_seconds = nullptr);
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  // Runs one task on the calling thread (the run's thread) and keeps its
  // result. Returns at once when the run was stopped or reached its limit.
  void Task(const std::string& kind, int64_t id, const std::string& name, const Work& work);
  // Whether no further task starts (stopped, or past the run's limit).
  bool Over() const;
  // Asks the run to stop: its child is killed, its transfer aborted, a
  // retry's wait cut short. Thread-safe.
  void Stop();
  // The end steps (see above); later calls do nothing.
  void Finish(User* scheduled = nullptr);

  logs::Logger& log() { return *log_; }
  const std::vector<history::TaskResult>& tasks() const { return tasks_; }

  // Begin, then body(run) and Finish on a background task. The log is
  // emptied before this returns: the web reads the log right after starting
  // a run and stops at the first end marker, which must not be the last
  // run's.
  static void Background(logs::LoggerPtr log, Spec spec, std::function<void(Run&)> body);

  // A firing that met a running scheduled run: the skip line (process log
  // and user log), a record with the outcome skipped and how long the other
  // run has gone on, and a short push to the user's channels.
  static void Skip(User& user, const Spec& spec, int64_t other_seconds);

 private:
  Run(logs::LoggerPtr log, Spec spec);
  void Watch();

  logs::LoggerPtr log_;
  Spec spec_;
  std::shared_ptr<base::RunToken> token_;
  store::UserRun record_;
  std::vector<history::TaskResult> tasks_;
  std::chrono::steady_clock::time_point started_;
  int64_t task_limit_ = 0;
  int64_t run_limit_ = 0;
  bool finished_ = false;

  // The watchdog: ends the current task at its limit and the run at its.
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> task_deadline_;
  bool task_expired_ = false;
  bool run_expired_ = false;
  bool closing_ = false;
  std::thread watchdog_;
};

// A user's run as its owner sees it.
using RunStatus = models::RunStatus;

// The newest run of the user that is still going (running false when none).
RunStatus QueryRun(int64_t user_id);
// Stops every run of the user: kills the child each is waiting for and
// aborts its transfer. Returns how many runs were told to stop.
int StopRun(int64_t user_id);

}  // namespace controller
