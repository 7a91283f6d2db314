#include "base/pool.h"

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "base/log.h"
#include "base/task.h"

namespace base {
namespace {

// The pool whose job this thread is running, if any.
thread_local const WorkPool* current_pool = nullptr;

}  // namespace

WorkPool::WorkPool(Options options) : options_([&] {
  options.max_threads = std::max<size_t>(options.max_threads, 1);
  options.min_threads = std::min(options.min_threads, options.max_threads);
  return options;
}()) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < options_.min_threads; ++i) {
    if (!StartLocked()) break;
  }
}

WorkPool::~WorkPool() { Shutdown(); }

bool WorkPool::StartLocked() {
  try {
    std::thread([this] { Work(); }).detach();
  } catch (const std::system_error& e) {
    LogLine(std::string("cannot start a worker thread: ") + e.what());
    return false;
  }
  ++threads_;
  peak_ = std::max(peak_, threads_);
  return true;
}

bool WorkPool::Submit(std::function<void()> fn) {
  std::lock_guard lock(mu_);
  if (stopping_) return false;
  jobs_.push_back(std::move(fn));
  // Every idle worker takes one queued job; a job beyond them gets a worker
  // of its own while the bound allows.
  if (jobs_.size() > idle_ && threads_ < options_.max_threads) {
    if (!StartLocked() && threads_ == 0) {
      jobs_.pop_back();
      return false;
    }
  }
  if (idle_ > 0) work_.notify_one();
  return true;
}

void WorkPool::Work() {
  current_pool = this;
  std::unique_lock lock(mu_);
  for (;;) {
    if (jobs_.empty()) {
      if (stopping_) break;
      ++idle_;
      bool woken = work_.wait_for(lock, options_.idle_timeout, [this] { return !jobs_.empty() || stopping_; });
      --idle_;
      // Idle for the whole timeout: end, unless this worker is one of the
      // minimum that stays.
      if (!woken && threads_ > options_.min_threads) break;
      continue;
    }
    std::function<void()> fn = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    RunLogged(fn);
    fn = nullptr;  // the job's captures go before the lock is taken again
    lock.lock();
    ++completed_;
  }
  --threads_;
  // Notified under the lock: once Shutdown sees no worker left it may
  // destroy the pool, and this thread touches nothing of it afterwards.
  changed_.notify_all();
}

void WorkPool::Shutdown() {
  std::unique_lock lock(mu_);
  stopping_ = true;
  work_.notify_all();
  if (current_pool == this) return;
  changed_.wait(lock, [this] { return threads_ == 0; });
}

WorkPool::Stats WorkPool::stats() const {
  std::lock_guard lock(mu_);
  return Stats{threads_, idle_, jobs_.size(), peak_, completed_};
}

}  // namespace base
