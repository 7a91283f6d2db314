// AcFun, Bilibili, NetEase Cloud Music and SMZDM: one JSON answer each
// decides the line and the outcome the driver records.
#include <string>
#include <vector>

#include "base/json.h"
#include "drivers/sites_fixture.h"
#include "drivers/sites.h"

namespace drivers_test {
namespace {

// One answer and what the driver makes of it. The line is compared with the log even for ok, where
// the verdict itself holds no line.
struct Case {
  std::string answer;
  std::string line;     // without its line break
  const char* outcome;  // recorded with the line (ok: with none)
};

class JsonSitesTest : public SitesTest {
 public:
  // Runs type once per case against a fake site that answers method+path
  // with the case's JSON; checks the one line that follows the start line.
  void RunCases(const std::string& type, const std::string& name, config::Site site, const std::string& method,
                const std::string& path, const std::vector<Case>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.answer);
      // A new fixture for each case: the checks below expect exactly one request and one result
      // line, which a shared one would not give after the first case.
      Fresh<JsonSitesTest> test;
      // The answer is copied into the handler, so the handler does not depend on the loop
      // variable.
      auto handler = [answer = c.answer](const httplib::Request&, httplib::Response& res) { Json(res, answer); };
      // Any method other than GET is registered as POST, so a third method would need its own
      // branch.
      if (method == "GET") {
        test.server().Get(path, handler);
      } else {
        test.server().Post(path, handler);
      }
      test.ServeSites({site});
      EXPECT_EQ(test.RunDriver(type), Told(c.outcome, c.line));
      EXPECT_EQ(test.Log(), Expect(name, c.line + "\n"));
      auto requests = test.site_.requests();
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].method, method);
      // The target includes any query, so this also shows that the driver sent none.
      EXPECT_EQ(requests[0].target, path);
    }
  }
};

// Gives the parser's own message, so the cases need not spell it out. The text must be one that
// fails to parse, because the error is read without a check.
std::string ParseError(const std::string& text) { return base::json::Parse(text).error().message; }

TEST_F(JsonSitesTest, Acfun) {
  // For result 0 the line comes from msg, and error_msg is passed over; for other values it comes
  // from error_msg. Result 0 without a msg leaves nothing to report and counts as a changed site.
  // The string "0" is not taken as the number 0, even though a msg is there.
  RunCases("acfun", "acfun", drivers::SiteOf("acfun")->address, "GET", "/rest/pc-direct/user/signIn",
           {
               {R"({"result":0,"msg":"签到成功","error_msg":"ignored"})", "签到成功", kOk},
               {R"({"result":122,"error_msg":"今日已签到"})", "今日已签到", kAlready},
               {R"({"result":-401,"error_msg":"未登录","msg":""})", "未登录", kLoggedOut},
               {R"({"result":500,"error_msg":"服务繁忙"})", "服务繁忙", kFailed},
               {R"({"result":0})", "not found acfun sign", kSiteChanged},
               {R"({"result":"0","msg":"签到成功"})",
                "json: cannot unmarshal string into field AcfunSign.result of type int", kSiteChanged},
               {"<html>502 Bad Gateway</html>", ParseError("<html>502 Bad Gateway</html>"), kSiteChanged},
           });
}

TEST_F(JsonSitesTest, Bilibili) {
  // With a text in data, the line is text, a comma and specialText, so an empty or absent
  // specialText gives "A,". Without one the message is used: null data, an empty object and an
  // empty text all lead there, and code 0 with message "0" logs "0" as ok. An array as data is a
  // type error even when empty, and it hides the message that would have meant already signed.
  RunCases("bilibili", "哔哩哔哩直播区", drivers::SiteOf("bilibili")->address, "GET", "/sign/doSign",
           {
               {R"({"code":0,"message":"0","data":{"text":"3000点用户经验,2根辣条","specialText":"再签到3天可以获得666银瓜子"}})",
                "3000点用户经验,2根辣条,再签到3天可以获得666银瓜子", kOk},
               {R"({"code":0,"message":"0","data":{"text":"A","specialText":""}})", "A,", kOk},
               {R"({"code":0,"data":{"text":"A"}})", "A,", kOk},
               {R"({"code":1011040,"message":"今日已签到过,无法重复签到","data":[]})",
                "json: cannot unmarshal array into value of type data", kSiteChanged},
               {R"({"code":1011040,"message":"今日已签到过,无法重复签到","data":{}})", "今日已签到过,无法重复签到",
                kAlready},
               {R"({"code":-101,"message":"账号未登录","data":null})", "账号未登录", kLoggedOut},
               {R"({"code":-101,"message":"账号未登录","data":{"text":""}})", "账号未登录", kLoggedOut},
               {R"({"code":-400,"message":"请求错误"})", "请求错误", kFailed},
               {R"({"code":0,"message":"0"})", "0", kOk},
               {R"({"code":0})", "not found bilibili sign", kSiteChanged},
           });
}

TEST_F(JsonSitesTest, Music163) {
  // Codes 200 and 301 have fixed lines that replace the msg: 200 with 重复签到 is still ok, and 需要登录
  // is logged as 未登录. Other codes log their msg, and without one the answer counts as a changed
  // site. An empty body is a parse error.
  RunCases("music163", "网易云音乐", drivers::SiteOf("music163")->address, "POST", "/api/point/dailyTask",
           {
               {R"({"code":200,"msg":"重复签到","point":3})", "签到成功", kOk},
               {R"({"code":301,"msg":"需要登录"})", "未登录", kLoggedOut},
               {R"({"code":-2,"msg":"重复签到"})", "重复签到", kAlready},
               {R"({"code":-460,"msg":"网络太拥挤,请稍候再试"})", "网络太拥挤,请稍候再试", kFailed},
               {R"({"code":500})", "not found Music163 sign", kSiteChanged},
               {"", ParseError(""), kSiteChanged},
           });
}

// Needs its own handler because the cases above check the method and path but not the body or the
// headers.
TEST_F(JsonSitesTest, Music163SendsAFormOfItsOwn) {
  server().Post("/api/point/dailyTask", [this](const httplib::Request& req, httplib::Response& res) {
    KeepBody(req);
    Json(res, R"({"code":200})");
  });
  ServeSites({drivers::SiteOf("music163")->address});
  RunDriver("music163", "MUSIC_U=1");
  auto requests = site_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(Bodies("/api/point/dailyTask"), std::vector<std::string>{"type=1"});
  // A list of one value shows that the form type is the only Content-Type sent.
  EXPECT_EQ(requests[0].Headers("Content-Type"), std::vector<std::string>{"application/x-www-form-urlencoded"});
  EXPECT_EQ(requests[0].Headers("Cookie"), std::vector<std::string>{"MUSIC_U=1"});
}

// SMZDM: the user page first, then the check-in.

class SmzdmTest : public SitesTest {
 public:
  // Public because the test calls it on a separate fixture object, where protected access would
  // not compile.
  void ServeSmzdm(const std::string& checkin) {
    server().Get("/user", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>我的</body></html>", "text/html");
    });
    server().Get("/user/checkin/jsonp_checkin", [checkin](const httplib::Request&, httplib::Response& res) {
      Json(res, checkin);
    });
    ServeSites({drivers::SiteOf("smzdm")->second});
    // Both requests go to the second address; this one only has to appear in the Referer. The
    // .invalid domain never resolves, so a request sent here by mistake would fail instead of
    // leaving the machine.
    config::SetBaseUrl(drivers::SiteOf("smzdm")->address, "https://main.smzdm.invalid");
  }
};

TEST_F(SmzdmTest, CheckInAnswers) {
  // A slogan is stripped of its tags, so the first one becomes 今日已领10积分 with the span and the
  // break gone. No data or null data is still ok and logs an empty line. A message wins over
  // error_code 0: 服务繁忙 makes the run failed. With an empty message, 9999 is reported by its number
  // while 3 counts as a changed site. Wrong JSON types are errors, for data, for slogan and for
  // error_code alike.
  const std::vector<Case> cases = {
      {R"({"error_code":0,"error_msg":"","data":{"add_point":10,"slogan":"<div class=\"signIn_data\">今日已领<span class=\"red\">10</span>积分</div><br/>"}})",
       "今日已领10积分", kOk},
      {R"({"error_code":0,"data":{"slogan":"已连续签到 5 天"}})", "已连续签到 5 天", kOk},
      {R"({"error_code":0,"data":null})", "", kOk},
      {R"({"error_code":0})", "", kOk},
      {R"({"error_code":9999,"error_msg":"请先登录"})", "请先登录", kLoggedOut},
      {R"({"error_code":9999,"error_msg":""})", "错误码 9999", kFailed},
      {R"({"error_code":3,"error_msg":""})", "not found smzdm sign", kSiteChanged},
      {R"({"error_code":0,"error_msg":"服务繁忙"})", "服务繁忙", kFailed},
      {R"({"error_code":0,"data":[1,2]})", "json: cannot unmarshal array into value of type SmzdmData", kSiteChanged},
      {R"({"error_code":0,"data":{"slogan":5}})",
       "json: cannot unmarshal number 5 into field SmzdmData.slogan of type string", kSiteChanged},
      {R"({"error_code":"0"})", "json: cannot unmarshal string into field SmzdmObject.error_code of type int",
       kSiteChanged},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Fresh<SmzdmTest> test;
    test.ServeSmzdm(c.answer);
    EXPECT_EQ(test.RunDriver("smzdm", "sess=1"), Told(c.outcome, c.line));
    EXPECT_EQ(test.Log(), Expect("什么值得买(网页版)", c.line + "\n"));
    auto requests = test.site_.requests();
    // The user page and the check-in, in that order; the size must hold before both are indexed.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].target, "/user");
    EXPECT_EQ(requests[1].target, "/user/checkin/jsonp_checkin");
    // The Referer ends in a slash although the configured address has none.
    EXPECT_EQ(requests[1].Headers("Referer"), std::vector<std::string>{"https://main.smzdm.invalid/"});
  }
}

TEST_F(SmzdmTest, RedirectedUserPageSendsNoCheckIn) {
  // The login page itself loads without trouble, so it is the redirect that ends the run.
  server().Get("/user", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/login"); });
  server().Get("/login", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>登录</html>", "text/html");
  });
  ServeSites({drivers::SiteOf("smzdm")->second, drivers::SiteOf("smzdm")->address});
  EXPECT_EQ(RunDriver("smzdm"), Told(kLoggedOut, "未登录"));
  EXPECT_EQ(Log(), Expect("什么值得买(网页版)", "未登录\n"));
  // Both requests belong to the first step, as the client follows the redirect; the check-in path
  // is absent.
  EXPECT_EQ(Targets(), (std::vector<std::string>{"/user", "/login"}));
}

// Every driver ends its run with the error's text when its first request
// cannot be sent, and records a network error.
TEST_F(SitesTest, UnreachableSiteWritesTheErrorAndEnds) {
  // Each entry describes a driver's first request exactly, because the same request is repeated
  // below to get the error text to compare with. The intro is what a driver logs before that
  // request, and is empty for those that log nothing.
  struct Unreachable {
    std::string type;
    std::string name;
    config::Site site;
    std::string path;  // the first request, as sent
    std::string intro;
    std::string method = "GET";
  };
  const std::string closed = ClosedAddress();
  const std::string host = "127.0.0.1%3A" + closed.substr(closed.rfind(':') + 1);
  const std::vector<Unreachable> cases = {
      {"acfun", "acfun", drivers::SiteOf("acfun")->address, "/rest/pc-direct/user/signIn", ""},
      {"bilibili", "哔哩哔哩直播区", drivers::SiteOf("bilibili")->address, "/sign/doSign", ""},
      {"music163", "网易云音乐", drivers::SiteOf("music163")->address, "/api/point/dailyTask", "", "POST"},
      {"smzdm", "什么值得买(网页版)", drivers::SiteOf("smzdm")->second, "/user", ""},
      {"v2ex", "v2ex", drivers::SiteOf("v2ex")->address, "/mission/daily", ""},
      {"tieba_web", "百度贴吧网页版", drivers::SiteOf("tieba")->address,
       "/mg/o/getForumHome?eqid=&pn=1&refer=" + host + "&rn=50&st=0", ""},
      {"tieba_webauto", "百度贴吧网页版一键签到", drivers::SiteOf("tieba")->address, "/index.html", "使用贴吧一键签到\n"},
      {"tieba", "百度贴吧Wrap版", drivers::SiteOf("tieba")->second, "/mo/q----,sz@320_240-1-3---2/m?tab=favorite&tn=bdFBW",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    Fresh<SitesTest> test;
    // Nothing listens at this address, so the connection fails before any answer could matter.
    config::SetBaseUrl(c.site, closed);
    const drivers::Verdict verdict = test.RunDriver(c.type);
    reqkit::Reqkit client;
    // Uses the driver's method as well as its address, so that the two error texts can be equal.
    // No body is needed, since the request never gets through.
    auto sent = client.Do(c.method, closed + c.path, nullptr);
    const std::string error = sent ? "(no error)" : sent.error().message;
    EXPECT_NE(error, "(no error)");
    EXPECT_EQ(test.Log(), Expect(c.name, c.intro + error + "\n"));
    // The verdict holds the error alone, even where the log has an intro line before it.
    EXPECT_EQ(verdict, Told(kNetwork, error));
  }
}

}  // namespace
}  // namespace drivers_test
