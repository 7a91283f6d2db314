#pragma once
// The live state of one run: what it is doing, since when, and whether its
// owner asked it to stop. A run installs its token on the thread doing the
// work (RunScope); the child runner and the HTTP client look at the
// thread's token to register the running child and to abort a transfer.
#include <atomic>
#include <cstdint>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace base {

class RunToken {
 public:
  RunToken() : started_(std::chrono::steady_clock::now()) {}

  // Marks the run stopped and kills the process group of the child it is
  // waiting for, if any (SIGKILL to the whole group). Thread-safe.
  void Stop();
  // Whether the run's work must end now: stopped by its owner, or the
  // current task interrupted (past its time limit).
  bool stopped() const { return stopped_.load() || interrupted_.load(); }
  // Whether the owner asked the run to stop.
  bool stop_asked() const { return stopped_.load(); }
  // Ends the current task as Stop does, until Resume (the next task).
  void Interrupt();
  void Resume() { interrupted_.store(false); }

  // The child now running (its pid is its process group); 0 clears it. A
  // child registered after Stop is killed at once.
  void SetChild(int pgid);

  // What the run does now: a kind of task and a step inside it (a command
  // line, a name). Thread-safe.
  void SetTask(const std::string& task);
  void SetStep(const std::string& step);
  std::string task() const;
  std::string step() const;
  // Whole seconds since the token was made.
  int64_t Seconds() const;

 private:
  std::atomic<bool> stopped_{false};
  std::atomic<bool> interrupted_{false};
  mutable std::mutex mu_;
  int child_ = 0;
  std::string task_, step_;
  std::chrono::steady_clock::time_point started_;
};

// The token installed on this thread, or nullptr.
RunToken* CurrentRun();
// Whether this thread's run was asked to stop.
inline bool RunStopped() {
  RunToken* t = CurrentRun();
  return t && t->stopped();
}

// Why this thread's run must end: "stopped by user", or "stopped at the
// time limit" for an interrupted task.
inline const char* StopReason() {
  RunToken* t = CurrentRun();
  return t && !t->stop_asked() ? "stopped at the time limit" : "stopped by user";
}

// Installs token on this thread for the scope's life (the previous one is
// restored after).
class RunScope {
 public:
  explicit RunScope(std::shared_ptr<RunToken> token);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  std::shared_ptr<RunToken> token_;
  RunToken* previous_;
};

}  // namespace base
