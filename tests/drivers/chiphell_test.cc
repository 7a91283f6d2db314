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
  };
  const std::vector<Case> cases = {{200, "已发送签到请求"}, {503, "503"}, {403, "403"}, {404, "404"}};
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
    RunDriver("chiphell");
    EXPECT_EQ(Log(), Expect("Chiphell", c.line + "\n"));
    EXPECT_EQ(Targets(), std::vector<std::string>{"/"});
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
