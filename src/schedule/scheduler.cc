/*
 * Plans cron entries and fires them from one thread. Loop calls Tick, which collects the due jobs,
 * plans those entries again and submits the jobs to the run pool; Loop then sleeps until the
 * earliest plan or the sleep limit. Add, Remove and Stop wake it early. mu_ guards the entries,
 * flags and clock readings, but is released before jobs are submitted. Plans are Unix seconds,
 * while clock readings and waits are milliseconds.
 */
#include "schedule/scheduler.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <string>

#include "base/clock.h"
#include "base/log.h"

namespace schedule {
namespace {

// Rounds down below zero too: -1 ms gives -1, where plain division would give 0.
int64_t FloorSeconds(int64_t millis) { return millis / 1000 - (millis % 1000 < 0); }

int64_t Plan(const Expression& expr, int64_t after_unix) {
  auto next = Next(expr, after_unix);
  return next ? next.value() : Scheduler::kNever;
}

// "3h12m", "45m", "1d2h" for a jump's size.
std::string Span(int64_t millis) {
  // Works in whole minutes: 93,600,000 ms is 1560 minutes, giving "1d2h"; less than a minute gives
  // "0m".
  int64_t minutes = (millis < 0 ? -millis : millis) / 60'000;
  std::string out;
  if (minutes >= 1440) out += std::to_string(minutes / 1440) + "d";
  if (minutes % 1440 >= 60) out += std::to_string(minutes % 1440 / 60) + "h";
  if (minutes % 60 != 0 || out.empty()) out += std::to_string(minutes % 60) + "m";
  return out;
}

std::string ServiceTimeOf(int64_t millis) {
  return base::FormatServiceTime(base::ToServiceTime(FloorSeconds(millis)));
}

std::mutex& JumpMutex() {
  static std::mutex mu;
  return mu;
}
ClockJump& LastJump() {
  static ClockJump jump;
  return jump;
}

// After the last run of a burst: the C library keeps the pages the runs'
// buffers freed inside its heaps; hand them back, so the next burst starts
// from the idle size (mimalloc and musl return them by themselves).
void ReturnFreedMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace

ClockJump LastClockJump() {
  std::lock_guard<std::mutex> lock(JumpMutex());
  return LastJump();
}

int64_t Scheduler::SteadyMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Scheduler::Scheduler(size_t max_running) : runs_(base::WorkPool::Options{max_running, 0, kRunIdleTimeout}) {}

// runs_ is declared last and so destroyed first, while mu_ and in_flight_, which JobEnded needs,
// still exist.
Scheduler::~Scheduler() { Stop(); }

base::Result<int> Scheduler::Add(std::string_view expression, std::function<void()> job) {
  auto expr = Parse(expression);
  if (!expr) return expr.error();
  // Planned before taking mu_, so a long search does not hold up the scheduler thread.
  int64_t next = Plan(expr.value(), base::NowUnix());
  std::lock_guard<std::mutex> lock(mu_);
  int id = ++last_id_;
  entries_.emplace(id, Entry{expr.value(), std::move(job), next});
  changed_ = true;
  wake_.notify_all();
  return id;
}

void Scheduler::Remove(int id) {
  std::lock_guard<std::mutex> lock(mu_);
  if (entries_.erase(id) == 0) return;
  changed_ = true;
  wake_.notify_all();
}

size_t Scheduler::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

void Scheduler::PlanAllLocked(int64_t now_unix) {
  for (auto& [id, entry] : entries_) entry.next = Plan(entry.expr, now_unix);
}

void Scheduler::Start() {
  std::lock_guard<std::mutex> lock(mu_);
  if (running_) return;
  int64_t now = base::NowMillis();
  PlanAllLocked(FloorSeconds(now));
  last_tick_millis_ = now;
  last_steady_millis_ = SteadyMillis();
  ticked_ = true;
  running_ = true;
  changed_ = false;
  thread_ = std::thread([this] { Loop(); });
}

void Scheduler::Stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mu_);
    running_ = false;
    thread = std::move(thread_);
    wake_.notify_all();
  }
  // Joined only after mu_ is released, because Loop needs the lock to see running_ cleared. A
  // thread cannot join itself, hence the detach.
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  else if (thread.joinable()) thread.detach();
}

Scheduler::TickResult Scheduler::Tick(int64_t now_millis, int64_t steady_millis) {
  TickResult result;
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now = FloorSeconds(now_millis);
    // A smaller step back keeps the plans: after firing at 8:00:00, a return to 7:59:30 does not
    // fire 8:00 twice.
    if (ticked_ && now_millis < last_tick_millis_ - kBackwardJumpMillis) PlanAllLocked(now);
    if (ticked_) {
      // If the wall clock advanced 3,660,000 ms and the steady clock 60,000, the jump is 3,600,000
      // ms, one hour forward.
      int64_t jump = (now_millis - last_tick_millis_) - (steady_millis - last_steady_millis_);
      if (jump > kJumpLogMillis || jump < -kJumpLogMillis) result.clock_jump_millis = jump;
    }
    last_tick_millis_ = now_millis;
    last_steady_millis_ = steady_millis;
    ticked_ = true;
    for (auto& [id, entry] : entries_) {
      if (entry.next != kNever && entry.next <= now) {
        // Inside the firing minute: fire. Past it (the clock jumped or the
        // thread was held up for a minute): skip to the next minute.
        if (now < entry.next + 60) {
          result.fired.push_back(id);
          due.push_back(entry.job);
        }
        // Planning from now, not from the old plan, keeps missed minutes from being replayed one
        // by one.
        entry.next = Plan(entry.expr, now);
      }
      result.next_unix = std::min(result.next_unix, entry.next);
    }
  }
  if (int64_t jump = result.clock_jump_millis; jump != 0) {
    {
      std::lock_guard<std::mutex> lock(JumpMutex());
      LastJump() = ClockJump{FloorSeconds(now_millis), jump};
    }
    base::LogLine("scheduler: the clock jumped " + std::string(jump > 0 ? "forward" : "back") + " by " + Span(jump) +
                  " (" + ServiceTimeOf(now_millis - jump) + " -> " + ServiceTimeOf(now_millis) + " UTC+8); " +
                  (jump > 0 ? "firings in between are skipped, not made up for"
                            : "every entry is planned again from the new time"));
  }
  for (auto& job : due) {
    if (!job) continue;
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Counted before Submit, since the job may end before Submit returns and JobEnded would then
      // decrement an unsigned zero.
      ++in_flight_;
    }
    bool queued = runs_.Submit([this, job = std::move(job)] {
      job();
      JobEnded();
    });
    if (!queued) {
      base::LogLine("scheduled job dropped: no run thread could be started");
      std::lock_guard<std::mutex> lock(mu_);
      --in_flight_;
    }
  }
  return result;
}

void Scheduler::JobEnded() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Only the job that brings the count to zero goes on to release memory, outside the lock.
    if (--in_flight_ > 0) return;
  }
  ReturnFreedMemory();
}

void Scheduler::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (running_) {
    // Cleared before the pass, so an Add or Remove during Tick sets it again and the wait below
    // returns at once.
    changed_ = false;
    lock.unlock();
    int64_t now = base::NowMillis();
    TickResult pass = Tick(now);
    int64_t wait = kMaxSleepMillis;
    if (pass.next_unix != kNever) {
      // Plans are far below the overflow range of a millisecond count.
      int64_t until = pass.next_unix <= INT64_MAX / 1000 ? pass.next_unix * 1000 - now : kMaxSleepMillis;
      // A plan at second 600 with now at 599,400 ms waits 600 ms; one already due waits 1 ms. The
      // upper limit bounds how long a wall clock change goes unnoticed.
      wait = std::clamp<int64_t>(until, 1, kMaxSleepMillis);
    }
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return !running_ || changed_; });
  }
}

}  // namespace schedule
