#pragma once
// A pool of worker threads started on demand. Jobs run in the order they
// were queued. A job that finds no idle worker starts a new one while fewer
// than max_threads run; past that it waits in the queue. A worker that finds
// no job for idle_timeout ends, except the first min_threads, which stay.
// So a quiet process holds min_threads workers, a busy one at most
// max_threads, and memory and threads follow the load back down.
//
// An exception escaping a job is written to the process log and swallowed.
// Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace base {

class WorkPool {
 public:
  struct Options {
    size_t max_threads = 8;  // at least 1
    size_t min_threads = 0;  // workers that never end for idleness; at most max_threads
    std::chrono::milliseconds idle_timeout{10'000};
  };

  // Starts the min_threads workers at once.
  explicit WorkPool(Options options);
  // Shutdown().
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  // Queues fn. Returns false, and drops fn, after Shutdown or when no
  // worker runs and none can be started (the system refused a thread).
  bool Submit(std::function<void()> fn);

  // Takes no more jobs, lets the workers run every job already queued, and
  // waits until every worker has ended. Called from a job it would wait for
  // itself: it then only stops taking jobs and returns.
  void Shutdown();

  struct Stats {
    size_t threads = 0;       // workers alive now
    size_t idle = 0;          // of those, waiting for a job
    size_t queued = 0;        // jobs waiting for a worker
    size_t peak_threads = 0;  // most workers alive at once so far
    size_t completed = 0;     // jobs run to their end (or to an exception)
  };
  Stats stats() const;

 private:
  void Work();
  // Starts one worker; false when the system refuses a thread.
  bool StartLocked();

  const Options options_;
  mutable std::mutex mu_;
  std::condition_variable work_;     // a job arrived, or shutdown
  std::condition_variable changed_;  // a worker ended
  std::deque<std::function<void()>> jobs_;
  size_t threads_ = 0;
  size_t idle_ = 0;
  size_t peak_ = 0;
  size_t completed_ = 0;
  bool stopping_ = false;
};

}  // namespace base
