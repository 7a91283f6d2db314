// Schedules that cannot pile up runs: alike entries make one job, a list
// has at most 1440 entries, and a user's scheduled runs never overlap.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "controller/fixture.h"
#include "controller/user.h"
#include "schedule/crons.h"

namespace controller_test {
namespace {

using controller::User;

class UserCronsTest : public StoreFixture {
 protected:
  void TearDown() override {
    (void)User(7).UpdateCrons({});
    StoreFixture::TearDown();
  }
};

TEST_F(UserCronsTest, AlikeEntriesMakeOneJob) {
  User user(7);
  std::vector<models::ApiUserCrons> list(20, {8, 30, 1});
  list.push_back({8, 30, 2});  // another kind at the same minute
  list.push_back({8, 31, 1});  // another minute
  list.push_back({8, 30, 1});
  ASSERT_TRUE(user.UpdateCrons(list));
  EXPECT_EQ(user.QueryCrons()->size(), list.size());  // stored as given
  auto configs = user.GetCrons();
  ASSERT_EQ(configs.size(), 3u);
  EXPECT_EQ(schedule::Registry().Get(7).size(), 3u);
}

TEST_F(UserCronsTest, AtMost1440EntriesAreStored) {
  User user(7);
  std::vector<models::ApiUserCrons> day;
  for (int m = 0; m < 1440; ++m) day.push_back({m / 60, m % 60, 0});
  ASSERT_TRUE(user.UpdateCrons(day));
  EXPECT_EQ(schedule::Registry().Get(7).size(), 1440u);

  auto more = day;
  more.push_back({0, 0, 1});
  auto refused = user.UpdateCrons(more);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "定时任务最多 1440 条,收到 1441 条,未保存");
  EXPECT_EQ(user.QueryCrons()->size(), 1440u);
  EXPECT_EQ(schedule::Registry().Get(7).size(), 1440u);
}

// A custom request to a site that holds its answer until released keeps
// the first scheduled run going.
class OverlapTest : public UserCronsTest {
 protected:
  void SetUp() override {
    UserCronsTest::SetUp();
    site_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++arrived_;
      changed_.notify_all();
      changed_.wait_for(lock, std::chrono::seconds(20), [this] { return released_; });
      res.set_content("slow answer", "text/plain");
    });
    site_.Start();
  }
  void TearDown() override {
    Release();
    UserCronsTest::TearDown();
  }
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // A custom request whose answer waits for Release().
  bool AddSlowRequest(User& user) {
    models::ApiUserCustom slow;
    slow.name = "slow";
    slow.url = site_.url() + "/slow";
    slow.method = "GET";
    return static_cast<bool>(user.CustomAdd(slow));
  }
  int Arrived() {
    std::lock_guard lock(mu_);
    return arrived_;
  }

  testing_util::FakeSite site_;
  std::mutex mu_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool released_ = false;
};

TEST_F(OverlapTest, AFiringWhileTheUsersRunGoesOnIsSkippedAndLogged) {
  User user(7);
  ASSERT_TRUE(AddSlowRequest(user));
  ASSERT_TRUE(user.UpdateCrons({{8, 0, 2}, {8, 1, 0}}));
  auto configs = user.GetCrons();
  ASSERT_EQ(configs.size(), 2u);

  std::thread first(configs[0].fu);
  ASSERT_TRUE(WaitArrived(1));
  ::testing::internal::CaptureStderr();
  configs[1].fu();  // returns at once: the run at 8:00 is still going
  std::string process_log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(Arrived(), 1);
  const std::string skipped = "用户 7 的上一次定时任务仍在运行,本次跳过";
  EXPECT_NE(process_log.find(skipped), std::string::npos) << process_log;
  Release();
  first.join();
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(skipped), std::string::npos) << *log;
  EXPECT_NE(log->find("slow answer"), std::string::npos) << *log;

  // Once it ended, the next firing runs.
  configs[1].fu();
  EXPECT_EQ(Arrived(), 2);
}

TEST_F(OverlapTest, EntriesOfOneTimeRunSideBySide) {
  User user(7);
  ASSERT_TRUE(AddSlowRequest(user));
  // Two kinds at 8:00: both start at that minute, neither is skipped.
  ASSERT_TRUE(user.UpdateCrons({{8, 0, 2}, {8, 0, 0}}));
  auto configs = user.GetCrons();
  ASSERT_EQ(configs.size(), 2u);
  std::thread first(configs[0].fu);
  ASSERT_TRUE(WaitArrived(1));
  std::thread second(configs[1].fu);
  EXPECT_TRUE(WaitArrived(2));
  Release();
  first.join();
  second.join();
}

}  // namespace
}  // namespace controller_test
