#pragma once
// A cron scheduler: entries of a five-field expression and a job, fired in
// the service zone by one scheduler thread. The jobs of firings run on a
// small pool of run threads (base::WorkPool), at most max_running at once;
// further firings wait in the order they fired and start as runs end. A
// firing never waits for the scheduler or for the end of an earlier firing
// while fewer than max_running jobs run; run threads end when idle.
//
// Clock jumps. Routers often boot with a wrong date and later jump by
// months, so the thread never sleeps longer than kMaxSleepMillis and reads
// the wall clock (base::NowMillis) afresh on every wake-up:
// - an entry fires only while the clock is inside its firing minute; if the
//   clock jumped past that minute the firing is skipped (not made up for)
//   and the entry waits for its own next minute after the new time;
// - if the clock went back by more than kBackwardJumpMillis, every entry is
//   planned again from the new time, so entries fire at their minutes again.
// A jump is told apart from time passing by a monotonic clock read beside
// the wall clock: a jump of more than kJumpLogMillis (either way) writes
// one line in the service log, at the first pass after it.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "base/pool.h"
#include "base/result.h"
#include "config/limits.h"
#include "schedule/cron.h"

namespace schedule {

// The newest clock jump a scheduler of this process logged: the wall
// clock's time just after it and its size (negative: back); zeros when
// none was seen.
struct ClockJump {
  int64_t at_unix = 0;
  int64_t millis = 0;
};
ClockJump LastClockJump();

class Scheduler {
 public:
  static constexpr int64_t kMaxSleepMillis = 60'000;
  static constexpr int64_t kBackwardJumpMillis = 60'000;
  static constexpr int64_t kJumpLogMillis = 10 * 60'000;
  // The plan of an entry that can never fire.
  static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

  // Scheduled runs going on at once: runs mostly wait for sites and child
  // processes, and each holds a thread, buffers and perhaps a child.
  static constexpr size_t kMaxRunning = config::kMaxScheduledRuns;
  // Run threads end after this long without a job.
  static constexpr std::chrono::milliseconds kRunIdleTimeout = config::kRunIdleTimeout;

  explicit Scheduler(size_t max_running = kMaxRunning);
  // Stops the thread (see Stop), then waits for the jobs already started or
  // queued.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Adds an entry and plans its first firing after the current time.
  // Returns its id (1, 2, ...; never reused) or the parse error of
  // expression. An expression that never fires (e.g. "0 0 30 2 *") is
  // accepted and never fires. Takes effect at once if the thread runs.
  base::Result<int> Add(std::string_view expression, std::function<void()> job);
  // Removes an entry; an unknown id is ignored. A firing already started
  // goes on.
  void Remove(int id);
  // Starts the scheduler thread (no-op if running). Every entry is planned
  // again from the current time.
  void Start();
  // Stops the scheduler thread and waits for it to leave; jobs already
  // running or queued are not waited for (they still run). Entries stay.
  // May be restarted.
  void Stop();
  // Number of entries.
  size_t size() const;
  // The run threads and their queue.
  base::WorkPool::Stats runs() const { return runs_.stats(); }

  // What one pass did.
  struct TickResult {
    std::vector<int> fired;       // ids of the entries whose jobs were handed to the run threads
    int64_t next_unix = kNever;   // earliest planned firing afterwards
    // The wall clock's jump since the previous pass beyond the time that
    // passed (negative: back), when more than kJumpLogMillis; else 0.
    int64_t clock_jump_millis = 0;
  };
  // One pass of the scheduler thread with the wall clock at now_millis:
  // hands the run threads the job of every entry whose firing minute holds now, re-plans
  // fired and skipped entries, and returns the earliest plan. The thread
  // calls it on each wake-up; tests may call it directly (without Start)
  // to drive the scheduler through any sequence of clock readings.
  // steady_millis is a monotonic reading taken with now_millis (the
  // default reads the process's steady clock); the difference of the two
  // between passes is the clock's jump.
  TickResult Tick(int64_t now_millis, int64_t steady_millis = SteadyMillis());

  // The process's monotonic clock in milliseconds.
  static int64_t SteadyMillis();

 private:
  struct Entry {
    Expression expr;
    std::function<void()> job;
    int64_t next = kNever;  // Unix seconds of the planned firing
  };

  void Loop();
  void PlanAllLocked(int64_t now_unix);
  // A job handed to the run threads has ended; after the last one of a
  // burst, freed memory goes back to the system.
  void JobEnded();

  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::map<int, Entry> entries_;
  int last_id_ = 0;
  bool running_ = false;
  bool changed_ = false;             // entries changed since the thread last looked
  int64_t last_tick_millis_ = 0;
  int64_t last_steady_millis_ = 0;
  bool ticked_ = false;
  size_t in_flight_ = 0;             // jobs handed to the run threads and not yet ended
  std::thread thread_;
  base::WorkPool runs_;
};

}  // namespace schedule
