#include "base/run_token.h"

#include <signal.h>

namespace base {
namespace {
thread_local RunToken* current = nullptr;
}  // namespace

void RunToken::Stop() {
  stopped_.store(true);
  std::lock_guard lock(mu_);
  if (child_ > 0) ::kill(-child_, SIGKILL);
}

void RunToken::Interrupt() {
  interrupted_.store(true);
  std::lock_guard lock(mu_);
  if (child_ > 0) ::kill(-child_, SIGKILL);
}

void RunToken::SetChild(int pgid) {
  std::lock_guard lock(mu_);
  child_ = pgid;
  if (pgid > 0 && stopped()) ::kill(-pgid, SIGKILL);
}

void RunToken::SetTask(const std::string& task) {
  std::lock_guard lock(mu_);
  task_ = task;
  step_.clear();
}

void RunToken::SetStep(const std::string& step) {
  std::lock_guard lock(mu_);
  step_ = step;
}

std::string RunToken::task() const {
  std::lock_guard lock(mu_);
  return task_;
}

std::string RunToken::step() const {
  std::lock_guard lock(mu_);
  return step_;
}

int64_t RunToken::Seconds() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started_).count();
}

RunToken* CurrentRun() { return current; }

RunScope::RunScope(std::shared_ptr<RunToken> token) : token_(std::move(token)), previous_(current) {
  current = token_.get();
}

RunScope::~RunScope() { current = previous_; }

}  // namespace base
