// The maintenance commands of the binary: version, user list, password
// resets and the run of every user's tasks.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app_testing.h"
#include "store/store.h"
#include "testing/env.h"
#include "testing/testing.h"

namespace {

using testing_util::ReadAll;
using testing_util::TempDir;
using testing_util::WriteAll;

// False on any stat failure, not only for a missing path.
bool Exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Each test has its own store. The binary runs as a separate process, while the fixture opens the
// same database directly to prepare users and read results.
class CliTest : public ::testing::Test {
 protected:
  std::string Db() const { return dir_.path() + "/qd_store/db/db.db"; }

  // A store holding the users admin (id 1) and bob (id 2), password "old".
  void MakeUsers() {
    // Listing users on an empty store makes the binary create the folders and the database before
    // this process opens it.
    auto r = app_testing::Run({"--users", "--store", dir_.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(store::NewSqlite3(Db(), false));
    for (const char* name : {"admin", "bob"}) {
      store::User u;
      u.name = name;
      u.password = "old";
      u.level = 9;
      ASSERT_TRUE(store::Create(u));
    }
    ASSERT_TRUE(store::Close());
  }
  std::vector<store::User> Users() {
    // Opens and closes the database on each call, so it reads what the binary wrote since the last
    // one. A failed read gives an empty list, which the callers' size checks catch.
    EXPECT_TRUE(store::NewSqlite3(Db(), false));
    auto users = store::Find<store::User>({});
    (void)store::Close();
    return users ? users.value() : std::vector<store::User>{};
  }

  TempDir dir_;
};

TEST_F(CliTest, VersionPrintsAndCreatesNothing) {
  // The second case shows that --version wins over --start: no tasks run and no store appears.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "--store", dir_.path()},
                                               {"--version", "--start", "--store", dir_.path()}}) {
    auto r = app_testing::Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "3.1.2\n");
    EXPECT_FALSE(Exists(dir_.path() + "/qd_store"));
  }
}

TEST_F(CliTest, UsersOnFreshStoreCreatesLayout) {
  auto r = app_testing::Run({"--users", "--store", dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  for (const char* p : {"/qd_store/logs", "/qd_store/scripts", "/qd_store/db", "/qd_store/db/db.db"}) {
    EXPECT_TRUE(Exists(dir_.path() + p)) << p;
  }
}

TEST_F(CliTest, UsersListed) {
  MakeUsers();
  auto r = app_testing::Run({"--users", "--store", dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "id:1,name:admin\nid:2,name:bob\n");
}

TEST_F(CliTest, ResetEveryPassword) {
  MakeUsers();
  auto before = Users();
  // The surrounding spaces are trimmed: the checks below log in with "newpass" alone.
  auto r = app_testing::Run({"--repwd", "  newpass  ", "--store", dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "success\n");
  // The new password must not leak into the log output.
  EXPECT_EQ(r.err.find("newpass"), std::string::npos);
  auto after = Users();
  ASSERT_EQ(after.size(), 2u);
  for (const store::User& u : after) {
    EXPECT_TRUE(store::CheckPassword("newpass", u.password)) << u.name;
    EXPECT_FALSE(store::CheckPassword("old", u.password)) << u.name;
  }
  // A reset of everyone gives all users one shared new token, different from the old one.
  EXPECT_EQ(after[0].token, after[1].token);
  EXPECT_NE(after[0].token, before[0].token);
}

TEST_F(CliTest, ResetOneUser) {
  MakeUsers();
  auto before = Users();
  struct Case {
    const char* value;
    const char* admin_password;  // after the reset
    const char* bob_password;
  };
  // The cases run in order on one store, so each expects the earlier changes to remain. An unknown
  // name changes nothing yet reports success. " bob :pw2:ignored" trims the name and takes only
  // the part between the colons. "admin:" sets an empty password, while bob keeps pw2.
  const Case cases[] = {
      {"nobody:x", "old", "old"},
      {" bob :pw2:ignored", "old", "pw2"},
      {"admin:", "", "pw2"},
  };
  for (const Case& c : cases) {
    auto r = app_testing::Run({"--repwd", c.value, "--store", dir_.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "success\n") << c.value;
    auto users = Users();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_TRUE(store::CheckPassword(c.admin_password, users[0].password)) << c.value;
    EXPECT_TRUE(store::CheckPassword(c.bob_password, users[1].password)) << c.value;
  }
  auto after = Users();
  EXPECT_NE(after[0].token, before[0].token);
  EXPECT_NE(after[1].token, before[1].token);
}

TEST_F(CliTest, ResetWithTooLongPasswordFails) {
  MakeUsers();
  // One byte over bcrypt's limit of 72. The command must fail without printing its success line.
  auto r = app_testing::Run({"--repwd", std::string(73, 'p'), "--store", dir_.path()});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("bcrypt: password length exceeds 72 bytes"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

TEST_F(CliTest, StartRunsEveryUserOnce) {
  MakeUsers();
  std::string logs = dir_.path() + "/qd_store/logs/";
  // Gives user 1 an old log, to show that a run replaces the file instead of appending to it.
  WriteAll(logs + "1.txt", "output of an older run\n");
  auto r = app_testing::Run({"--start", "--users", "--store", dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("id:"), std::string::npos) << "--start wins over --users";
  EXPECT_NE(r.err.find("success"), std::string::npos) << r.err;
  for (const char* id : {"1", "2"}) {
    std::string log = ReadAll(logs + id + ".txt");
    EXPECT_EQ(log.find("older run"), std::string::npos) << id;
    // The end marker is 12 bytes including its newline. The length is checked first because size()
    // - 12 would wrap around on a shorter log and make substr throw.
    ASSERT_GE(log.size(), 12u) << id;
    EXPECT_EQ(log.substr(log.size() - 12), "\nq===END===d") << id;
  }
}

TEST_F(CliTest, StartKillsAScriptAtTheTaskLimitAndRecordsEveryRun) {
  MakeUsers();
  std::string scripts = dir_.path() + "/qd_store/scripts/1";
  // Only user 1 gets a script folder, so user 2 covers the run without tasks.
  ASSERT_EQ(::mkdir(scripts.c_str(), 0700), 0);
  // The interval keeps the script alive forever, so only the time limit can end it.
  WriteAll(scripts + "/loop.js", "console.log('looping');\nsetInterval(() => {}, 1000);\n");
  // The binary inherits this variable, so it must stay set until Run returns.
  testing_util::ScopedEnv limit("VENNICK_TASK_TIMEOUT", "1");
  auto r = app_testing::Run({"--start", "--store", dir_.path()});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string log = ReadAll(dir_.path() + "/qd_store/logs/1.txt");
  EXPECT_NE(log.find("任务运行超过 1 秒,已终止"), std::string::npos) << log;

  ASSERT_TRUE(store::NewSqlite3(Db(), false));
  auto runs = store::Find<store::UserRun>({});
  (void)store::Close();
  ASSERT_TRUE(runs);
  // Both runs are recorded, in user order: user 1 with the timed-out script, user 2 with an empty
  // task list.
  ASSERT_EQ(runs->size(), 2u);  // one per user, the one without tasks too
  EXPECT_EQ(runs.value()[0].user_id, 1);
  EXPECT_EQ(runs.value()[0].trigger, "cli");
  EXPECT_EQ(runs.value()[0].kind, "all");
  EXPECT_NE(runs.value()[0].tasks.find(R"("name":"loop.js","outcome":"timeout")"), std::string::npos)
      << runs.value()[0].tasks;
  EXPECT_EQ(runs.value()[1].user_id, 2);
  EXPECT_EQ(runs.value()[1].tasks, "[]");
}

}  // namespace
