#include "schedule/scheduler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>
#include <mutex>
#include <vector>
#include <thread>

#include "schedule/schedule_testing.h"

namespace schedule {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using SchedulerTest = FakeClockTest;

int64_t Cst(int y, int mo, int d, int h, int mi) { return base::FromServiceTime(y, mo, d, h, mi, 0); }

TEST_F(SchedulerTest, AddRejectsBadExpressionWithParseError) {
  Scheduler s;
  auto id = s.Add("0 24 * * *", [] {});
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().message, "end of range (24) above maximum (23): 24");
  EXPECT_EQ(s.size(), 0u);
  auto ok = s.Add("0 23 * * *", [] {});
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(s.size(), 1u);
  s.Remove(ok.value() + 100);  // unknown: ignored
  EXPECT_EQ(s.size(), 1u);
  s.Remove(ok.value());
  EXPECT_EQ(s.size(), 0u);
}

TEST_F(SchedulerTest, FiresOncePerMinuteAndNeverFiresImpossibleEntry) {
  SetNow(CstMillis(2024, 6, 1, 8, 0));
  Scheduler s;
  Recorder rec;
  int a = s.Add("30 8 * * *", rec.Job("a")).value();
  int never = s.Add("0 0 30 2 *", rec.Job("never")).value();
  (void)never;
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 29, 59, 999)).fired, IsEmpty());
  auto pass = s.Tick(CstMillis(2024, 6, 1, 8, 30, 0, 3));
  EXPECT_THAT(pass.fired, ElementsAre(a));
  EXPECT_EQ(pass.next_unix, Cst(2024, 6, 2, 8, 30));
  // Later wake-ups in the same minute do not fire it again.
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 30, 40)).fired, IsEmpty());
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_THAT(rec.fired(), ElementsAre("a"));
}

// The router's clock jumps from its boot date to the real date: what was
// due in between is skipped, and each entry fires at its own next minute.
TEST_F(SchedulerTest, JumpForwardSkipsMissedFirings) {
  SetNow(CstMillis(2000, 1, 1, 8, 0));
  Scheduler s;
  Recorder rec;
  int a = s.Add("30 8 * * *", rec.Job("a")).value();
  int b = s.Add("0 12 * * *", rec.Job("b")).value();
  EXPECT_THAT(s.Tick(CstMillis(2000, 1, 1, 8, 30, 0, 5)).fired, ElementsAre(a));

  auto jumped = s.Tick(CstMillis(2024, 6, 1, 10, 0, 0, 0));
  EXPECT_THAT(jumped.fired, IsEmpty());
  EXPECT_EQ(jumped.next_unix, Cst(2024, 6, 1, 12, 0));

  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 11, 59, 59, 999)).fired, IsEmpty());
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 12, 0, 0, 2)).fired, ElementsAre(b));
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 2, 8, 30, 0, 1)).fired, ElementsAre(a));
  ASSERT_TRUE(rec.WaitFor(3));
  EXPECT_EQ(rec.fired().size(), 3u);
}

// A jump landing inside an entry's minute but long after its plan is a
// missed firing too, not a firing.
TEST_F(SchedulerTest, JumpForwardIntoFiringMinuteOfAnotherDay) {
  SetNow(CstMillis(2000, 1, 1, 8, 0));
  Scheduler s;
  s.Add("30 8 * * *", [] {}).value();
  auto pass = s.Tick(CstMillis(2024, 6, 1, 8, 30, 10));
  EXPECT_THAT(pass.fired, IsEmpty());
  EXPECT_EQ(pass.next_unix, Cst(2024, 6, 2, 8, 30));
}

TEST_F(SchedulerTest, JumpBackwardFiresAtTheMinuteAgain) {
  SetNow(CstMillis(2024, 6, 1, 8, 0));
  Scheduler s;
  int a = s.Add("30 8 * * *", [] {}).value();
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 30, 1)).fired, ElementsAre(a));

  // A small step back (a clock adjustment of seconds) does not repeat it.
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 29, 58)).fired, IsEmpty());
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 30, 0, 500)).fired, IsEmpty());

  // Back by an hour: the entry is planned from the new time.
  auto back = s.Tick(CstMillis(2024, 6, 1, 7, 30));
  EXPECT_THAT(back.fired, IsEmpty());
  EXPECT_EQ(back.next_unix, Cst(2024, 6, 1, 8, 30));
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 30, 0, 2)).fired, ElementsAre(a));

  // Back by months.
  auto months = s.Tick(CstMillis(2024, 1, 15, 20, 0));
  EXPECT_EQ(months.next_unix, Cst(2024, 1, 16, 8, 30));
  EXPECT_THAT(s.Tick(CstMillis(2024, 1, 16, 8, 30, 0, 2)).fired, ElementsAre(a));
}

// The scheduler thread itself fires the job: the fake clock stands just
// before the minute, the thread waits on it, and moving the clock over the
// boundary fires the entry.
TEST_F(SchedulerTest, ThreadFiresAtTheMinute) {
  SetNow(CstMillis(2024, 6, 1, 8, 29, 59, 900));
  Scheduler s;
  Recorder rec;
  s.Add("30 8 * * *", rec.Job("a")).value();
  s.Start();
  SetNow(CstMillis(2024, 6, 1, 8, 30, 0, 7));
  ASSERT_TRUE(rec.WaitFor(1));
  s.Stop();
  EXPECT_THAT(rec.fired(), ElementsAre("a"));
  EXPECT_EQ(rec.at()[0], CstMillis(2024, 6, 1, 8, 30, 0, 7));
}

// Adding an entry wakes the thread from its long sleep: with no entries it
// would sleep a full minute, far beyond the recorder's wait.
TEST_F(SchedulerTest, EntryAddedWhileRunningTakesEffectAtOnce) {
  SetNow(CstMillis(2024, 6, 1, 10, 0, 59, 950));
  Scheduler s;
  s.Start();
  // Let the thread reach its minute-long sleep before the entry arrives.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Recorder rec;
  s.Add("1 10 * * *", rec.Job("late")).value();
  SetNow(CstMillis(2024, 6, 1, 10, 1, 0, 10));
  ASSERT_TRUE(rec.WaitFor(1));
  EXPECT_THAT(rec.fired(), ElementsAre("late"));
  s.Stop();
}

// Stop returns while a job is still running, and the job runs to its end.
TEST_F(SchedulerTest, StopDoesNotWaitForRunningJobs) {
  SetNow(CstMillis(2024, 6, 1, 8, 29, 59, 950));
  Scheduler s;
  std::promise<void> started, release, done;
  std::shared_future<void> release_future = release.get_future().share();
  s.Add("30 8 * * *", [&, release_future] {
     started.set_value();
     release_future.wait();
     done.set_value();
   }).value();
  s.Start();
  SetNow(CstMillis(2024, 6, 1, 8, 30, 0, 5));
  ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  s.Stop();  // would hang here if it waited for the job
  release.set_value();
  EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
}

// A firing does not wait for the previous firing of the same entry.
TEST_F(SchedulerTest, FiringsDoNotWaitForEachOther) {
  SetNow(CstMillis(2024, 6, 1, 8, 0));
  Scheduler s;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  Recorder rec;
  auto record = rec.Job("run");
  s.Add("* * * * *", [gate, record] {
     record();
     gate.wait();  // the first run blocks until both have started
   }).value();
  EXPECT_EQ(s.Tick(CstMillis(2024, 6, 1, 8, 1, 0, 1)).fired.size(), 1u);
  EXPECT_EQ(s.Tick(CstMillis(2024, 6, 1, 8, 2, 0, 1)).fired.size(), 1u);
  bool both = rec.WaitFor(2);
  release.set_value();
  EXPECT_TRUE(both);
}

// Many entries of one minute: at most the bound run at once, the others
// wait and run in the order they fired, and every one of them runs.
TEST_F(SchedulerTest, FiringsBeyondTheBoundWaitTheirTurn) {
  SetNow(CstMillis(2024, 6, 1, 8, 0));
  Scheduler s(/*max_running=*/3);
  std::mutex mu;
  std::condition_variable changed;
  bool open = false;
  int running = 0, most = 0;
  std::vector<int> order;
  std::vector<int> ids;
  for (int i = 0; i < 12; ++i) {
    ids.push_back(s.Add("30 8 * * *", [&, i] {
                     std::unique_lock lock(mu);
                     order.push_back(i);
                     most = std::max(most, ++running);
                     changed.notify_all();
                     changed.wait(lock, [&] { return open; });
                     --running;
                     changed.notify_all();
                   }).value());
  }
  auto pass = s.Tick(CstMillis(2024, 6, 1, 8, 30, 0, 5));
  EXPECT_EQ(pass.fired, ids);  // all handed over at once, in id order
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() == 3; }));
  }
  base::WorkPool::Stats busy = s.runs();
  EXPECT_EQ(busy.threads, 3u);
  EXPECT_EQ(busy.queued, 9u);
  {
    std::unique_lock lock(mu);
    open = true;
    changed.notify_all();
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return order.size() == 12 && running == 0; }));
    EXPECT_EQ(most, 3);
    // The first three firings were the ones that ran first.
    std::vector<int> first(order.begin(), order.begin() + 3);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<int>{0, 1, 2})) << ::testing::PrintToString(order);
    std::sort(order.begin(), order.end());
    EXPECT_EQ(std::unique(order.begin(), order.end()), order.end());
  }
  EXPECT_EQ(s.runs().peak_threads, 3u);
}

}  // namespace
}  // namespace schedule
