#pragma once
// Live runs per user: which run of a user is going, what it does now, and
// stopping it. A run is tracked for the life of a TrackedRun on the thread
// doing its work; its owner can ask how it goes and stop it.
#include <cstdint>
#include <memory>
#include <string>

#include "base/run_token.h"
#include "logs/logger.h"

namespace controller {

// The line a run stopped by its owner ends with (before the end marker).
inline constexpr const char* kStoppedByUser = "运行已被用户停止";

// Tracks a run writing into log on this thread: registers it, installs its
// token on the thread, and on the way out writes kStoppedByUser when it was
// stopped, then forgets it.
class TrackedRun {
 public:
  TrackedRun(logs::LoggerPtr log, const std::string& task);
  ~TrackedRun();
  TrackedRun(const TrackedRun&) = delete;
  TrackedRun& operator=(const TrackedRun&) = delete;

  base::RunToken& token() { return *token_; }

 private:
  logs::LoggerPtr log_;
  std::shared_ptr<base::RunToken> token_;
  base::RunScope scope_;
};

// A user's run as its owner sees it.
struct RunStatus {
  bool running = false;
  std::string task;  // the kind being run ("template", "script", ...), "" when unknown
  std::string step;  // the command now running, "" when none
  int64_t seconds = 0;
};

// The newest run of the user that is still going (running false when none).
RunStatus QueryRun(int64_t user_id);
// Stops every run of the user: kills the child each is waiting for and
// aborts its transfer. Returns how many runs were told to stop.
int StopRun(int64_t user_id);

}  // namespace controller
