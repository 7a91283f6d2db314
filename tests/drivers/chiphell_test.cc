#include <string>
#include <vector>

#include "drivers/forum_fixture.h"
#include "drivers/sites.h"

namespace drivers_test {
namespace {

using ChiphellTest = ForumTest;

TEST_F(ChiphellTest, StatusDecidesTheLine) {
  struct Case {
    int status;
    std::string line;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {200, "已发送签到请求", kUnconfirmed}, {503, "503", kFailed}, {403, "403", kFailed}, {404, "404", kFailed}};
  auto status = std::make_shared<int>(200);
  server().Get("/", [status](const httplib::Request&, httplib::Response& res) {
    res.status = *status;
    res.set_content("<html><body>Chiphell</body></html>", "text/html");
  });
  Serve(drivers::SiteOf("chiphell")->address);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    *status = c.status;
    ASSERT_TRUE(log_->Remove().ok());
    site_.ClearRequests();
    EXPECT_EQ(RunDriver("chiphell"), Told(c.outcome, c.line));
    EXPECT_EQ(Log(), Expect("Chiphell", c.line + "\n"));
    EXPECT_EQ(Targets(), std::vector<std::string>{"/"});
  }
}

// The outcome is what the driver recorded, not a reading of the lines: a
// label that quotes a phrase of a missing login or of a sign-in done
// earlier leaves it as the site's answer made it.
TEST_F(ChiphellTest, ALabelQuotingAPhraseChangesNothing) {
  server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>Chiphell</body></html>", "text/html");
  });
  Serve(drivers::SiteOf("chiphell")->address);
  for (const char* label : {"未登录", "请先登录的号", "今日已签"}) {
    SCOPED_TRACE(label);
    ASSERT_TRUE(log_->Remove().ok());
    EXPECT_EQ(RunDriver("chiphell", "auth=1", label), Told(kUnconfirmed, "已发送签到请求"));
    EXPECT_EQ(Log(), Expect("Chiphell", "已发送签到请求\n", label));
  }
}

TEST_F(ChiphellTest, RedirectFollowedToAHomePage) {
  server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/forum.php"); });
  server().Get("/forum.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html><body>forum</body></html>", "text/html");
  });
  Serve(drivers::SiteOf("chiphell")->address);
  RunDriver("chiphell");
  EXPECT_EQ(Log(), Expect("Chiphell", "已发送签到请求\n"));
}

}  // namespace
}  // namespace drivers_test
