/*
 * Checks a per-user store of daily jobs that turns hour and minute pairs into entries on a
 * scheduler. The fixture tests set the fake clock before they touch a Context, feed it lists
 * through Update, and read back the report lines and the user's entry ids. Several also compare
 * Count with scheduler().size(), so an entry left behind on one side shows up as a difference.
 */
#include "schedule/crons.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "schedule/schedule_testing.h"

namespace schedule {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ContextTest = FakeClockTest;

std::vector<CronConfig> Configs(std::initializer_list<std::pair<int, int>> times) {
  std::vector<CronConfig> out;
  for (auto [h, m] : times) out.push_back(CronConfig{h, m, [] {}});
  return out;
}

// No range check happens here: hour 24 goes into the text unchanged, and is refused only when
// Update tries to schedule it.
TEST(DailyExpression, MinuteThenHourWithoutLeadingZeros) {
  EXPECT_EQ(DailyExpression(8, 30), "30 8 * * *");
  EXPECT_EQ(DailyExpression(0, 5), "5 0 * * *");
  EXPECT_EQ(DailyExpression(24, 0), "0 24 * * *");
}

TEST_F(ContextTest, UpdateSchedulesValidEntriesAndReports) {
  SetNow(CstMillis(2024, 6, 1, 0, 0));
  Context c;
  // The number that opens a report line is the position in the submitted list, refused entries
  // included: {9, 5} is reported as 2 although it is the second one scheduled.
  auto lines = c.Update(7, Configs({{8, 30}, {24, 0}, {9, 5}}));
  EXPECT_THAT(lines, ElementsAre("0定时任务:\t8:30", "1定时任务异常:\tend of range (24) above maximum (23): 24",
                                 "2定时任务:\t9:5"));
  EXPECT_EQ(c.Count(), 2);
  EXPECT_EQ(c.Get(7).size(), 2u);
  EXPECT_EQ(c.scheduler().size(), 2u);

  auto negative = c.Update(8, Configs({{8, -1}, {-2, 0}, {23, 59}}));
  EXPECT_THAT(negative, ElementsAre("0定时任务异常:\tbeginning of range (-1) below minimum (0): -1",
                                    "1定时任务异常:\tbeginning of range (-2) below minimum (0): -2",
                                    "2定时任务:\t23:59"));
  // Count spans users: two entries of user 7 plus the single valid one of user 8.
  EXPECT_EQ(c.Count(), 3);
}

TEST_F(ContextTest, SavingTwiceLeavesOneSetAndEmptyListRemovesAll) {
  SetNow(CstMillis(2024, 6, 1, 0, 0));
  Context c;
  // User 9 is a bystander: its entry must survive each save for user 7, which gives 1 + 2 = 3
  // below.
  c.Update(9, Configs({{6, 0}}));
  c.Update(7, Configs({{8, 30}, {12, 0}}));
  std::vector<int> first = c.Get(7);
  c.Update(7, Configs({{8, 30}, {12, 0}}));
  std::vector<int> second = c.Get(7);
  EXPECT_EQ(second.size(), 2u);
  EXPECT_NE(first, second);  // the old entries were replaced, not kept beside
  EXPECT_EQ(c.Count(), 3);
  EXPECT_EQ(c.scheduler().size(), 3u);

  c.Update(7, {});
  EXPECT_THAT(c.Get(7), IsEmpty());
  EXPECT_EQ(c.Count(), 1);
  EXPECT_EQ(c.scheduler().size(), 1u);

  // A list of only bad entries also leaves the user with none.
  c.Update(9, Configs({{25, 0}}));
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.scheduler().size(), 0u);
}

TEST_F(ContextTest, AddDelAndStop) {
  SetNow(CstMillis(2024, 6, 1, 0, 0));
  Context c;
  // Add only ties an id to a user and creates no scheduler entry, so the size of 1 after Del(5) is
  // user 6's entry alone.
  c.Add(3, 40);
  c.Add(3, 41);
  c.Add(3, 40);  // no duplicates
  EXPECT_THAT(c.Get(3), ElementsAre(40, 41));
  EXPECT_THAT(c.Get(4), IsEmpty());

  c.Update(5, Configs({{1, 1}, {2, 2}}));
  c.Update(6, Configs({{3, 3}}));
  c.Del(5);
  EXPECT_THAT(c.Get(5), IsEmpty());
  EXPECT_EQ(c.scheduler().size(), 1u);
  c.Del(12345);  // unknown user: nothing happens

  c.Start();
  c.Stop();
  EXPECT_EQ(c.Count(), 0);
  EXPECT_EQ(c.scheduler().size(), 0u);
  EXPECT_THAT(c.Get(6), IsEmpty());
}

// The job given in a config is what the scheduler runs at the minute.
TEST_F(ContextTest, EntryRunsItsJob) {
  SetNow(CstMillis(2024, 6, 1, 8, 0));
  Context c;
  Recorder rec;
  c.Update(7, {CronConfig{8, 30, rec.Job("templates")}, CronConfig{8, 30, rec.Job("custom")}, CronConfig{9, 0, nullptr}});
  // Start is not called, so this Tick is what fires the 8:30 entries.
  auto pass = c.scheduler().Tick(CstMillis(2024, 6, 1, 8, 30, 0, 4));
  EXPECT_EQ(pass.fired.size(), 2u);
  ASSERT_TRUE(rec.WaitFor(2));
  EXPECT_THAT(rec.fired(), ::testing::UnorderedElementsAre("templates", "custom"));
  // An empty job is scheduled but does nothing when it fires.
  EXPECT_EQ(c.scheduler().Tick(CstMillis(2024, 6, 1, 9, 0, 0, 4)).fired.size(), 1u);
}

// Concurrent saves of one user never leave a mix of both lists.
TEST_F(ContextTest, ConcurrentUpdatesDoNotMix) {
  SetNow(CstMillis(2024, 6, 1, 0, 0));
  Context c;
  auto saver = [&](int n) {
    std::vector<CronConfig> list;
    for (int i = 0; i < n; ++i) list.push_back(CronConfig{i % 24, i % 60, [] {}});
    for (int round = 0; round < 200; ++round) c.Update(7, list);
  };
  std::thread a(saver, 3), b(saver, 5);
  a.join();
  b.join();
  int count = c.Count();
  // Every entry in both lists is valid, so a full save leaves exactly 3 or 5; interleaved saves
  // could leave another number, such as 8.
  EXPECT_TRUE(count == 3 || count == 5) << count;
  EXPECT_EQ(c.scheduler().size(), static_cast<size_t>(count));
}

TEST_F(ContextTest, ProcessRegistryAndClose) {
  SetNow(CstMillis(2024, 6, 1, 0, 0));
  Context& r = Registry();
  EXPECT_EQ(&r, &Registry());
  r.Update(1, Configs({{8, 30}}));
  EXPECT_EQ(r.Count(), 1);
  EXPECT_TRUE(Close().ok());
  // r is still used after Close, so Close has to empty the registry while keeping the object
  // alive.
  EXPECT_EQ(r.Count(), 0);
  EXPECT_TRUE(Close().ok());  // twice is fine
  auto fresh = NewContext();
  EXPECT_EQ(fresh->Count(), 0);
}

}  // namespace
}  // namespace schedule
