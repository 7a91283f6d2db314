#pragma once
// Helpers for the scheduler tests: a fake wall clock and a recorder of
// firings.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/clock.h"

namespace schedule {

inline int64_t CstMillis(int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
  return base::FromServiceTime(y, mo, d, h, mi, s) * 1000 + ms;
}

// Replaces base::NowMillis with a value the test sets.
class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::SetClockForTesting([this] { return now_.load(); });
  }
  void TearDown() override { base::SetClockForTesting(nullptr); }
  void SetNow(int64_t millis) { now_.store(millis); }

  std::atomic<int64_t> now_{0};
};

// Records what the jobs saw; tests wait for a number of firings.
class Recorder {
 public:
  std::function<void()> Job(std::string name) {
    return [this, name] {
      std::lock_guard<std::mutex> lock(mu_);
      fired_.push_back(name);
      at_.push_back(base::NowMillis());
      cv_.notify_all();
    };
  }
  // True once n firings have been recorded (gives up after a generous wait).
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return fired_.size() >= n; });
  }
  std::vector<std::string> fired() {
    std::lock_guard<std::mutex> lock(mu_);
    return fired_;
  }
  std::vector<int64_t> at() {
    std::lock_guard<std::mutex> lock(mu_);
    return at_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> fired_;
  std::vector<int64_t> at_;
};

}  // namespace schedule
