#pragma once
// On-demand runs: the user's log is emptied, the task runs in a background
// task of its own, and the end marker follows on every way out.
#include <functional>
#include <memory>

#include "base/task.h"
#include "controller/run_state.h"
#include "logs/logger.h"

namespace controller {

// Writes the end marker when a task's scope ends, however it ends.
class EndGuard {
 public:
  explicit EndGuard(logs::LoggerPtr log) : log_(std::move(log)) {}
  ~EndGuard() { (void)log_->END(); }
  EndGuard(const EndGuard&) = delete;
  EndGuard& operator=(const EndGuard&) = delete;

 private:
  logs::LoggerPtr log_;
};

// Empties log at once, on the caller's thread, then runs task(log) in the
// background and appends the end marker. Emptying before the caller
// answers matters: the web interface reads the log right after starting a
// run and stops at the first end marker it sees, which must not be the
// previous run's.
inline void StartLogTask(const logs::LoggerPtr& log, std::function<void(logs::Logger&)> task) {
  (void)log->Remove();
  base::Go([log, task = std::move(task)] {
    EndGuard end(log);
    TrackedRun run(log, "");
    task(*log);
  });
}

}  // namespace controller
