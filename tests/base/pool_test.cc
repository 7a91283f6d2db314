#include "base/pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

// Jobs that hold their worker until the gate opens, and a record of what
// ran: how many started, the most running at once, and in which order.
class Gate {
 public:
  std::function<void()> Job(int id) {
    return [this, id] {
      std::unique_lock lock(mu_);
      order_.push_back(id);
      ++running_;
      most_ = std::max(most_, running_);
      changed_.notify_all();
      changed_.wait(lock, [this] { return open_; });
      --running_;
      ++done_;
      changed_.notify_all();
    };
  }
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits (generously) until pred holds; pred runs under the gate's lock and
  // may use the *_unlocked readers.
  bool WaitUntil(const std::function<bool()>& pred) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, pred);
  }
  int most() {
    std::lock_guard lock(mu_);
    return most_;
  }
  std::vector<int> order() {
    std::lock_guard lock(mu_);
    return order_;
  }
  int started_unlocked() const { return static_cast<int>(order_.size()); }
  int done_unlocked() const { return done_; }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool open_ = false;
  int running_ = 0;
  int most_ = 0;
  int done_ = 0;
  std::vector<int> order_;
};

// Waits (generously) until the pool's figures satisfy pred.
bool WaitForStats(const WorkPool& pool, const std::function<bool(const WorkPool::Stats&)>& pred) {
  auto until = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < until) {
    if (pred(pool.stats())) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred(pool.stats());
}

TEST(WorkPoolTest, GrowsToItsBoundUnderLoadQueuesTheRestAndShrinksWhenIdle) {
  WorkPool pool({/*max_threads=*/4, /*min_threads=*/1, /*idle_timeout=*/100ms});
  EXPECT_EQ(pool.stats().threads, 1u);  // the minimum starts at once
  Gate gate;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.Submit(gate.Job(i)));

  // Four run, the other six wait; no fifth worker is started for them.
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.started_unlocked() == 4; }));
  WorkPool::Stats busy = pool.stats();
  EXPECT_EQ(busy.threads, 4u);
  EXPECT_EQ(busy.queued, 6u);
  EXPECT_EQ(busy.idle, 0u);

  gate.Open();
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.done_unlocked() == 10; }));
  EXPECT_EQ(gate.most(), 4);
  EXPECT_EQ(pool.stats().peak_threads, 4u);
  ASSERT_TRUE(WaitForStats(pool, [](const auto& s) { return s.completed == 10; }));

  // Idle workers end down to the minimum, which stays.
  ASSERT_TRUE(WaitForStats(pool, [](const auto& s) { return s.threads == 1 && s.idle == 1; }));
  std::this_thread::sleep_for(300ms);  // several idle timeouts
  EXPECT_EQ(pool.stats().threads, 1u);

  // Load again: the pool grows again.
  Gate again;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.Submit(again.Job(i)));
  ASSERT_TRUE(again.WaitUntil([&] { return again.started_unlocked() == 3; }));
  EXPECT_EQ(pool.stats().threads, 3u);
  again.Open();
}

// A job handed to a pool with an idle worker is run by that worker: jobs
// one after another never cost a thread each.
TEST(WorkPoolTest, IdleWorkerTakesTheNextJob) {
  WorkPool pool({/*max_threads=*/8, /*min_threads=*/0, /*idle_timeout=*/20s});
  EXPECT_EQ(pool.stats().threads, 0u);
  for (size_t i = 1; i <= 20; ++i) {
    ASSERT_TRUE(pool.Submit([] {}));
    ASSERT_TRUE(WaitForStats(pool, [i](const auto& s) { return s.completed == i && s.idle == s.threads; }));
  }
  EXPECT_EQ(pool.stats().peak_threads, 1u);
}

TEST(WorkPoolTest, QueuedJobsRunInTheOrderTheyCame) {
  WorkPool pool({/*max_threads=*/1, /*min_threads=*/0, /*idle_timeout=*/1s});
  Gate gate;
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.Submit(gate.Job(i)));
  gate.Open();
  ASSERT_TRUE(gate.WaitUntil([&] { return gate.done_unlocked() == 8; }));
  EXPECT_EQ(gate.order(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(gate.most(), 1);
}

// Shutdown runs every job already queued, ends every worker, and takes
// nothing more.
TEST(WorkPoolTest, ShutdownLosesNoQueuedJob) {
  std::atomic<int> ran{0};
  WorkPool pool({/*max_threads=*/3, /*min_threads=*/2, /*idle_timeout=*/10s});
  for (int i = 0; i < 200; ++i) {
    ASSERT_TRUE(pool.Submit([&ran, i] {
      if (i % 50 == 0) std::this_thread::sleep_for(20ms);
      ran.fetch_add(1);
    }));
  }
  pool.Shutdown();
  EXPECT_EQ(ran.load(), 200);
  WorkPool::Stats after = pool.stats();
  EXPECT_EQ(after.threads, 0u);
  EXPECT_EQ(after.queued, 0u);
  EXPECT_EQ(after.completed, 200u);
  EXPECT_FALSE(pool.Submit([&ran] { ran.fetch_add(1); }));
  pool.Shutdown();  // again: nothing left to do
  EXPECT_EQ(ran.load(), 200);
}

// The destructor is a shutdown: jobs queued before it still run.
TEST(WorkPoolTest, DestructionRunsQueuedJobs) {
  std::atomic<int> ran{0};
  {
    WorkPool pool({/*max_threads=*/2, /*min_threads=*/0, /*idle_timeout=*/10s});
    for (int i = 0; i < 50; ++i) ASSERT_TRUE(pool.Submit([&ran] { ran.fetch_add(1); }));
  }
  EXPECT_EQ(ran.load(), 50);
}

// A job that throws, or that shuts its own pool down, neither ends the
// worker early nor hangs.
TEST(WorkPoolTest, ThrowingJobAndShutdownFromAJob) {
  WorkPool pool({/*max_threads=*/1, /*min_threads=*/1, /*idle_timeout=*/10s});
  std::atomic<int> ran{0};
  ASSERT_TRUE(pool.Submit([] { throw std::runtime_error("job failed"); }));
  ASSERT_TRUE(pool.Submit([&ran] { ran.fetch_add(1); }));
  ASSERT_TRUE(WaitForStats(pool, [](const auto& s) { return s.completed == 2; }));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_EQ(pool.stats().threads, 1u);

  ASSERT_TRUE(pool.Submit([&pool, &ran] {
    pool.Shutdown();  // returns at once: it cannot wait for itself
    ran.fetch_add(1);
  }));
  ASSERT_TRUE(WaitForStats(pool, [](const auto& s) { return s.threads == 0; }));
  EXPECT_EQ(ran.load(), 2);
  EXPECT_FALSE(pool.Submit([] {}));
}

}  // namespace
}  // namespace base
