// The k_misign plug-in family: Hao4K, 4KSJ and Mydigit.
#include <atomic>
#include <string>
#include <vector>

#include "drivers/forum_fixture.h"
#include "drivers/sites.h"

namespace drivers_test {
namespace {

// The query as it goes over the wire: keys in alphabetical order and the colon of k_misign:sign
// escaped as %3A. It holds fh42, so a match also shows that the token read from the page was
// carried into the sign-in. A test that compares with it must serve that same token.
constexpr const char* kSignQuery =
    "ajaxtarget=JD_sign&format=empty&formhash=fh42&id=k_misign%3Asign&inajax=1&operation=qiandao";

// An empty formhash still yields the field, with an empty value, which the tests use as one form
// of a missing token.
std::string TokenPage(const std::string& formhash) {
  return "<html><body><form><input type=\"hidden\" name=\"formhash\" value=\"" + formhash +
         "\"></form></body></html>";
}

using Hao4KTest = ForumTest;

// The answer says 今日已签到, but the line written is the shorter 今日已签: the driver logs the text it
// searched for, not the text around it.
TEST_F(Hao4KTest, SignsInWithTheTokenAndReportsAlreadySigned) {
  server().Get("/qiandao/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(TokenPage("fh42"), "text/html");
  });
  server().Get("/plugin.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<?xml version=\"1.0\"?><root><![CDATA[今日已签到]]></root>", "text/xml");
  });
  Serve(drivers::SiteOf("hao4k")->address);
  EXPECT_EQ(RunDriver("hao4k"), Told(kAlready, "今日已签"));
  EXPECT_EQ(Log(), Expect("好4K", "今日已签\n"));
  // The size check is fatal because the lines below index both requests.
  auto requests = site_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/qiandao/");
  EXPECT_EQ(requests[1].target, std::string("/plugin.php?") + kSignQuery);
  // The extra header goes after nothing of its own name, before the first request.
  EXPECT_EQ(requests[0].Headers("Content-Type"), std::vector<std::string>{"text/xml; charset=gbk"});
  // Comparing the whole list also shows that the header was sent once, not just that the value is
  // among those sent.
  EXPECT_EQ(requests[0].Headers("Cookie"), std::vector<std::string>{"auth=1"});
}

TEST_F(Hao4KTest, OutcomeRules) {
  struct Case {
    const char* name;
    std::string answer;
    // Kept apart from the verdict because the two can differ: an ok verdict carries no line though
    // one is logged, and a logged body of several lines is recorded by just one of them.
    std::string line;
    drivers::Verdict verdict;
  };
  // In the first case the login text wins although it comes second in the body. In the last one
  // neither fixed text occurs, since 请先登录后再签到 is worded differently, so the whole body is logged,
  // its own line break included. It is still judged as logged out, and the verdict keeps the
  // second line without the XML declaration.
  const std::vector<Case> cases = {
      {"both texts: the login text wins", "<p>今日已签</p><p>您需要先登录才能继续本操作</p>", "您需要先登录才能继续本操作",
       Told(kLoggedOut, "您需要先登录才能继续本操作")},
      {"login text", "<div>您需要先登录才能继续本操作</div>", "您需要先登录才能继续本操作",
       Told(kLoggedOut, "您需要先登录才能继续本操作")},
      {"already signed", "<root>您今日已签到</root>", "今日已签", Told(kAlready, "今日已签")},
      {"neither: the whole body",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><![CDATA[签到成功 获得 2 积分]]></root>",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<root><![CDATA[签到成功 获得 2 积分]]></root>", Told(kOk, "")},
      {"the whole body, its own words judged: the line that tells",
       "<?xml version=\"1.0\"?>\n<root><![CDATA[请先登录后再签到]]></root>\n",
       "<?xml version=\"1.0\"?>\n<root><![CDATA[请先登录后再签到]]></root>\n",
       {kLoggedOut, "<root><![CDATA[请先登录后再签到]]></root>"}},
  };
  // Shared with the handler, which is registered once but must give a new answer for each case. It
  // is changed only between runs, when no driver request is under way.
  auto answer = std::make_shared<std::string>();
  server().Get("/qiandao/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(TokenPage("fh42"), "text/html");
  });
  server().Get("/plugin.php", [answer](const httplib::Request&, httplib::Response& res) {
    res.set_content(*answer, "text/xml");
  });
  Serve(drivers::SiteOf("hao4k")->address);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    *answer = c.answer;
    // Log() reads the whole file, so entries left by an earlier case would break the exact
    // comparison below.
    ASSERT_TRUE(log_->Remove().ok());
    EXPECT_EQ(RunDriver("hao4k"), c.verdict);
    EXPECT_EQ(Log(), Expect("好4K", c.line + "\n"));
  }
}

// The Content-Type header names no charset, so the meta tag is what tells the encoding. The UTF-8
// search text 今日已签 has other bytes in GBK and would not be found in the raw body; the token is
// plain ASCII and reads the same either way.
TEST_F(Hao4KTest, GbkAnswerIsSearchedAfterConversion) {
  server().Get("/qiandao/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(GbkPage("<input type=\"hidden\" name=\"formhash\" value=\"fh42\">签到页"), "text/html");
  });
  server().Get("/plugin.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(GbkPage("<p>今日已签到,明天再来</p>"), "text/html");
  });
  Serve(drivers::SiteOf("hao4k")->address);
  EXPECT_EQ(RunDriver("hao4k"), Told(kAlready, "今日已签"));
  EXPECT_EQ(Log(), Expect("好4K", "今日已签\n"));
}

// Three ways to have no token: no form at all, the field with an empty value, and an input with
// another name. Each must end the run with the same line.
TEST_F(Hao4KTest, MissingTokenEndsBeforeTheSignIn) {
  auto page = std::make_shared<std::string>();
  server().Get("/qiandao/", [page](const httplib::Request&, httplib::Response& res) {
    res.set_content(*page, "text/html");
  });
  Serve(drivers::SiteOf("hao4k")->address);
  for (const std::string body : {std::string("<html><body>请先登录</body></html>"), TokenPage(""),
                                 std::string("<input name=\"other\" value=\"x\">")}) {
    SCOPED_TRACE(body);
    *page = body;
    ASSERT_TRUE(log_->Remove().ok());
    // Requests add up over the loop; without this the second pass would find /qiandao/ twice.
    site_.ClearRequests();
    EXPECT_EQ(RunDriver("hao4k"), Told(kLoggedOut, "获取不到 formhash"));
    // The log line has a space before its line break, while the recorded line has none.
    EXPECT_EQ(Log(), Expect("好4K", "获取不到 formhash \n"));
    EXPECT_EQ(Targets(), std::vector<std::string>{"/qiandao/"});
  }
}

TEST_F(Hao4KTest, Hao4KSJUsesItsOwnForum) {
  testing_util::FakeSite other;
  other.Start();
  // The sister site gets a fake server of its own, so a driver that used the wrong address would
  // show up in its request list.
  config::SetBaseUrl(drivers::SiteOf("hao4k")->address, other.url());
  server().Get("/qiandao/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(TokenPage("fh42"), "text/html");
  });
  server().Get("/plugin.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<p>您需要先登录才能继续本操作</p>", "text/html");
  });
  Serve(drivers::SiteOf("hao4ksj")->address);
  EXPECT_EQ(RunDriver("hao4ksj", "k=v", "B"), Told(kLoggedOut, "您需要先登录才能继续本操作"));
  EXPECT_EQ(Log(), Expect("4K世界", "您需要先登录才能继续本操作\n", "B"));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/qiandao/", std::string("/plugin.php?") + kSignQuery}));
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(Hao4KTest, FailedSignInRequestWritesItsError) {
  // The sign-in answer redirects forever: the client gives up.
  server().Get("/qiandao/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(TokenPage("fh42"), "text/html");
  });
  server().Get("/plugin.php", [](const httplib::Request&, httplib::Response& res) {
    // The target has the same path, so this handler answers it with another redirect, and so on
    // until the client's limit.
    res.set_redirect("/plugin.php?loop=1");
  });
  Serve(drivers::SiteOf("hao4k")->address);
  const drivers::Verdict verdict = RunDriver("hao4k");
  // Repeats the sign-in request with a plain client to learn the error text, so that the wording
  // is not fixed here. It must come after the driver's run if the request list is ever checked in
  // this test.
  const std::string error = ErrorOf(site_.url() + "/plugin.php?" + kSignQuery);
  // Guards the comparison below: a request that succeeded would yield the placeholder instead of
  // an error text.
  EXPECT_NE(error, "(no error)");
  EXPECT_EQ(Log(), Expect("好4K", error + "\n"));
  EXPECT_EQ(verdict, Told(kNetwork, error));
}

// Mydigit: login check on the space page, then token, sign-in and ranking.
class MydigitTest : public ForumTest {
 protected:
  // Serves the forum: the space page (logged in or not) and the sign-in
  // page, whose ranking block changes after the sign-in request.
  void ServeForum(bool logged_in, std::string token_page, std::string ranking_after) {
    // The element with the id myitem is what marks a logged-in page; the other page lacks it.
    server().Get("/home.php", [logged_in](const httplib::Request&, httplib::Response& res) {
      res.set_content(logged_in ? "<a id=\"myitem\" href=\"#\">我的</a>" : "<a id=\"login\">登录</a>", "text/html");
    });
    server().Get("/plugin.php", [this, token_page, ranking_after](const httplib::Request& req,
                                                                  httplib::Response& res) {
      // The page and the sign-in share one path, and only the sign-in carries an operation
      // parameter. Once it has come, later page loads get ranking_after instead of token_page.
      if (req.has_param("operation")) {
        signed_ = true;
        // The text would mean already signed for the other two sites. Here the run is still ok,
        // because the result is taken from the ranking on the page loaded afterwards.
        res.set_content("<root>ignored 今日已签</root>", "text/xml");
        return;
      }
      res.set_content(signed_ ? ranking_after : token_page, "text/html");
    });
    Serve(drivers::SiteOf("mydigit")->address);
  }

  // Atomic because the handlers run on the server's threads.
  std::atomic<bool> signed_{false};
};

// The ranking sits in a span.font inside div.paiming within div.qdleft. The same page carries the
// token, so it can serve as the page before or after the sign-in.
std::string MydigitPage(const std::string& formhash, const std::string& ranking) {
  return "<html><body><input type=\"hidden\" name=\"formhash\" value=\"" + formhash +
         "\"><div class=\"qdleft\"><div class=\"paiming cl\"><span class=\"font\">" + ranking +
         "</span></div></div></body></html>";
}

TEST_F(MydigitTest, WritesTheTrimmedRankingOfThePageAfterSigningIn) {
  // The first page says "before", so logging that word would mean the ranking was read too early.
  // The spaces, tab and line breaks around the second ranking must be gone from the log.
  ServeForum(true, MydigitPage("fh42", "before"), MydigitPage("fh42", "\n   您今天第 7 个签到 \t\n "));
  EXPECT_EQ(RunDriver("mydigit"), Told(kOk, ""));
  EXPECT_EQ(Log(), Expect("数码之家", "您今天第 7 个签到\n"));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/home.php?mod=spacecp", "/plugin.php?id=k_misign%3Asign",
                                                 std::string("/plugin.php?") + kSignQuery,
                                                 "/plugin.php?id=k_misign%3Asign"}));
}

TEST_F(MydigitTest, GbkRankingPage) {
  // The second page has no token, which is fine as only the first load needs one. Its ranking is
  // converted from GBK and then trimmed.
  ServeForum(true, MydigitPage("fh42", "x"),
             GbkPage("<div class=\"qdleft\"><div class=\"paiming cl\"><span class=\"font\"> 连续签到 3 天 "
                     "</span></div></div>"));
  RunDriver("mydigit");
  EXPECT_EQ(Log(), Expect("数码之家", "连续签到 3 天\n"));
}

TEST_F(MydigitTest, NotLoggedIn) {
  ServeForum(false, MydigitPage("fh42", "x"), MydigitPage("fh42", "x"));
  EXPECT_EQ(RunDriver("mydigit"), Told(kLoggedOut, "未登录"));
  EXPECT_EQ(Log(), Expect("数码之家", "未登录\n"));
  // The login check ends the run, so the token page is not even asked for.
  EXPECT_EQ(Targets(), std::vector<std::string>{"/home.php?mod=spacecp"});
}

TEST_F(MydigitTest, MissingToken) {
  // The field is there but its value is empty, which counts as missing. The run stops after the
  // token page, with no sign-in sent.
  ServeForum(true, MydigitPage("", "x"), MydigitPage("fh42", "x"));
  EXPECT_EQ(RunDriver("mydigit"), Told(kLoggedOut, "not found formhash"));
  EXPECT_EQ(Log(), Expect("数码之家", "not found formhash\n"));
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/home.php?mod=spacecp", "/plugin.php?id=k_misign%3Asign"}));
}

TEST_F(MydigitTest, MissingRankingWritesTheQueryError) {
  // The outer qdleft block is there but the ranking inside it is not. The sign-in has already been
  // sent by then, since this page is served only after it; the run is still recorded as a changed
  // site.
  ServeForum(true, MydigitPage("fh42", "x"), "<html><body><div class=\"qdleft\">无排名</div></body></html>");
  EXPECT_EQ(RunDriver("mydigit"), Told(kSiteChanged, "not found rule node"));
  EXPECT_EQ(Log(), Expect("数码之家", "not found rule node\n"));
}

}  // namespace
}  // namespace drivers_test
