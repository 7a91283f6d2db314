// Runs accounted for: time limits, skipped firings, the outcomes of custom
// answers, the retry of network errors and the heartbeat after a scheduled
// run. Time limits are set small through their variables; waits are upper
// bounds on an event only.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "config/settings.h"
#include "controller/push/deliveries.h"
#include "controller/fixture.h"
#include "controller/runs/outcome.h"
#include "controller/runs/run.h"
#include "controller/runs/run_options.h"
#include "schedule/crons.h"
#include "store/runs.h"

namespace controller_test {
namespace {

using controller::User;
namespace history = controller::history;

// One fake site plays custom request target, ServerChan and heartbeat receiver. Its handlers run
// on server threads and share arrived_, released_, pushes_ and heartbeats_ with the test under
// mu_, so tests read these through helpers that lock and return copies.
class RunTest : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    // Holds a request open so that a test can act while a run is in progress. The arrival is
    // counted and announced first, which is what WaitArrived waits for.
    site_.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(mu_);
      ++arrived_;
      changed_.notify_all();
      // Waiting gives up the lock, so other handlers and Release can go on. The 30 seconds bound
      // the wait should no one call Release.
      changed_.wait_for(lock, std::chrono::seconds(30), [this] { return released_; });
      res.set_content("slow answer", "text/plain");
    });
    site_.server().Post("/SCTkey.send", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      pushes_.push_back(req.get_param_value("desp"));
      res.set_content("{\"code\":0,\"message\":\"\"}", "application/json");
    });
    // Answers with the status named in the path and always the same body, whose code of 0 the
    // stored rules are tested against.
    site_.server().Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      res.set_content("{\"code\":0}", "application/json");
    });
    site_.server().Get("/hb/.*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The path comes without its query, so the token is put back by hand to show that a
      // heartbeat address keeps its parameters.
      heartbeats_.push_back(req.path + (req.params.empty() ? "" : "?token=" + req.get_param_value("token")));
      res.set_content("OK", "text/plain");
    });
    site_.Start();
    config::SetBaseUrl(config::Site::kServerChan, site_.url());
  }
  // Release comes first so that a held /slow request does not sit out its 30 seconds. The crons
  // are removed before the base fixture is torn down, so no job for this user stays registered.
  void TearDown() override {
    Release();
    (void)User(id_).UpdateCrons({});
    AdminFixture::TearDown();
  }
  // Counts arrivals since the start of the test, so a request that came before the call is not
  // missed. Returns false after 20 seconds.
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return arrived_ >= n; });
  }
  // The flag is not reset: once released, later requests to /slow are answered at once.
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    changed_.notify_all();
  }
  // The run recorded last comes first, so after two runs in a row index 1 is the earlier one. A
  // failed query is reported as a test failure and gives an empty list.
  std::vector<store::UserRun> Runs() {
    auto runs = store::RecentRuns(id_, 1000);
    EXPECT_TRUE(runs) << runs.error().message;
    return runs ? runs.value() : std::vector<store::UserRun>{};
  }
  std::vector<history::TaskResult> TasksOf(const store::UserRun& run) { return history::ParseTasks(run.tasks); }
  // ASSERT_TRUE needs a void function and leaves only this helper, so after a failure here the
  // calling test still goes on.
  void AddCustom(User& user, const std::string& name, const std::string& path) {
    models::ApiUserCustom c;
    c.name = name;
    c.url = site_.url() + path;
    c.method = "GET";
    ASSERT_TRUE(user.CustomAdd(c));
  }
  void PushOn(User& user) {
    models::Push p;
    p.ftqq = {true, "SCTkey"};
    ASSERT_TRUE(user.PushUpdate(p));
  }
  std::vector<std::string> Pushes() {
    std::lock_guard lock(mu_);
    return pushes_;
  }
  std::vector<std::string> Heartbeats() {
    std::lock_guard lock(mu_);
    return heartbeats_;
  }

  testing_util::FakeSite site_;
  std::mutex mu_;
  std::condition_variable changed_;
  int arrived_ = 0;
  bool released_ = false;
  std::vector<std::string> pushes_, heartbeats_;
};

TEST_F(RunTest, ScheduledScriptThatNeverEndsIsKilledAtTheTaskLimitAndTheNextFiringRuns) {
  ScopedEnv limit("VENNICK_TASK_TIMEOUT", "1");
  User user(id_);
  ASSERT_TRUE(user.ScriptUpload({"loop.js", [](const auto& sink) {
                                   // The interval keeps the script alive for good, so nothing but
                                   // the time limit can end it.
                                   return sink("console.log('looping');\nsetInterval(() => {}, 1000);\n");
                                 }}));
  // Two entries give two jobs, whose functions are called by hand below; the times of day play no
  // part.
  ASSERT_TRUE(user.UpdateCrons({{8, 0, 3}, {9, 0, 3}}));
  auto configs = user.GetCrons();
  ASSERT_EQ(configs.size(), 2u);

  configs[0].fu();  // returns once the script was killed
  std::string log = testing_util::ReadAll(user.LogPATh());
  EXPECT_NE(log.find("任务运行超过 1 秒,已终止"), std::string::npos) << log;
  // find gives the first occurrence, so this equality says that the marker stands at the very end
  // and nowhere earlier. The other tests check the marker the same way.
  EXPECT_EQ(log.find(logs::kEndMarker), log.size() - logs::kEndMarker.size()) << log;
  configs[1].fu();  // not skipped: the first run is over

  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  for (const store::UserRun& run : runs) {
    EXPECT_EQ(run.trigger, "schedule");
    auto tasks = TasksOf(run);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].name, "loop.js");
    EXPECT_EQ(tasks[0].outcome, controller::kTimeout);
  }
  // A run ended by force must also clear the running state, or later firings would be taken as
  // overlapping.
  EXPECT_FALSE(controller::QueryRun(id_).running);
}

TEST_F(RunTest, RunLimitEndsTheRunNormallyAndSkipsTheRest) {
  // This limit covers the whole run, not a single task. Nothing releases /slow here, so the
  // request can end early only because the limit cuts it off.
  ScopedEnv limit("VENNICK_RUN_TIMEOUT", "1");
  User user(id_);
  AddCustom(user, "slow", "/slow");
  AddCustom(user, "never", "/status/200");
  // Reaching the limit is not an error for the caller; it shows in the outcome and the log.
  ASSERT_TRUE(user.RunAll({"custom"}));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  auto tasks = TasksOf(runs[0]);
  ASSERT_EQ(tasks.size(), 1u);  // the second request never started
  EXPECT_EQ(tasks[0].outcome, controller::kTimeout);
  std::string log = testing_util::ReadAll(user.LogPATh());
  EXPECT_NE(log.find("本次运行超过 1 秒,已结束"), std::string::npos) << log;
  EXPECT_NE(log.find("stopped at the time limit"), std::string::npos) << log;  // the aborted request's error
  EXPECT_EQ(log.find("stopped by user"), std::string::npos) << log;
  EXPECT_EQ(log.find(logs::kEndMarker), log.size() - logs::kEndMarker.size()) << log;
}

TEST_F(RunTest, AFiringDuringARunningRunIsRecordedSkippedAndPushed) {
  User user(id_);
  PushOn(user);
  AddCustom(user, "slow", "/slow");
  ASSERT_TRUE(user.UpdateCrons({{8, 0, 2}, {8, 1, 2}}));
  auto configs = user.GetCrons();
  ASSERT_EQ(configs.size(), 2u);

  // The job function returns only when its run is over, so the first firing needs a thread of its
  // own.
  std::thread first(configs[0].fu);
  // The arrived request proves that the first run is under way; without this wait the second
  // firing could come first and not be skipped.
  ASSERT_TRUE(WaitArrived(1));
  ::testing::internal::CaptureStderr();
  configs[1].fu();
  std::string process_log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(process_log.find("用户 " + std::to_string(id_) + " 的上一次定时任务仍在运行,本次跳过"), std::string::npos);
  // The alert has already arrived when the skipped firing returns, so no wait is needed, and the
  // first run has pushed nothing yet.
  auto pushes = Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_NE(pushes[0].find("本次定时任务跳过"), std::string::npos) << pushes[0];
  Release();
  first.join();
  // The skip line is the only trace of the skipped firing in the log: the
  // running run's end marker is its only one.
  std::string log = testing_util::ReadAll(user.LogPATh());
  EXPECT_EQ(log.find(logs::kEndMarker), log.size() - logs::kEndMarker.size()) << log;

  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  const store::UserRun& skipped = runs[1];  // recorded first, while the other went on
  EXPECT_EQ(skipped.trigger, "schedule");
  auto tasks = TasksOf(skipped);
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0].outcome, controller::kSkipped);
  EXPECT_NE(tasks[0].line.find("上一次定时任务已运行"), std::string::npos) << tasks[0].line;
  EXPECT_EQ(TasksOf(runs[0])[0].outcome, controller::kOk);
  // Each push says what it was and for which run: the skip's alert, then
  // the other run's log.
  auto kept = controller::deliveries::Recent(id_);
  ASSERT_EQ(kept.size(), 2u);
  // Deliveries also come latest first, so the alert, sent while the other run was still held, is
  // at index 1. Kind and run id are compared as a pair to tie each push to its own run.
  EXPECT_EQ(std::pair(kept[1].kind, kept[1].run_id), std::pair(std::string("alert"), skipped.id));
  EXPECT_EQ(std::pair(kept[0].kind, kept[0].run_id), std::pair(std::string("log"), runs[0].id));
}

TEST(CustomAnswer, StatusPhrasesAndRulesDecideTheOutcome) {
  controller::CustomRules code_zero;
  // A number in the path picks an array element: data.0.code reads code from the first entry of
  // data. The leading "$." can be left out, as the stored rule "code" in a later test shows.
  code_zero.json_path = "$.data.0.code";
  code_zero.json_equals = "0";
  controller::CustomRules range_and_text;
  range_and_text.status_min = 200;
  range_and_text.status_max = 200;
  range_and_text.contains = "签到成功";
  range_and_text.not_contains = "error";
  struct Case {
    int status;
    const char* body;
    std::optional<controller::CustomRules> rules;
    const char* outcome;
  };
  // Without rules, 200 and 302 pass while 404 and 500 fail whatever the body says. A login phrase
  // turns a 200 into logged out, and the last row shows that it wins even when each rule is met.
  // For code_zero, the number 0 and the string "0" both match, while a path that leads nowhere or
  // a body that is not JSON counts as failed. For range_and_text one broken condition is enough:
  // 201 lies above the maximum of 200.
  const Case cases[] = {
      {200, "{\"ok\":true}", std::nullopt, controller::kOk},
      {302, "", std::nullopt, controller::kOk},
      {404, "not here", std::nullopt, controller::kFailed},
      {500, "{\"ok\":true}", std::nullopt, controller::kFailed},
      {200, "{\"result\":-401,\"error_msg\":\"请先登录\"}", std::nullopt, controller::kLoggedOut},
      {200, "{\"msg\":\"未登录\"}", std::nullopt, controller::kLoggedOut},
      {200, "{\"data\":[{\"code\":0}]}", code_zero, controller::kOk},
      {200, "{\"data\":[{\"code\":\"0\"}]}", code_zero, controller::kOk},
      {200, "{\"data\":[{\"code\":1}]}", code_zero, controller::kFailed},
      {200, "{\"data\":[]}", code_zero, controller::kFailed},
      {200, "not json", code_zero, controller::kFailed},
      {200, "签到成功", range_and_text, controller::kOk},
      {201, "签到成功", range_and_text, controller::kFailed},
      {200, "签到成功 error", range_and_text, controller::kFailed},
      {200, "已签到", range_and_text, controller::kFailed},
      {200, "签到成功,请先登录", range_and_text, controller::kLoggedOut},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controller::JudgeAnswer(c.status, c.body, c.rules).outcome, c.outcome)
        << c.status << " " << c.body << (c.rules ? " (rules)" : "");
  }
  EXPECT_EQ(controller::JudgeAnswer(404, "", std::nullopt).line, "HTTP 404");

  // Rules are refused when the lowest status is above the highest, when a text rule is not a
  // string, or when an expected value comes without a path to compare.
  auto bad = controller::CustomRulesFromJson(base::json::Json{{"statusMin", 300}, {"statusMax", 200}});
  EXPECT_FALSE(bad);
  EXPECT_FALSE(controller::CustomRulesFromJson(base::json::Json{{"contains", 5}}));
  EXPECT_FALSE(controller::CustomRulesFromJson(base::json::Json{{"jsonEquals", "0"}}));
}

TEST_F(RunTest, StoredRulesJudgeACustomRequestInARun) {
  User user(id_);
  AddCustom(user, "created", "/status/201");
  auto id = user.CustomFind().at(0).id;
  // With no rules stored yet, the 201 is judged by its status alone and passes.
  ASSERT_TRUE(user.RunAll({"custom"}));
  controller::CustomRules rules;
  // The answer holds code 0, so asking for 1 makes the same request fail in the next run, although
  // its status has not changed.
  rules.json_path = "code";
  rules.json_equals = "1";
  ASSERT_TRUE(controller::UpdateCustomRules(id_, id, rules));
  ASSERT_TRUE(user.RunAll({"custom"}));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(TasksOf(runs[1])[0].outcome, controller::kOk);
  EXPECT_EQ(TasksOf(runs[0])[0].outcome, controller::kFailed);
  EXPECT_EQ(TasksOf(runs[0])[0].line, "code 为 0,不是 1");
}

// A port whose first `failures` connections are closed unanswered; later
// ones get a 200 with "ok".
class FlakyPort {
 public:
  // Port 0 lets the system choose a free port, which getsockname then reads back for url(). The
  // socket listens before the thread starts, so a client that connects early waits in the queue
  // and is not refused.
  explicit FlakyPort(int failures) : failures_(failures) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 16), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept(fd_, nullptr, nullptr);
        // accept fails once the destructor shuts the socket down, and that ends the thread.
        if (c < 0) return;
        // Closed connections are counted too. With two failures, connections 1 and 2 are dropped
        // and the third is answered.
        if (++accepted_ > failures_) {
          // The request is read before answering, because closing a socket with unread data can
          // reset the connection and lose the answer.
          char buf[4096];
          (void)::recv(c, buf, sizeof buf, 0);
          // The array ends in a zero byte, which is left out when sending so that the body matches
          // its stated length of 2.
          const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
          (void)::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
        }
        ::close(c);
      }
    });
  }
  ~FlakyPort() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    // The thread uses the members, so it has to end before they are destroyed.
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int accepted() const { return accepted_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  int failures_;
  // Atomic because the accepting thread writes it while the test reads it.
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

TEST_F(RunTest, NetworkErrorsAreRetriedWhenSwitchedOnAndEveryTryIsKept) {
  // No pause between tries, so the test does not have to sit through the retry delay.
  ScopedEnv delay("VENNICK_RETRY_DELAY", "0");
  User user(id_);
  {
    FlakyPort flaky(2);
    models::ApiUserCustom c;
    c.name = "flaky";
    c.url = flaky.url();
    c.method = "GET";
    ASSERT_TRUE(user.CustomAdd(c));
    ASSERT_TRUE(user.RunAll({"custom"}));  // retry off: one try
    EXPECT_EQ(flaky.accepted(), 1);
    controller::RunOptions options;
    // Three further tries are allowed but one is enough: the first run used connection 1, and this
    // run fails on 2 and succeeds on 3.
    options.retry_times = 3;
    ASSERT_TRUE(controller::UpdateRunOptions(id_, options));
    ASSERT_TRUE(user.RunAll({"custom"}));  // fails once more, then answers
    EXPECT_EQ(flaky.accepted(), 3);
  }
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(TasksOf(runs[1])[0].outcome, controller::kNetwork);
  // A task that was tried once keeps no list of attempts, even when it failed.
  EXPECT_EQ(TasksOf(runs[1])[0].attempts, "");
  auto retried = TasksOf(runs[0])[0];
  EXPECT_EQ(retried.outcome, controller::kOk);
  EXPECT_EQ(retried.attempts, "网络错误 → 第 2 次成功");
}

TEST_F(RunTest, AStopDuringTheWaitBeforeAFurtherTryEndsTheRunStopped) {
  // The pause is far longer than any wait in this test, so a run that ends in time must have been
  // woken by the stop.
  ScopedEnv delay("VENNICK_RETRY_DELAY", "300");
  User user(id_);
  // Drops far more connections than the retries can use, so no try succeeds.
  FlakyPort flaky(1000);
  models::ApiUserCustom c;
  c.name = "flaky";
  c.url = flaky.url();
  c.method = "GET";
  auto added = user.CustomAdd(c);
  ASSERT_TRUE(added);
  controller::RunOptions options;
  options.retry_times = 3;
  ASSERT_TRUE(controller::UpdateRunOptions(id_, options));
  ASSERT_TRUE(user.RunCustom(added->id));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // RunCustom returns while the run goes on in the background. The log line announcing the second
  // try shows that the first has failed and the pause is starting, which is the moment the stop is
  // meant to hit.
  while (testing_util::ReadAll(user.LogPATh()).find("秒后第 2 次尝试") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(controller::StopRun(id_), 1);
  auto log = WaitLog(user, std::chrono::seconds(20));  // well before the 300 s wait
  ASSERT_TRUE(log);
  EXPECT_NE(log->find(controller::kStoppedByUser), std::string::npos) << *log;
  // One connection means that the stop did not set off the second try.
  EXPECT_EQ(flaky.accepted(), 1);
  // The end of the log can be seen before the run is stored, so the record is polled for up to
  // four seconds.
  for (int i = 0; i < 200 && Runs().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto runs = Runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(TasksOf(runs[0])[0].outcome, controller::kStopped);
}

TEST_F(RunTest, HeartbeatAfterEachScheduledRunReachesTheAddressOfItsOutcome) {
  User user(id_);
  controller::RunOptions options;
  options.heartbeat_success = site_.url() + "/hb/ok?token=t1";
  options.heartbeat_failure = site_.url() + "/hb/fail";
  ASSERT_TRUE(controller::UpdateRunOptions(id_, options));
  ASSERT_TRUE(user.UpdateCrons({{8, 0, 2}}));
  auto configs = user.GetCrons();
  ASSERT_EQ(configs.size(), 1u);

  // The job returns after its heartbeat was sent, so the list below can be read without waiting.
  configs[0].fu();  // nothing to do: a success
  ASSERT_TRUE(user.RunAll());  // a run from the web sends none
  AddCustom(user, "broken", "/status/500");
  configs[0].fu();
  // The exact list also shows that the run from the web sent nothing, as that would have added a
  // third entry.
  EXPECT_EQ(Heartbeats(), (std::vector<std::string>{"/hb/ok?token=t1", "/hb/fail"}));
  auto recent = controller::deliveries::Recent(id_);
  ASSERT_GE(recent.size(), 2u);
  EXPECT_EQ(recent[0].channel, "heartbeat");
  // The latest delivery is the one to /hb/fail. It counts as ok because the address answered 200;
  // the flag tells of the delivery, not of the failed run it reports.
  EXPECT_TRUE(recent[0].ok);
  EXPECT_EQ(recent[0].status, 200);

  // Only web addresses are taken.
  EXPECT_FALSE(controller::RunOptionsFromJson(base::json::Json{{"heartbeatSuccess", "file:///etc/passwd"}}, {}));
  // Four further tries are refused, while the tests above store three. A retry time of zero
  // minutes is refused as well.
  EXPECT_FALSE(controller::RunOptionsFromJson(base::json::Json{{"retryTimes", 4}}, {}));
  EXPECT_FALSE(controller::RunOptionsFromJson(base::json::Json{{"retryMinutes", 0}}, {}));
}

}  // namespace
}  // namespace controller_test
