/*
 * Runs the v2ex driver against a local fake server and checks each run three ways: the outcome and
 * line it returns, the text it logs and the exact requests it sent. A page builder makes the HTML,
 * the fixture's routes serve it, and ServeSites has to be called before the driver runs. The list
 * of requested targets is what shows that a redeem request went out when the button asked for one
 * and stayed away otherwise.
 */
#include <string>
#include <vector>

#include "drivers/sites.h"
#include "drivers/sites_fixture.h"

namespace drivers_test {
namespace {

// The button goes into the first cell and the result into the second. An empty result still leaves
// its cell in place, so the structure is the same on both kinds of page.
std::string MissionPage(const std::string& button, const std::string& result = "") {
  return "<html><head><title>V2EX › 日常任务</title></head><body><div class=\"box\"><div class=\"cell\">" + button +
         "</div><div class=\"cell\">" + result + "</div></div></body></html>";
}

constexpr const char* kDays = "<span class=\"gray\"><li class=\"fa fa-ok-sign\"></li>已连续登录 12 天</span>";

class V2exTest : public SitesTest {
 public:
  // The handlers copy their page because they run after this call has returned. A query string
  // plays no part in choosing the route, so "/mission/daily/redeem?once=38214" reaches the second
  // handler.
  void ServeMission(const std::string& page, const std::string& redeemed = "") {
    server().Get("/mission/daily", [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
    server().Get("/mission/daily/redeem", [redeemed](const httplib::Request&, httplib::Response& res) {
      res.set_content(redeemed, "text/html");
    });
    ServeSites({drivers::SiteOf("v2ex")->address});
  }
};

TEST_F(V2exTest, MissionPageWithoutRedeeming) {
  struct Case {
    std::string page;
    std::string line;
    const char* outcome;
  };
  // The first three pages have no input at all, one without a value, and one without the class
  // "button": each counts as logged out. In the fourth the button's own text wins over the day
  // count beside it. In the last the gray span sits inside a div, not directly in the cell, and so
  // is not taken as the result.
  const std::vector<Case> cases = {
      {MissionPage("<p>请先登录</p>"), "未登录", kLoggedOut},
      {MissionPage("<input type=\"button\" class=\"super normal button\">"), "未登录", kLoggedOut},
      {MissionPage("<input type=\"button\" class=\"super normal\" value=\"领取 X 铜币\">"), "未登录", kLoggedOut},
      {MissionPage("<input type=\"button\" class=\"super normal button\" value=\"每日登录奖励已领取\">", kDays),
       "每日登录奖励已领取", kAlready},
      {MissionPage("<input type=\"button\" class=\"super normal button\" value=\"查看我的账户余额\" "
                   "onclick=\"location.href = '/balance';\">",
                   kDays),
       "已连续登录 12 天", kOk},
      {MissionPage("<input type=\"button\" class=\"super normal button\" value=\"查看我的账户余额\">",
                   "<span class=\"gray\">已连续登录 3 天</span>"),
       "已连续登录 3 天", kOk},
      {MissionPage("<input type=\"button\" class=\"super normal button\" value=\"查看我的账户余额\">",
                   "<div><span class=\"gray\">不是直接子元素</span></div>"),
       "获取不到签到结果", kSiteChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    // The log and the targets are compared whole, so a fixture shared between cases would still
    // hold what earlier cases left.
    Fresh<V2exTest> test;
    test.ServeMission(c.page);
    EXPECT_EQ(test.RunDriver("v2ex"), Told(c.outcome, c.line));
    EXPECT_EQ(test.Log(), Expect("v2ex", c.line + "\n"));
    EXPECT_EQ(test.Targets(), std::vector<std::string>{"/mission/daily"});
  }
}

TEST_F(V2exTest, RedeemsThroughTheButtonsPath) {
  ServeMission(MissionPage("<input type=\"button\" class=\"super normal button\" value=\"领取 X 铜币\" "
                           "onclick=\"location.href = '/mission/daily/redeem?once=38214';\">"),
               MissionPage("", "<span class=\"gray\">已成功领取每日登录奖励</span>"));
  // A redeem that works returns an empty line; its text is expected in the log.
  EXPECT_EQ(RunDriver("v2ex", "A2=x"), Told(kOk, ""));
  EXPECT_EQ(Log(), Expect("v2ex", "已成功领取每日登录奖励\n"));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/mission/daily", "/mission/daily/redeem?once=38214"}));
  // Request 1 is the redeem. Comparing the first four characters leaves room for cookies added
  // behind the user's own.
  EXPECT_EQ(site_.requests()[1].Headers("Cookie")[0].substr(0, 4), "A2=x");
}

TEST_F(V2exTest, RedeemPageWithoutResult) {
  ServeMission(MissionPage("<input class=\"super normal button\" value=\"领取 X 铜币\" "
                           "onclick=\"location.href = '/mission/daily/redeem?once=1';\">"),
               "<html><body>出错了</body></html>");
  EXPECT_EQ(RunDriver("v2ex"), Told(kSiteChanged, "获取不到签到结果"));
  EXPECT_EQ(Log(), Expect("v2ex", "获取不到签到结果\n"));
  EXPECT_EQ(Targets().size(), 2u);
}

TEST_F(V2exTest, RedirectedMissionPageMeansNotLoggedIn) {
  server().Get("/mission/daily", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/signin?next=/mission/daily");
  });
  server().Get("/signin", [](const httplib::Request&, httplib::Response& res) {
    // This page alone would read as already redeemed, so the test passes just when the redirect is
    // judged before the content.
    res.set_content(MissionPage("<input class=\"super normal button\" value=\"每日登录奖励已领取\">"), "text/html");
  });
  ServeSites({drivers::SiteOf("v2ex")->address});
  EXPECT_EQ(RunDriver("v2ex"), Told(kLoggedOut, "个人页面被重定向,您可能未登录"));
  EXPECT_EQ(Log(), Expect("v2ex", "个人页面被重定向,您可能未登录\n"));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/mission/daily", "/signin?next=/mission/daily"}));
}

}  // namespace
}  // namespace drivers_test
