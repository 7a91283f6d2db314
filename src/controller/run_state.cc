/*
 * Holds a process-wide, mutex-guarded list of the runs now going, each entry pairing the log it
 * writes with its run token. A TrackedRun adds its entry when built and removes it when destroyed.
 * Queries and stops turn the user id into the registered log, match entries on that pointer, and
 * read or stop their tokens.
 */
#include "controller/run_state.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace controller {
namespace {

struct Live {
  // Compared as an address only, never dereferenced here.
  const logs::Logger* log;
  std::shared_ptr<base::RunToken> token;
};

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}
std::vector<Live>& Runs() {
  static std::vector<Live> runs;
  return runs;
}

// The user's registered log: runs are told apart by the log they write.
const logs::Logger* LogOf(int64_t user_id) {
  auto log = logs::GetLogs(user_id);
  return log ? log.value().get() : nullptr;
}

}  // namespace

TrackedRun::TrackedRun(logs::LoggerPtr log, const std::string& task)
    : log_(std::move(log)), token_(std::make_shared<base::RunToken>()), scope_(token_) {
  token_->SetTask(task);
  std::lock_guard lock(Mu());
  Runs().push_back({log_.get(), token_});
}

TrackedRun::~TrackedRun() {
  {
    // Unregistering comes first: once the entry is gone StopRun cannot reach this token between
    // the stopped() test and the closing line.
    std::lock_guard lock(Mu());
    auto& runs = Runs();
    runs.erase(std::remove_if(runs.begin(), runs.end(), [this](const Live& l) { return l.token == token_; }),
               runs.end());
  }
  if (token_->stopped()) {
    // The killed child's status ("signal: killed") ends without a line break.
    (void)log_->Write("\n");
    log_->Println(kStoppedByUser);
  }
}

RunStatus QueryRun(int64_t user_id) {
  const logs::Logger* log = LogOf(user_id);
  RunStatus status;
  if (!log) return status;
  std::lock_guard lock(Mu());
  for (const Live& l : Runs()) {
    if (l.log != log) continue;
    // New runs are appended, so a later match overwrites an earlier one and the newest run is
    // reported.
    status.running = true;
    status.task = l.token->task();
    status.step = l.token->step();
    status.seconds = l.token->Seconds();
  }
  return status;
}

int StopRun(int64_t user_id) {
  const logs::Logger* log = LogOf(user_id);
  if (!log) return 0;
  int stopped = 0;
  std::lock_guard lock(Mu());
  for (const Live& l : Runs()) {
    if (l.log != log) continue;
    l.token->Stop();
    ++stopped;
  }
  return stopped;
}

}  // namespace controller
