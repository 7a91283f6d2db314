#include "schedule/scheduler.h"

#include <algorithm>
#include <chrono>

#include "base/clock.h"
#include "base/log.h"

namespace schedule {
namespace {

int64_t FloorSeconds(int64_t millis) { return millis / 1000 - (millis % 1000 < 0); }

int64_t Plan(const Expression& expr, int64_t after_unix) {
  auto next = Next(expr, after_unix);
  return next ? next.value() : Scheduler::kNever;
}

}  // namespace

Scheduler::Scheduler(size_t max_running) : runs_(base::WorkPool::Options{max_running, 0, kRunIdleTimeout}) {}

Scheduler::~Scheduler() { Stop(); }

base::Result<int> Scheduler::Add(std::string_view expression, std::function<void()> job) {
  auto expr = Parse(expression);
  if (!expr) return expr.error();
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
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
  else if (thread.joinable()) thread.detach();
}

Scheduler::TickResult Scheduler::Tick(int64_t now_millis) {
  TickResult result;
  std::vector<std::function<void()>> due;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const int64_t now = FloorSeconds(now_millis);
    if (ticked_ && now_millis < last_tick_millis_ - kBackwardJumpMillis) PlanAllLocked(now);
    last_tick_millis_ = now_millis;
    ticked_ = true;
    for (auto& [id, entry] : entries_) {
      if (entry.next != kNever && entry.next <= now) {
        // Inside the firing minute: fire. Past it (the clock jumped or the
        // thread was held up for a minute): skip to the next minute.
        if (now < entry.next + 60) {
          result.fired.push_back(id);
          due.push_back(entry.job);
        }
        entry.next = Plan(entry.expr, now);
      }
      result.next_unix = std::min(result.next_unix, entry.next);
    }
  }
  for (auto& job : due) {
    if (job && !runs_.Submit(std::move(job))) base::LogLine("scheduled job dropped: no run thread could be started");
  }
  return result;
}

void Scheduler::Loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (running_) {
    changed_ = false;
    lock.unlock();
    int64_t now = base::NowMillis();
    TickResult pass = Tick(now);
    int64_t wait = kMaxSleepMillis;
    if (pass.next_unix != kNever) {
      // Plans are far below the overflow range of a millisecond count.
      int64_t until = pass.next_unix <= INT64_MAX / 1000 ? pass.next_unix * 1000 - now : kMaxSleepMillis;
      wait = std::clamp<int64_t>(until, 1, kMaxSleepMillis);
    }
    lock.lock();
    wake_.wait_for(lock, std::chrono::milliseconds(wait), [this] { return !running_ || changed_; });
  }
}

}  // namespace schedule
