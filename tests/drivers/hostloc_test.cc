/*
 * Runs the hostloc driver against the fake forum and checks its log, its requests and its pauses.
 * A run loads the register page to decide whether the user is logged in, visits thirteen member
 * spaces in a fixed order with a pause for each, then loads the register page again to read the
 * points. A redirected page or one without the member menu ends the run before any visit. Handlers
 * have to be registered before Serve starts the site.
 */
#include <chrono>
#include <string>
#include <vector>

#include "drivers/forum_fixture.h"
#include "drivers/sites.h"

namespace drivers_test {
namespace {

// The order counts, because the requests are compared as a sequence. The length 13 is repeated as
// a number in VisitLines and in the pause checks, so these change together.
const std::vector<std::string> kUids = {"25650", "7436",  "22176", "23376", "132",   "26477", "25285",
                                        "26532", "25728", "26440", "18756", "12368", "26564"};

class HostLocTest : public ForumTest {
 protected:
  // The register page: logged in, with the points text in `points`.
  void ServeRegister(std::string points) {
    server().Get("/member.php", [points](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body><a id=\"myitem\">我的</a><span>" + points + "</span></body></html>",
                      "text/html");
    });
  }
  void ServeSpaces() {
    // One pattern answers for all the uids.
    server().Get(R"(/space-uid-\d+\.html)", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>空间</body></html>", "text/html");
    });
  }

  static std::string VisitLines(const std::string& outcome) {
    std::string out;
    // Visits are numbered from 0, so the last line says 第12个.
    for (int i = 0; i < 13; ++i) out += "访问第" + std::to_string(i) + "个空间: " + outcome + "\n";
    return out;
  }
};

TEST_F(HostLocTest, VisitsThirteenSpacesOneSecondApartAndShowsThePoints) {
  // Three numbers stand in the text; only the 123 after 积分 may be shown, not the 5 or the 0.
  ServeRegister("金钱: 5 积分: 123 威望: 0");
  ServeSpaces();
  Serve(drivers::SiteOf("hostloc")->address);
  EXPECT_EQ(RunDriver("hostloc"), Told(kOk, ""));
  EXPECT_EQ(Log(), Expect("hostloc", VisitLines("success") + "签到完成,当前积分: 123\n"));
  std::vector<std::string> want = {"/member.php?mod=register"};
  for (const auto& uid : kUids) want.push_back("/space-uid-" + uid + ".html");
  want.push_back("/member.php?mod=register");
  EXPECT_EQ(Targets(), want);
  // Thirteen pauses for thirteen visits, so there is one for each visit and not just between them.
  EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>(13, std::chrono::seconds(1)));
}

TEST_F(HostLocTest, NoPointsOnTheLastPage) {
  // With no digits after 积分 the closing line stops at 当前, without the label.
  ServeRegister("积分:abc");
  ServeSpaces();
  Serve(drivers::SiteOf("hostloc")->address);
  RunDriver("hostloc");
  EXPECT_EQ(Log(), Expect("hostloc", VisitLines("success") + "签到完成,当前\n"));
}

TEST_F(HostLocTest, FailingVisitsAreReportedAndTheRunGoesOn) {
  ServeRegister("积分: 7");
  // Every member page redirects to itself until the client gives up.
  server().Get(R"(/space-uid-\d+\.html)", [](const httplib::Request& req, httplib::Response& res) {
    res.set_redirect(req.path);
  });
  Serve(drivers::SiteOf("hostloc")->address);
  // Failed visits cost their points only: the run is still ok.
  EXPECT_EQ(RunDriver("hostloc"), Told(kOk, ""));
  std::string visits;
  for (int i = 0; i < 13; ++i) {
    // Asks for the very address the driver visited, so an error text that names it still matches.
    const std::string error = ErrorOf(site_.url() + "/space-uid-" + kUids[i] + ".html");
    EXPECT_NE(error, "(no error)");
    visits += "访问第" + std::to_string(i) + "个空间: " + error + "\n";
  }
  EXPECT_EQ(Log(), Expect("hostloc", visits + "签到完成,当前积分: 7\n"));
  // A failed visit is followed by its pause just like a good one.
  EXPECT_EQ(Pauses().size(), 13u);
}

TEST_F(HostLocTest, RedirectedRegisterPageMeansNotLoggedIn) {
  server().Get("/member.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/login.php");
  });
  // The page reached is fine, even logged in: the redirect decides.
  server().Get("/login.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<a id=\"myitem\">我的</a>积分: 1", "text/html");
  });
  ServeSpaces();
  Serve(drivers::SiteOf("hostloc")->address);
  EXPECT_EQ(RunDriver("hostloc"), Told(kLoggedOut, "个人页面被重定向,您可能未登录"));
  EXPECT_EQ(Log(), Expect("hostloc", "个人页面被重定向,您可能未登录\n"));
  // The client follows the redirect, so both pages are recorded, but no space is visited.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/member.php?mod=register", "/login.php"}));
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(HostLocTest, NoMemberMenuMeansNotLoggedIn) {
  server().Get("/member.php", [](const httplib::Request&, httplib::Response& res) {
    // The page is reached without a redirect; the missing myitem element alone decides here.
    res.set_content(GbkPage("<a id=\"login\">登录</a>"), "text/html");
  });
  ServeSpaces();
  Serve(drivers::SiteOf("hostloc")->address);
  EXPECT_EQ(RunDriver("hostloc"), Told(kLoggedOut, "您可能未登录"));
  EXPECT_EQ(Log(), Expect("hostloc", "您可能未登录\n"));
  EXPECT_EQ(Targets(), std::vector<std::string>{"/member.php?mod=register"});
}

}  // namespace
}  // namespace drivers_test
