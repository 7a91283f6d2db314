#include <atomic>
#include <string>
#include <vector>

#include "drivers/forum_fixture.h"
#include "drivers/sites.h"

namespace drivers_test {
namespace {

constexpr const char* kLoggedIn = "<button class=\"pn vm\" type=\"submit\">搜索</button>";
constexpr const char* kDone = "<img class=\"qq_bind\" src=\"/wbs.png\">";

class Pojie52Test : public ForumTest {
 protected:
  // The portal shows `before` until the draw request arrives, `after` then.
  void ServeForum(std::string before, std::string after) {
    server().Get("/portal.php", [this, before, after](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>" + (drawn_ ? after : before) + "</body></html>", "text/html");
    });
    server().Get("/home.php", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.get_param_value("do") == "draw") drawn_ = true;
      res.set_content("<html><body>任务</body></html>", "text/html");
    });
    Serve(drivers::SiteOf("pojie52")->address);
  }

  std::atomic<bool> drawn_{false};
};

TEST_F(Pojie52Test, AppliesDrawsAndFindsTheBadge) {
  ServeForum(kLoggedIn, std::string(kLoggedIn) + kDone);
  EXPECT_EQ(RunDriver("pojie52"), Told(kOk, ""));
  EXPECT_EQ(Log(), Expect("吾爱破解论坛", "签到完毕\n"));
  const std::string port = std::to_string(site_.port());
  EXPECT_EQ(Targets(), (std::vector<std::string>{
                           "/portal.php",
                           "/home.php?do=apply&id=2&mod=task&referer=%2F",
                           "/home.php?do=draw&id=2&mod=task&referer=http%3A%2F%2F127.0.0.1%3A" + port +
                               "%2F.%2F%2Fportal.php",
                           "/portal.php",
                       }));
}

TEST_F(Pojie52Test, NoBadgeAfterTheDraw) {
  ServeForum(kLoggedIn, kLoggedIn);
  EXPECT_EQ(RunDriver("pojie52"), Told(kSiteChanged, "找不到签到结果"));
  EXPECT_EQ(Log(), Expect("吾爱破解论坛", "找不到签到结果\n"));
  EXPECT_EQ(Targets().size(), 4u);
}

TEST_F(Pojie52Test, AlreadyDoneSendsNoTaskRequest) {
  ServeForum(std::string(kLoggedIn) + kDone, kLoggedIn);
  EXPECT_EQ(RunDriver("pojie52"), Told(kAlready, "已签到过"));
  EXPECT_EQ(Log(), Expect("吾爱破解论坛", "已签到过\n"));
  EXPECT_EQ(Targets(), std::vector<std::string>{"/portal.php"});
}

TEST_F(Pojie52Test, NotLoggedInEvenWithTheBadge) {
  ServeForum(std::string("<button class=\"pn\">登录</button>") + kDone, kDone);
  EXPECT_EQ(RunDriver("pojie52"), Told(kLoggedOut, "未登录"));
  EXPECT_EQ(Log(), Expect("吾爱破解论坛", "未登录\n"));
  EXPECT_EQ(Targets(), std::vector<std::string>{"/portal.php"});
}

TEST_F(Pojie52Test, GbkPortal) {
  server().Get("/portal.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(GbkPage(std::string(kLoggedIn) + kDone + "吾爱破解"), "text/html");
  });
  Serve(drivers::SiteOf("pojie52")->address);
  RunDriver("pojie52");
  EXPECT_EQ(Log(), Expect("吾爱破解论坛", "已签到过\n"));
}

TEST_F(Pojie52Test, FailedApplyEndsTheRun) {
  server().Get("/portal.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kLoggedIn, "text/html");
  });
  server().Get("/home.php", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/home.php"); });
  Serve(drivers::SiteOf("pojie52")->address);
  const drivers::Verdict verdict = RunDriver("pojie52");
  const std::string error = ErrorOf(site_.url() + "/home.php?do=apply&id=2&mod=task&referer=%2F");
  EXPECT_NE(error, "(no error)");
  EXPECT_EQ(Log(), Expect("吾爱破解论坛", error + "\n"));
  EXPECT_EQ(verdict, Told(kNetwork, error));
  for (const auto& target : Targets()) EXPECT_EQ(target.find("do=draw"), std::string::npos);
}

}  // namespace
}  // namespace drivers_test
