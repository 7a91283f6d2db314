/*
 * Exercises the user controller against a real database and real log files in a temporary
 * directory. Each test makes controller::User objects from a bare id, calls them, and then reads
 * the log file or the metadata table to see what was left behind. The store path is process-wide
 * state, so the fixture sets it before each test and closes logs and database afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "base/fs.h"
#include "base/text.h"
#include "config/config.h"
#include "controller/user.h"
#include "store/store.h"
#include "testing/testing.h"

namespace {

using testing_util::ReadAll;

class ControllerCore : public ::testing::Test {
 protected:
  // The store path comes first because the log and script directories are derived from it.
  void SetUp() override {
    config::SetStore(dir_.path());
    ASSERT_TRUE(base::MkdirAll(config::LogDir()));
    ASSERT_TRUE(base::MkdirAll(config::ScriptDir()));
    ASSERT_TRUE(store::NewSqlite3(dir_.File("db.db"), false));
  }
  void TearDown() override {
    (void)logs::Close();
    (void)store::Close();
  }
  // Waits (bounded) until the user's log ends with the end marker.
  std::string WaitForEnd(int64_t id) {
    // At most 500 rounds of 20 ms, about ten seconds. On a timeout the text read last is returned,
    // so the caller has to check for the marker itself.
    std::string text;
    for (int i = 0; i < 500; ++i) {
      text = ReadAll(config::FormatLogPath(id));
      if (base::EndsWith(text, logs::kEndMarker)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }
  testing_util::TempDir dir_;
};

// A run replaces the log instead of adding to it: "old output" is gone, and a second run doesn't
// leave two markers. A kind that matches nothing, "foo", still succeeds and behaves the same.
TEST_F(ControllerCore, RunAllWithNothingLeavesOnlyTheEndMarker) {
  controller::User user(7);
  user.Loger().Println("old output");
  ASSERT_TRUE(user.RunAll());
  EXPECT_EQ(ReadAll(config::FormatLogPath(7)), "\nq===END===d");
  ASSERT_TRUE(user.RunAll({"foo"}));
  EXPECT_EQ(ReadAll(config::FormatLogPath(7)), "\nq===END===d");
}

// Saving the same value again must succeed as well, and another user's key stays empty.
TEST_F(ControllerCore, MetaIsOneRowPerKey) {
  controller::User user(3);
  EXPECT_EQ(user.QueryMeta("k"), "");
  ASSERT_TRUE(user.UpdateMeta("k", "a"));
  ASSERT_TRUE(user.UpdateMeta("k", "a"));
  ASSERT_TRUE(user.UpdateMeta("k", "b"));
  EXPECT_EQ(user.QueryMeta("k"), "b");
  EXPECT_EQ(controller::User(4).QueryMeta("k"), "");
  EXPECT_EQ(store::Count<store::UserMeta>({store::Eq(&store::UserMeta::user_id, int64_t{3})}).value(), 1);
}

// Each update uses its own User object, so a lock held inside one object would not be enough to
// keep the row single. Which value wins is left open.
TEST_F(ControllerCore, ConcurrentControllersNeverMakeTwoRows) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 10; ++i) (void)controller::User(9).UpdateMeta("lastLoad", std::to_string(t * 100 + i));
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(store::Count<store::UserMeta>({store::Eq(&store::UserMeta::meta_key, std::string("lastLoad"))}).value(), 1);
}

// The clock is put back before the read, which shows that the time comes from the stored value.
// Month and day are unpadded, the hour is not.
TEST_F(ControllerCore, LastLoadInServiceTime) {
  // 2023-02-07 08:05:09 UTC+8.
  base::SetClockForTesting([] { return int64_t{1675728309000}; });
  controller::User user(1);
  ASSERT_TRUE(user.UpdateLastLoad());
  base::SetClockForTesting(nullptr);
  EXPECT_EQ(user.QueryLastLoad(), "2023-2-7 08:05:09");
}

TEST_F(ControllerCore, LogContextReadsTheWholeFile) {
  controller::User user(5);
  ASSERT_TRUE(user.RunAll());
  auto text = user.LogContext();
  ASSERT_TRUE(text);
  EXPECT_EQ(text.value(), "\nq===END===d");
  EXPECT_EQ(user.LogPATh(), config::FormatLogPath(5));
}

// The directory was never created, so the log can't be opened. Direct writes report failure, yet a
// run must still succeed.
TEST_F(ControllerCore, UnopenableLogFallsBackToStandardError) {
  config::SetStore(dir_.path() + "/missing");
  controller::User user(6);
  EXPECT_FALSE(user.Loger().Write("x"));
  EXPECT_TRUE(user.RunAll());
}

// PATH points at a directory that doesn't exist, so node can't be found. Load's work goes on after
// it returns, so PATH is restored only once the marker has come, and before the assertions that
// could leave the test early.
TEST_F(ControllerCore, LoadWithoutNodeStopsAfterTheFirstCheck) {
  std::string old_path = getenv("PATH");
  setenv("PATH", dir_.File("empty-bin").c_str(), 1);
  controller::User user(8);
  ASSERT_TRUE(user.Load());
  std::string text = WaitForEnd(8);
  setenv("PATH", old_path.c_str(), 1);
  ASSERT_TRUE(base::EndsWith(text, logs::kEndMarker)) << text;
  EXPECT_NE(text.find("正在检测是否安装 nodejs \t"), std::string::npos);
  EXPECT_NE(text.find("未安装\n"), std::string::npos);
  EXPECT_EQ(text.find("npm"), std::string::npos);
}

// Create fills in the ids used for the log paths. User a starts with a stale log and b with none,
// and both must end with the marker alone.
TEST_F(ControllerCore, StartRunTaskRunsEveryUser) {
  store::User a{0, "a", "pw", 9, ""}, b{0, "b", "pw", 0, ""};
  ASSERT_TRUE(store::Create(a));
  ASSERT_TRUE(store::Create(b));
  testing_util::WriteAll(config::FormatLogPath(a.id), "stale");
  ASSERT_TRUE(controller::StartRunTask());
  EXPECT_EQ(ReadAll(config::FormatLogPath(a.id)), "\nq===END===d");
  EXPECT_EQ(ReadAll(config::FormatLogPath(b.id)), "\nq===END===d");
}

}  // namespace
