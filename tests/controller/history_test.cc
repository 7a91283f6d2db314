/*
 * Checks what a run leaves behind: its history row, the outcome of each task and the pushes it
 * causes. The run tests drive real drivers against a local fake site, then read the stored rows
 * back through store::RecentRuns and history::ParseTasks. The remaining tests cover classifying
 * text, working out the next firing and recording push deliveries. Base addresses and the drivers'
 * pause are process-wide, so they have to be set before a run starts.
 */
#include "controller/runs/history.h"

#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <tuple>

#include "base/clock.h"
#include "config/settings.h"
#include "config/limits.h"
#include "controller/push/deliveries.h"
#include "controller/fixture.h"
#include "controller/runs/next_run.h"
#include "drivers/base.h"
#include "drivers/sites.h"
#include "store/runs.h"

namespace {

using controller_test::ScopedEnv;
using controller_test::AdminFixture;
namespace history = controller::history;

// A template's outcome is recorded by its driver as it writes each line
// (tests/drivers/ check every driver's lines and outcomes); the other kinds
// are read from their text.
TEST(HistoryClassify, TaskTextsMapToOutcomes) {
  struct Case {
    const char* kind;
    const char* text;
    const char* outcome;
  };
  // For scripts the position of the exit line matters: as the last line it means failure, but the
  // same words printed earlier and followed by other output leave the task ok.
  const Case cases[] = {
      {"custom", "Post \"http://127.0.0.1:1/x\": connection refused\n", history::kNetwork},
      {"custom", "{\"msg\":\"未登录\"}\n", history::kOk},  // the answer itself decides (JudgeAnswer)
      {"script", "hello\nexit status 1", history::kFailed},
      {"script", "exit status 1 is what I print\nall fine\n", history::kOk},
      {"repo", "signal: killed", history::kFailed},
      {"repo", "done\n", history::kOk},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(history::Classify(c.kind, c.text).outcome, c.outcome) << c.kind << ": " << c.text;
  }
}

// Hours are given in UTC+8 while the text also shows the device's own time, so the device zone is
// fixed to UTC to make the second half predictable.
TEST(HistoryNextRun, ServiceZoneAndDeviceClock) {
  ScopedEnv tz("TZ", "UTC");
  // Makes the C library read the changed TZ, as local time conversion may otherwise keep using the
  // zone it loaded earlier.
  tzset();
  // 07:00 UTC+8 on 2026-03-05.
  int64_t now = base::FromServiceTime(2026, 3, 5, 7, 0, 0);
  // 08:30 is still ahead at 07:00, so it fires today, 90 minutes on. The device, eight hours
  // behind, shows 00:30.
  controller::NextFiring today = controller::NextFiringOf(8, 30, now);
  EXPECT_EQ(today.text, "今天 08:30 (UTC+8) · 本机 00:30");
  EXPECT_EQ(today.unix, now + 90 * 60);
  // 06:05 has already passed at 07:00, so the next one is 23 hours and 5 minutes away. On the
  // device that is 22:05.
  controller::NextFiring tomorrow = controller::NextFiringOf(6, 5, now);
  EXPECT_EQ(tomorrow.text, "明天 06:05 (UTC+8) · 本机 22:05");
  EXPECT_EQ(tomorrow.unix, now + 23 * 3600 + 5 * 60);
  // An hour outside 0 to 23 gives no firing, marked by a unix time of 0.
  EXPECT_EQ(controller::NextFiringOf(24, 0, now).unix, 0);
  EXPECT_EQ(controller::ClockWarning(now), "");
  EXPECT_NE(controller::ClockWarning(base::FromServiceTime(2000, 1, 1, 0, 0, 0)), "");
}

// Adds a fake site that plays V2EX, Chiphell and the ServerChan push channel at once. Tests switch
// the V2EX login with logged_in_ and count the pushes received.
class HistoryRunTest : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    // Drivers' waits do nothing here, so runs finish quickly. The earlier function is kept because
    // the setting outlives the test.
    previous_pause_ = drivers::SetPause([](std::chrono::milliseconds) {});
    // V2EX with an expired cookie: the mission page redirects to the login.
    site_.server().Get("/mission/daily", [this](const httplib::Request&, httplib::Response& res) {
      // Decided per request, so a test can let the login expire or recover between two runs
      // without changing the stored cookie.
      if (logged_in_) {
        res.set_content("<div class=\"box\"><div class=\"cell\"><input type=\"button\" class=\"super normal button\" "
                        "value=\"每日登录奖励已领取\"></div></div>",
                        "text/html");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/signin");
    });
    site_.server().Post("/SCTkey.send", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      pushes_.push_back(req.body);
      res.set_content("{\"code\":0,\"message\":\"\"}", "application/json");
    });
    // A plain page with status 200 that neither confirms nor denies the sign-in, which is what
    // makes a Chiphell task unconfirmed.
    site_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Chiphell</body></html>", "text/html");
    });
    site_.Start();
    // The addresses are taken after Start, when the server is listening on its port.
    config::SetBaseUrl(drivers::SiteOf("v2ex")->address, site_.url());
    config::SetBaseUrl(drivers::SiteOf("chiphell")->address, site_.url());
    config::SetBaseUrl(config::Site::kServerChan, site_.url());
  }
  size_t Pushes() {
    std::lock_guard lock(mu_);
    return pushes_.size();
  }
  void TearDown() override {
    drivers::SetPause(previous_pause_);
    AdminFixture::TearDown();
  }
  // Newest run first. A store error fails the test but yields an empty list, so callers check the
  // size before indexing.
  std::vector<store::UserRun> Runs() {
    auto runs = store::RecentRuns(id_, 1000);
    EXPECT_TRUE(runs) << runs.error().message;
    return runs ? runs.value() : std::vector<store::UserRun>{};
  }

  // Written by the test and read by the server's handler, which runs on another thread, hence
  // atomic. The pushes are guarded by mu_ for the same reason.
  std::atomic<bool> logged_in_{false};
  std::mutex mu_;
  std::vector<std::string> pushes_;
  testing_util::FakeSite site_;
  drivers::PauseFunc previous_pause_;
};

// An alert marks the change from not known to be logged out to logged out. The test walks through
// that with one V2EX task: switch off, switch on, history emptied, same failure, recovery, new
// failure.
TEST_F(HistoryRunTest, LoggedOutAlertOncePerFailureAndOnlyWhenSwitchedOn) {
  controller::User user(id_);
  ASSERT_TRUE(user.TemplateAdd(0, "v2ex", "me", "A2=expired"));
  models::Push p;
  p.ftqq = {true, "SCTkey"};
  ASSERT_TRUE(user.PushUpdate(p));

  // Off (the default): runs push nothing of their own.
  ASSERT_TRUE(user.RunAll());
  EXPECT_EQ(Pushes(), 0u);

  // The first option turns on the alert for a lost login, the second, left off here, the summary
  // after a run.
  ASSERT_TRUE(history::UpdatePushOptions(id_, {true, false}));
  ASSERT_TRUE(user.RunAll());  // still logged out, but that was already known before the switch
  // With the rows gone there is no earlier failure to compare with, so the next run counts as the
  // first to find it.
  ASSERT_TRUE(store::Delete<store::UserRun>({store::Eq(&store::UserRun::user_id, id_)}));
  ASSERT_TRUE(user.RunAll());  // first failure known to the history
  ASSERT_EQ(Pushes(), 1u);
  EXPECT_NE(pushes_[0].find("me"), std::string::npos) << pushes_[0];
  auto kept = controller::deliveries::Recent(id_);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept[0].kind, "alert");
  // The alert carries the id of the run it belongs to, so the delivery can be traced to its
  // history row.
  EXPECT_EQ(kept[0].run_id, Runs()[0].id) << "the run that found it";
  ASSERT_TRUE(user.RunAll());  // the same failure again
  EXPECT_EQ(Pushes(), 1u);
  // A successful run sends nothing itself, but it ends the known failure. Without it the failure
  // after it would be taken as the old one and stay silent.
  logged_in_ = true;
  ASSERT_TRUE(user.RunAll());  // recovered
  EXPECT_EQ(Pushes(), 1u);
  logged_in_ = false;
  ASSERT_TRUE(user.RunAll());  // a new failure
  EXPECT_EQ(Pushes(), 2u);
}

// Two runs of different tasks show that the log file holds the latest run only, while the history
// keeps each run's own text, trigger and outcome. The first template is deleted in between, and
// its recorded task must still be there.
TEST_F(HistoryRunTest, ExpiredCookieKeptInHistoryWhileTheLogMovesOn) {
  controller::User user(id_);
  auto v2ex = user.TemplateAdd(0, "v2ex", "me", "A2=expired");
  ASSERT_TRUE(v2ex);
  ASSERT_TRUE(user.RunAll({controller::kTemplate}, controller::Trigger::kSchedule));
  ASSERT_TRUE(user.TemplateDelete(v2ex->id));
  auto chiphell = user.TemplateAdd(0, "chiphell", "me", "c=1");
  ASSERT_TRUE(chiphell);
  // Returns before the task is finished, unlike RunAll, so the test waits for the log's end marker
  // and then for the row.
  ASSERT_TRUE(user.RunTemplate(chiphell->id));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  // The history is written right after the end marker: wait for it.
  for (int i = 0; i < 200 && Runs().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));

  // The user's log holds only the second run.
  EXPECT_EQ(log->find("V2EX"), std::string::npos) << *log;
  EXPECT_NE(log->find("已发送签到请求"), std::string::npos) << *log;

  auto runs = Runs();
  // Must hold before the indexing below: the list is newest first, so runs[1] is the scheduled
  // run.
  ASSERT_EQ(runs.size(), 2u);
  const store::UserRun& second = runs[0];
  const store::UserRun& first = runs[1];
  EXPECT_EQ(first.trigger, "schedule");
  EXPECT_EQ(first.kind, "template");
  EXPECT_EQ(second.trigger, "manual");
  auto first_tasks = history::ParseTasks(first.tasks);
  ASSERT_EQ(first_tasks.size(), 1u);
  EXPECT_EQ(first_tasks[0].outcome, history::kLoggedOut);
  EXPECT_EQ(first_tasks[0].id, v2ex->id);
  EXPECT_EQ(first_tasks[0].line, "个人页面被重定向,您可能未登录");
  auto second_tasks = history::ParseTasks(second.tasks);
  ASSERT_EQ(second_tasks.size(), 1u);
  EXPECT_EQ(second_tasks[0].outcome, history::kUnconfirmed);  // a 200 that tells nothing
  EXPECT_GE(first.end_unix, first.start_unix);

  // The first run's log survives intact, end marker included.
  auto stored = store::First<store::UserRun>({store::Eq(&store::UserRun::id, first.id)});
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->log.find("个人页面被重定向,您可能未登录"), std::string::npos) << stored->log;
  EXPECT_EQ(stored->log.substr(stored->log.size() - logs::kEndMarker.size()), logs::kEndMarker);
}

// The run records what the driver recorded: a label quoting a phrase of a
// missing login is written in the start line and changes nothing.
TEST_F(HistoryRunTest, TemplateOutcomeIsTheDriversNotAReadingOfItsLines) {
  controller::User user(id_);
  // Both labels mislead on purpose: this one says "not logged in" for a task that is merely
  // unconfirmed, and the V2EX one says "already signed today" for a dead cookie. Reading the
  // outcome from the log text would get both wrong.
  auto quoted = user.TemplateAdd(0, "chiphell", "未登录的号", "c=1");
  ASSERT_TRUE(quoted);
  auto dead = user.TemplateAdd(0, "v2ex", "今日已签", "A2=expired");
  ASSERT_TRUE(dead);
  ASSERT_TRUE(user.RunAll({controller::kTemplate}));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  auto tasks = history::ParseTasks(runs[0].tasks);
  ASSERT_EQ(tasks.size(), 2u);
  // Comparing id, outcome and line together also proves that the tasks are recorded in the order
  // they were added.
  EXPECT_EQ(std::tuple(tasks[0].id, tasks[0].outcome, tasks[0].line),
            std::tuple(quoted->id, std::string(history::kUnconfirmed), std::string("已发送签到请求")));
  EXPECT_EQ(std::tuple(tasks[1].id, tasks[1].outcome, tasks[1].line),
            std::tuple(dead->id, std::string(history::kLoggedOut), std::string("个人页面被重定向,您可能未登录")));
  auto stored = store::First<store::UserRun>({store::Eq(&store::UserRun::id, runs[0].id)});
  ASSERT_TRUE(stored);
  EXPECT_NE(stored->log.find("[Chiphell]未登录的号,开始签到:"), std::string::npos) << stored->log;
}

// The caps come from the environment and are small enough to be passed: 20 runs against a cap of 5
// leave the newest 5 rows.
TEST_F(HistoryRunTest, BoundedPerUserInCountAndLogText) {
  ScopedEnv runs_cap("VENNICK_MAX_RUNS", "5");
  ScopedEnv log_cap("VENNICK_MAX_RUN_LOG", "100");
  controller::User user(id_);
  ASSERT_TRUE(user.TemplateAdd(0, "chiphell", "me", "c=1"));
  store::User other{0, "other", "pw", 0, ""};
  ASSERT_TRUE(store::Create(other));
  // One run of another user, made before the 20, is the oldest row in the table. Trimming by age
  // across all users would remove it.
  ASSERT_TRUE(controller::User(other.id).RunAll());
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(user.RunAll());
  auto runs = Runs();
  EXPECT_EQ(runs.size(), 5u);
  // Another user's history is not trimmed by this one's runs.
  auto others = store::RecentRuns(other.id, 100);
  ASSERT_TRUE(others);
  EXPECT_EQ(others->size(), 1u);
  auto newest = store::First<store::UserRun>({store::Eq(&store::UserRun::id, runs[0].id)});
  ASSERT_TRUE(newest);
  // The cap counts bytes of the stored text. The end marker must still be its last part, so
  // shortening can't simply cut off the end.
  EXPECT_LE(newest->log.size(), 100u);
  EXPECT_EQ(newest->log.substr(newest->log.size() - logs::kEndMarker.size()), logs::kEndMarker);
}

using DeliveryTest = AdminFixture;

// One channel refuses the message and the other can't be reached, which shows how the two kinds of
// failure differ in the record although PushMessage itself succeeds.
TEST_F(DeliveryTest, ChannelAnswersAndTransportErrorsAreRecorded) {
  testing_util::FakeSite dingtalk;
  dingtalk.server().Post(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("{\"errcode\":310000,\"errmsg\":\"sign not match\"}", "application/json");
  });
  dingtalk.Start();
  config::SetBaseUrl(config::Site::kDingTalk, dingtalk.url());
  // A port that was just free: nothing listens there.
  int closed_port = 0;
  {
    // The server lives only inside this block. Its port is read while it runs and is free again
    // once it is destroyed, so connecting to it fails.
    testing_util::FakeSite gone;
    gone.Start();
    closed_port = gone.port();
  }
  config::SetBaseUrl(config::Site::kServerChan, "http://127.0.0.1:" + std::to_string(closed_port));

  controller::User user(id_);
  models::Push p;
  p.ftqq = {true, "SCTkey"};
  p.dingtalk = {true, "tok", "wrong-secret"};
  ASSERT_TRUE(user.PushUpdate(p));

  // Has to exist before the message is sent, as it gathers the deliveries made while it is in
  // place.
  controller::deliveries::Collector collected;
  ASSERT_TRUE(user.PushMessage("hello"));  // the Part's answer: success whatever the channels said
  const auto& got = collected.deliveries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].channel, "serverchan");
  EXPECT_FALSE(got[0].ok);
  // Status 0 stands for no HTTP answer at all. The message then comes from the transport and names
  // the address that was tried.
  EXPECT_EQ(got[0].status, 0);
  EXPECT_NE(got[0].message.find("127.0.0.1:" + std::to_string(closed_port)), std::string::npos) << got[0].message;
  EXPECT_EQ(got[1].channel, "dingtalk");
  // HTTP 200 is not enough: the channel's own non-zero errcode makes the delivery a failure, and
  // its code and message are kept.
  EXPECT_FALSE(got[1].ok);
  EXPECT_EQ(got[1].status, 200);
  EXPECT_EQ(got[1].code, "310000");
  EXPECT_EQ(got[1].message, "sign not match");

  // Kept newest first, at most 20.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(user.PushMessage("again"));
  auto recent = controller::deliveries::Recent(id_);
  ASSERT_EQ(recent.size(), config::kKeptDeliveries);
  EXPECT_EQ(recent[0].channel, "dingtalk");
}

// A numeric code in the answer decides, under either name, errcode or code. Where the body is not
// JSON only the HTTP status is left to go by: "oops" with 500 fails and is kept as the message,
// while "not json" with 200 counts as sent and leaves the message empty.
TEST(DeliveryAnswer, ChannelCodesDecideSuccess) {
  struct Case {
    int status;
    const char* body;
    bool ok;
    const char* code;
    const char* message;
  };
  const Case cases[] = {
      {200, "{\"errcode\":0,\"errmsg\":\"ok\"}", true, "0", "ok"},
      {200, "{\"code\":0,\"message\":\"\",\"data\":{}}", true, "0", ""},
      {200, "{\"code\":40001,\"message\":\"bad pushkey\"}", false, "40001", "bad pushkey"},
      {500, "oops", false, "", "oops"},
      {200, "not json", true, "", ""},
  };
  for (const Case& c : cases) {
    auto d = controller::deliveries::FromAnswer("x", c.status, c.body);
    EXPECT_EQ(d.ok, c.ok) << c.body;
    EXPECT_EQ(d.code, c.code) << c.body;
    EXPECT_EQ(d.message, c.message) << c.body;
  }
}

}  // namespace
