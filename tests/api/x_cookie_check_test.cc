// Trying a cookie before saving it, through the real router: the verdict of
// the site's driver on a fake V2EX, the refusals, one check per user, the
// time limit, and that a check leaves the store, the log, the run history
// and the run state as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "api_server.h"
#include "config/settings.h"
#include "drivers/sites.h"
#include "testing/env.h"

namespace api_test {
namespace {

using Clock = std::chrono::steady_clock;

std::string MissionPage(const std::string& button, const std::string& result = "") {
  return "<html><head><title>V2EX › 日常任务</title></head><body><div class=\"box\"><div class=\"cell\">" + button +
         "</div><div class=\"cell\">" + result + "</div></div></body></html>";
}

// V2EX's daily mission as the driver reads it: the button to redeem for the
// cookie "A2=good", the reward taken for "A2=taken", the login prompt for
// any other cookie.
class FakeV2ex {
 public:
  FakeV2ex() : previous_(config::BaseUrl(drivers::SiteOf("v2ex")->address)) {
    site_.server().Get("/mission/daily", [](const httplib::Request& req, httplib::Response& res) {
      const std::string cookie = req.get_header_value("Cookie");
      std::string page = MissionPage("<p>请先登录</p>");
      if (cookie.rfind("A2=good", 0) == 0) {
        page = MissionPage("<input type=\"button\" class=\"super normal button\" value=\"领取 X 铜币\" "
                           "onclick=\"location.href = '/mission/daily/redeem?once=7';\">");
      } else if (cookie.rfind("A2=taken", 0) == 0) {
        page = MissionPage("<input type=\"button\" class=\"super normal button\" value=\"每日登录奖励已领取\">",
                           "<span class=\"gray\">已连续登录 5 天</span>");
      }
      res.set_content(page, "text/html");
    });
    site_.server().Get("/mission/daily/redeem", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(MissionPage("", "<span class=\"gray\">已成功领取每日登录奖励</span>"), "text/html");
    });
    site_.Start();
    config::SetBaseUrl(drivers::SiteOf("v2ex")->address, site_.url());
  }
  ~FakeV2ex() { config::SetBaseUrl(drivers::SiteOf("v2ex")->address, previous_); }
  testing_util::FakeSite& site() { return site_; }

 private:
  std::string previous_;
  testing_util::FakeSite site_;
};

Json Template(const std::string& type, const std::string& cookie) {
  return {{"id", 0}, {"type", type}, {"useName", "试一下"}, {"useValue", cookie}};
}

// The caller's check once it has ended (the last answer when it does not
// end within the bound).
Answer WaitEnded(Client& c, std::chrono::seconds bound = std::chrono::seconds(30)) {
  auto end = Clock::now() + bound;
  Answer a = c.Get("/api/x/cookie-check");
  while (Clock::now() < end && a.success() == 0 && a.result()["running"].get<bool>()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    a = c.Get("/api/x/cookie-check");
  }
  return a;
}

TEST(CookieCheck, TheDriversVerdictOnTheUnsavedCookieAndNothingStored) {
  FakeV2ex v2ex;
  Client c = NewClient();
  // A stored template with a dead cookie: the check tries the dialog's.
  Answer added = c.PostJson("/api/user/template", Template("v2ex", "A2=old"));
  ASSERT_EQ(added.success(), 0) << added.body;
  testing_util::WriteAll(config::FormatLogPath(c.id()), "the last run's log\n");
  const std::string before = StoreSnapshot(c.id());

  struct Case {
    std::string cookie;
    std::string outcome;
    std::string line;
  };
  const Case cases[] = {
      {"A2=good; other=1", "ok", ""},
      {"A2=taken", "already", "每日登录奖励已领取"},
      {"A2=dead", "logged_out", "未登录"},
  };
  int64_t last_id = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.cookie);
    v2ex.site().ClearRequests();
    Answer started = c.PostJson("/api/x/cookie-check", Template("v2ex", k.cookie));
    ASSERT_EQ(started.success(), 0) << started.body;
    EXPECT_TRUE(started.result()["running"].get<bool>());
    EXPECT_EQ(started.result()["type"], "v2ex");
    const int64_t id = started.result()["id"].get<int64_t>();
    EXPECT_GT(id, last_id);
    last_id = id;

    Answer ended = WaitEnded(c);
    ASSERT_EQ(ended.success(), 0) << ended.body;
    const Json& r = ended.result();
    EXPECT_EQ(r["id"], id);
    EXPECT_FALSE(r["running"].get<bool>());
    EXPECT_EQ(r["outcome"], k.outcome) << r.dump();
    EXPECT_EQ(r["line"], k.line);
    const std::string log = r["log"].get<std::string>();
    EXPECT_EQ(log.rfind("[v2ex]试一下,开始签到:\n", 0), 0u) << log;
    EXPECT_FALSE(std::regex_search(log, std::regex(R"(\d{4}/\d{2}/\d{2} )"))) << "no date-time prefix: " << log;
    // The site saw the cookie of the body, not the stored one.
    auto got = v2ex.site().requests();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got[0].path, "/mission/daily");
    EXPECT_EQ(got[0].Header("Cookie"), k.cookie);
  }

  // Nothing of it stayed: rows, meta and files, the log, the history, the
  // last outcomes, the run state.
  EXPECT_EQ(StoreSnapshot(c.id()), before);
  EXPECT_EQ(testing_util::ReadAll(config::FormatLogPath(c.id())), "the last run's log\n");
  EXPECT_EQ(c.Get("/api/x/runs").result()["runs"], Json::array());
  EXPECT_EQ(c.Get("/api/x/task-status").result()["tasks"], Json::array());
  EXPECT_FALSE(c.Get("/api/x/run").result()["running"].get<bool>());
}

TEST(CookieCheck, BadTemplatesAreRefusedAndStartNothing) {
  FakeV2ex v2ex;
  Client c = NewClient();
  struct Case {
    std::string body;
    std::string message;
  };
  const Case cases[] = {
      {Template("", "A2=good").dump(), "请选择签到模版"},
      {Template("no-such-site", "A2=good").dump(), "未知的站点: no-such-site"},
      {Template("v2ex", "").dump(), "请输入Cookie/Token"},
      {R"({"type":"v2ex","useValue":7})", ""},  // the decoder's type error
      {"[1,2", ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.body);
    Answer a = c.Post("/api/x/cookie-check", k.body);
    EXPECT_EQ(a.success(), -1) << a.body;
    if (!k.message.empty()) {
      EXPECT_EQ(a.message(), k.message);
    }
    EXPECT_FALSE(a.message().empty());
  }
  EXPECT_TRUE(v2ex.site().requests().empty());
  // No check was ever started for the caller.
  Answer state = c.Get("/api/x/cookie-check");
  ASSERT_EQ(state.success(), 0) << state.body;
  EXPECT_EQ(state.result()["id"], 0);
  EXPECT_FALSE(state.result()["running"].get<bool>());
  EXPECT_EQ(state.result()["outcome"], "");
}

TEST(CookieCheck, OneAtATimePerUserAndEndedAtTheTaskLimit) {
  SilentPort silent;
  const std::string previous = config::BaseUrl(drivers::SiteOf("v2ex")->address);
  config::SetBaseUrl(drivers::SiteOf("v2ex")->address, silent.url());
  testing_util::ScopedEnv limit("VENNICK_TASK_TIMEOUT", "1");
  Client a = NewClient();
  Client b = NewClient();
  const auto started = Clock::now();
  Answer first = a.PostJson("/api/x/cookie-check", Template("v2ex", "A2=slow"));
  ASSERT_EQ(first.success(), 0) << first.body;
  // The same user waits for the check going; another user does not.
  Answer second = a.PostJson("/api/x/cookie-check", Template("v2ex", "A2=other"));
  EXPECT_EQ(second.success(), -1);
  EXPECT_EQ(second.message(), "上一次测试还没有结束");
  EXPECT_EQ(b.PostJson("/api/x/cookie-check", Template("v2ex", "A2=b")).success(), 0);
  // A check is no run of the user's.
  EXPECT_FALSE(a.Get("/api/x/run").result()["running"].get<bool>());

  Answer ended = WaitEnded(a);
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(20));
  const Json& r = ended.result();
  EXPECT_FALSE(r["running"].get<bool>()) << r.dump();
  EXPECT_EQ(r["id"], first.result()["id"]);
  EXPECT_EQ(r["outcome"], "timeout");
  EXPECT_EQ(r["line"], "测试超过 1 秒,已终止 (VENNICK_TASK_TIMEOUT)");
  EXPECT_EQ(WaitEnded(b).result()["outcome"], "timeout");
  // Once it ended, the user may start the next.
  Answer next = a.PostJson("/api/x/cookie-check", Template("v2ex", "A2=again"));
  EXPECT_EQ(next.success(), 0) << next.body;
  EXPECT_GT(next.result()["id"].get<int64_t>(), first.result()["id"].get<int64_t>());
  WaitEnded(a);
  config::SetBaseUrl(drivers::SiteOf("v2ex")->address, previous);
}

}  // namespace
}  // namespace api_test
