#include <chrono>
#include <string>
#include <vector>

#include "drivers/sites.h"
#include "drivers/sites_fixture.h"
#include "testing/env.h"

namespace drivers_test {
namespace {

constexpr const char* kListPath = "/mo/q----,sz@320_240-1-3---2/m";

class TiebaWrapTest : public SitesTest {
 protected:
  // The wap list page with one numbered entry per (link, name).
  void ServeList(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string page = "<html><head><title>我的贴吧</title></head><body><div class=\"d\">";
    int n = 1;
    for (const auto& [link, name] : entries) {
      page += "<div>" + std::to_string(n++) + ".<a href=\"" + link + "\">" + name + "</a></div>";
    }
    page += "</div></body></html>";
    server().Get(kListPath, [page](const httplib::Request&, httplib::Response& res) {
      res.set_content(page, "text/html");
    });
  }
  // A scheme-relative forum link on the HTTPS fake site.
  std::string Link(const std::string& kw) { return "//127.0.0.1:" + std::to_string(forums_.port()) + "/mo/q/m?kw=" + kw; }
  // The forum pages: links of the list are fetched over HTTPS, whatever
  // the wap site's scheme.
  testing_util::FakeSite forums_{testing_util::FakeSite::Scheme::kHttps};
};

std::string ForumPage(const std::string& body) {
  return "<html><head><title>贴吧</title></head><body>" + body + "</body></html>";
}

TEST_F(TiebaWrapTest, SignsEachEntryAndCountsSuccesses) {
  // Forum pages by kw: a sign-in link, already signed, neither, a
  // verification page, a sign-in text without a link.
  forums_.server().Get("/mo/q/m", [](const httplib::Request& req, httplib::Response& res) {
    const std::string kw = req.get_param_value("kw");
    std::string page;
    if (kw == "a") {
      page = ForumPage(
          "<div>李毅吧<span style=\"text-align:right;\"><a href=\"/mo/q/sign?tbs=t1&amp;kw=a&amp;is_like=1&amp;fid=7\">"
          "签到</a></span></div>");
    } else if (kw == "b") {
      page = ForumPage("<span class=\"light\">已签到</span>");
    } else if (kw == "c") {
      page = ForumPage("<span>签 到</span>");
    } else if (kw == "d") {
      page = kVerifyPage;
    } else {
      page = ForumPage("<span>签到</span>");
    }
    res.set_content(page, "text/html");
  });
  server().Get("/mo/q/sign", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>签到失败也算</body></html>", "text/html");
  });
  site_.Start();
  forums_.Start();
  testing_util::ScopedEnv trust("VENNICK_CA_FILE", forums_.CaFile());
  const std::string closed = ClosedAddress();
  ServeList({{Link("a"), "李毅"},
             {Link("b"), "显卡"},
             {Link("c"), "c"},
             {Link("d"), "d"},
             {"//" + closed.substr(7) + "/mo/q/m?kw=e", "e"},
             {Link("f"), "f"}});
  config::SetBaseUrl(drivers::SiteOf("tieba")->second, site_.url());
  config::SetBaseUrl(drivers::SiteOf("tieba")->address, site_.url());
  EXPECT_EQ(RunDriver("tieba", "BDUSS=w"), Told(kFailed, "d\t百度安全验证,自动跳过,请先在网页版跳过验证码"));

  const std::string lines = "\t李毅\t√\n\t显卡\t√\n\tc\tx\n\td\t百度安全验证,自动跳过,请先在网页版跳过验证码\n\te\t" +
                            ErrorOf("https" + closed.substr(4) + "/mo/q/m?kw=e") +
                            "\n\tf\t√\n签到完成,本次签到 3 个吧,已签到 3  /  6 \n";
  EXPECT_EQ(Log(), Expect("百度贴吧Wrap版", lines));
  EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>(3, std::chrono::seconds(1)));

  EXPECT_EQ(Targets(), (std::vector<std::string>{std::string(kListPath) + "?tab=favorite&tn=bdFBW",
                                                 "/mo/q/sign?fid=7&is_like=1&kw=a&tbs=t1", "/"}));
  std::vector<std::string> forum_targets;
  for (const auto& r : forums_.requests()) forum_targets.push_back(r.target);
  EXPECT_EQ(forum_targets, (std::vector<std::string>{"/mo/q/m?kw=a", "/mo/q/m?kw=b", "/mo/q/m?kw=c", "/mo/q/m?kw=d",
                                                      "/mo/q/m?kw=f"}));
  auto requests = site_.requests();
  EXPECT_EQ(requests[0].Headers("Referer"), std::vector<std::string>{site_.url() + "/"});
  EXPECT_EQ(requests[0].Headers("Cookie"), std::vector<std::string>{"BDUSS=w"});
}

TEST_F(TiebaWrapTest, ListWithoutNumberedEntries) {
  server().Get(kListPath, [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body><a href=\"//wappass.baidu.com/\">登录</a> 1. <a href=\"//x\">y</a></body></html>",
                    "text/html");
  });
  ServeSites({drivers::SiteOf("tieba")->second, drivers::SiteOf("tieba")->address});
  EXPECT_EQ(RunDriver("tieba"), Told(kLoggedOut, "未关注贴吧或百度Cookie错误"));
  EXPECT_EQ(Log(), Expect("百度贴吧Wrap版", "未关注贴吧或百度Cookie错误\n"));
  EXPECT_EQ(site_.requests().size(), 1u);
}

TEST_F(TiebaWrapTest, UnreachableWapSite) {
  const std::string closed = ClosedAddress();
  config::SetBaseUrl(drivers::SiteOf("tieba")->second, closed);
  EXPECT_EQ(RunDriver("tieba"), Told(kNetwork, ErrorOf(closed + kListPath + "?tab=favorite&tn=bdFBW")));
  EXPECT_EQ(Log(), Expect("百度贴吧Wrap版", ErrorOf(closed + kListPath + "?tab=favorite&tn=bdFBW") + "\n"));
}

}  // namespace
}  // namespace drivers_test
