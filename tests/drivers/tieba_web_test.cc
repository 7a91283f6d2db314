#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "drivers/sites.h"
#include "drivers/sites_fixture.h"

namespace drivers_test {
namespace {

// One page of followed forums as the web site sends it.
std::string ForumPage(const std::vector<std::string>& names, int total_page, int is_login = 1) {
  base::json::Json list = base::json::Json::array();
  int id = 1;
  for (const auto& name : names) {
    list.push_back({{"avatar", "http://x/a.jpg"},
                    {"forum_id", id++},
                    {"forum_name", name},
                    {"hot_num", 5},
                    {"is_brand_forum", 0},
                    {"level_id", 3}});
  }
  base::json::Json page = {
      {"errno", 0},
      {"errmsg", "success"},
      {"data",
       {{"user_info", {{"id", 42}, {"is_login", is_login}}},
        {"like_forum", {{"list", list}, {"page", {{"cur_page", 1}, {"total_page", total_page}}}}}}}};
  return page.dump();
}

std::vector<std::string> Names(const std::string& prefix, int count) {
  std::vector<std::string> out;
  for (int i = 1; i <= count; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

constexpr const char* kSigned = R"({"no":0,"error":"","data":{"uinfo":{"user_sign_rank":3}}})";

class TiebaWebTest : public SitesTest {
 public:
  // Serves the forum list (page number -> answer; a missing page is a 404),
  // the forum pages with the token "tbs123" (none for forums in no_tbs) and
  // the sign-in answers (forum name -> answer, kSigned by default).
  void ServeTieba(std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> pages,
                  std::map<std::string, std::string> answers = {}, std::vector<std::string> no_tbs = {}) {
    server().Get("/mg/o/getForumHome", [pages](const httplib::Request& req, httplib::Response& res) {
      auto it = pages.find(req.get_param_value("pn"));
      if (it == pages.end()) {
        res.status = 404;
        return;
      }
      it->second(req, res);
    });
    server().Get("/f", [no_tbs](const httplib::Request& req, httplib::Response& res) {
      const std::string kw = req.get_param_value("kw");
      std::string script = "var PageData = {'tbs': \"tbs123\"};";
      if (std::find(no_tbs.begin(), no_tbs.end(), kw) != no_tbs.end()) script = "var PageData = {};";
      res.set_content("<html><head><title>" + kw + "吧</title><script>" + script + "</script></head></html>",
                      "text/html");
    });
    server().Post("/sign/add", [this, answers](const httplib::Request& req, httplib::Response& res) {
      KeepBody(req);
      auto it = answers.find(FormOf(req.body)["kw"]);
      Json(res, it == answers.end() ? kSigned : it->second);
    });
    ServeSites({drivers::SiteOf("tieba")->address});
  }

  static std::function<void(const httplib::Request&, httplib::Response&)> Page(std::string body) {
    return [body](const httplib::Request&, httplib::Response& res) { Json(res, body); };
  }

  std::vector<std::string> ListedPages() {
    std::vector<std::string> out;
    for (const auto& r : Requests("GET", "/mg/o/getForumHome")) out.push_back(r.target);
    return out;
  }

  std::string ListTarget(int page) {
    return "/mg/o/getForumHome?eqid=&pn=" + std::to_string(page) + "&refer=" + EscapedHost() + "&rn=50&st=0";
  }
};

TEST_F(TiebaWebTest, SignsForumByForumAndCountsOnlySuccesses) {
  // Twelve forums: f9's page holds no token, f11 and f12 fail.
  ServeTieba({{"1", Page(ForumPage(Names("f", 12), 1))}},
             {{"f11", R"({"no":1101,"error":"亲，你之前已经签过了","data":""})"},
              {"f12", R"({"no":0,"error":"","data":null})"}},
             {"f9"});
  // Refusals in the site's words that tell neither a missing login nor a
  // sign-in done earlier cost their forum only.
  EXPECT_EQ(RunDriver("tieba_web", "BDUSS=abc", "我的号"), Told(kOk, ""));

  std::string lines;
  for (int i = 1; i <= 10; ++i) {
    if (i == 9) lines += "获取不到tbs,使用固定tbs操作\n";
    lines += "\tf" + std::to_string(i) + "\t√\n";
  }
  lines += "\tf11\t亲，你之前已经签过了\n\tf12\tx\n";
  lines += "[我的号]签到完成,本次签到 10 个吧,已签到 10  /  12 \n";
  EXPECT_EQ(Log(), Expect("百度贴吧网页版", lines, "我的号"));
  EXPECT_EQ(Pauses(), std::vector<std::chrono::milliseconds>(10, std::chrono::seconds(1)));

  auto requests = site_.requests();
  ASSERT_EQ(requests.size(), 25u);
  EXPECT_EQ(requests[0].target, ListTarget(1));
  EXPECT_EQ(requests[0].Headers("Referer"), std::vector<std::string>{site_.url() + "/index.html"});
  EXPECT_EQ(requests[0].Headers("Upgrade-Insecure-Requests"), std::vector<std::string>{"1"});
  EXPECT_EQ(requests[0].Headers("Cookie"), std::vector<std::string>{"BDUSS=abc"});
  EXPECT_EQ(requests[1].target, "/f?fr=index&kw=f1");
  EXPECT_EQ(requests[2].method, "POST");
  EXPECT_EQ(requests[2].target, "/sign/add");
  auto signs = Bodies("/sign/add");
  ASSERT_EQ(signs.size(), 12u);
  EXPECT_EQ(signs[0], "ie=utf-8&kw=f1&tbs=tbs123");
  EXPECT_EQ(signs[8], "ie=utf-8&kw=f9&tbs=" + config::TiebaWebFallbackTbs());
  EXPECT_EQ(signs[9], "ie=utf-8&kw=f10&tbs=tbs123");
}

TEST_F(TiebaWebTest, ForumLineFromEachKindOfAnswer) {
  struct Case {
    std::string answer;
    std::string outcome;
    bool counted;
  };
  const std::vector<Case> cases = {
      {kSigned, "√", true},
      {R"({"no":0,"error":""})", "x", false},
      {R"({"no":0,"error":"","data":null})", "x", false},
      {R"({"no":0,"error":"未知错误"})", "未知错误", false},
      {R"({"no":1102,"error":"您签得太快了"})", "您签得太快了", false},
      {R"({"no":340006,"error":""})", "", false},
      {R"({"no":"1"})", "json: cannot unmarshal string into field ResponseTiebaWebSign.no of type int", false},
      {"<html>oops</html>", base::json::Parse("<html>oops</html>").error().message, false},
      {kVerifyPage, "百度安全验证,自动跳过", false},
  };
  std::map<std::string, std::string> answers;
  std::vector<std::string> names;
  std::string lines;
  int counted = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    names.push_back("c" + std::to_string(i));
    answers[names.back()] = cases[i].answer;
    lines += "\t" + names.back() + "\t" + cases[i].outcome + "\n";
    counted += cases[i].counted;
  }
  server().Get("/verify", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kVerifyPage, "text/html");
  });
  ServeTieba({{"1", Page(ForumPage(names, 1))}}, answers);
  // Only the verification page tells of the run; the rest cost their forum.
  EXPECT_EQ(RunDriver("tieba_web"), Told(kFailed, "c8\t百度安全验证,自动跳过"));
  lines += "[A]签到完成,本次签到 " + std::to_string(counted) + " 个吧,已签到 " + std::to_string(counted) + "  /  " +
           std::to_string(cases.size()) + " \n";
  EXPECT_EQ(Log(), Expect("百度贴吧网页版", lines));
  EXPECT_EQ(Pauses().size(), static_cast<size_t>(counted));
}

// Forum names and the label are quoted in the lines, never read for the
// outcome: every forum signed is ok whatever the names say.
TEST_F(TiebaWebTest, ForumNamesAndLabelsQuotingPhrasesChangeNothing) {
  ServeTieba({{"1", Page(ForumPage({"未登录", "已签到过", "百度安全验证"}, 1))}});
  EXPECT_EQ(RunDriver("tieba_web", "BDUSS=1", "请先登录"), Told(kOk, ""));
  EXPECT_EQ(Log(), Expect("百度贴吧网页版",
                          "\t未登录\t√\n\t已签到过\t√\n\t百度安全验证\t√\n"
                          "[请先登录]签到完成,本次签到 3 个吧,已签到 3  /  3 \n",
                          "请先登录"));
}

// Forums that tell different things: the run keeps the gravest, with the
// first line of that grade (a missing login, then a failed request, a
// changed site, a refusal, a sign-in done earlier).
TEST_F(TiebaWebTest, TheGravestForumOutcomeIsKept) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> answers;  // forum, sign-in answer, in order
    drivers::Verdict verdict;
  };
  const std::string kAlreadyAnswer = R"({"no":1101,"error":"今天已经签到了"})";
  const std::string kLoginAnswer = R"({"no":1,"error":"请先登录"})";
  const std::vector<Case> cases = {
      {"login after verification and already",
       {{"a", kAlreadyAnswer}, {"b", kVerifyPage}, {"c", kLoginAnswer}, {"d", kLoginAnswer}},
       {kLoggedOut, "c\t请先登录"}},
      {"verification after already", {{"a", kAlreadyAnswer}, {"b", kVerifyPage}}, {kFailed, "b\t百度安全验证,自动跳过"}},
      {"already among signed", {{"a", kSigned}, {"b", kAlreadyAnswer}, {"c", kSigned}}, {kAlready, "b\t今天已经签到了"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh<TiebaWebTest> test;
    std::vector<std::string> names;
    std::map<std::string, std::string> answers;
    for (const auto& [name, answer] : c.answers) {
      names.push_back(name);
      answers[name] = answer;
    }
    test.ServeTieba({{"1", Page(ForumPage(names, 1))}}, answers);
    EXPECT_EQ(test.RunDriver("tieba_web"), c.verdict);
  }
}

TEST_F(TiebaWebTest, VerificationOnTheForumPageSkipsItsSignIn) {
  server().Get("/f", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(kVerifyPage, "text/html");
  });
  ServeTieba({{"1", Page(ForumPage({"a", "b"}, 1))}});
  EXPECT_EQ(RunDriver("tieba_web"), Told(kFailed, "a\t百度安全验证,自动跳过"));
  EXPECT_EQ(Log(), Expect("百度贴吧网页版",
                          "\ta\t百度安全验证,自动跳过\n\tb\t百度安全验证,自动跳过\n"
                          "[A]签到完成,本次签到 0 个吧,已签到 0  /  2 \n"));
  EXPECT_TRUE(Requests("POST", "/sign/add").empty());
  EXPECT_TRUE(Pauses().empty());
}

TEST_F(TiebaWebTest, FurtherPagesOnlyAfterAFullFirstPage) {
  struct Case {
    int first_count;
    int total_page;
    std::vector<int> pages;
    int forums;
  };
  for (const Case& c : std::vector<Case>{{50, 3, {1, 2, 3}, 53},
                                         {49, 3, {1}, 49},
                                         {51, 2, {1, 2}, 53},
                                         {50, 1, {1}, 50},
                                         {50, 0, {1}, 50}}) {
    SCOPED_TRACE(std::to_string(c.first_count) + " forums of " + std::to_string(c.total_page) + " pages");
    Fresh<TiebaWebTest> test;
    test.ServeTieba({{"1", Page(ForumPage(Names("a", c.first_count), c.total_page))},
                     {"2", Page(ForumPage(Names("b", 2), c.total_page))},
                     {"3", Page(ForumPage(Names("c", 1), c.total_page))}});
    EXPECT_EQ(test.RunDriver("tieba_web"), Told(kOk, ""));
    std::vector<std::string> want;
    for (int p : c.pages) want.push_back(test.ListTarget(p));
    EXPECT_EQ(test.ListedPages(), want);
    EXPECT_EQ(test.Requests("POST", "/sign/add").size(), static_cast<size_t>(c.forums));
    const std::string n = std::to_string(c.forums);
    EXPECT_TRUE(test.Log().ends_with("[A]签到完成,本次签到 " + n + " 个吧,已签到 " + n + "  /  " + n + " \n"));
  }
}

TEST_F(TiebaWebTest, ABadLaterPageIsReportedAndTheOthersAreSigned) {
  // Page 2 either never arrives (redirect loop) or does not decode; its
  // title, errno and login flag are never looked at.
  const std::string kNotAList = R"({"errno":1,"data":{"user_info":{"is_login":0},"like_forum":{"list":{}}}})";
  for (const std::string& broken : {std::string("loop"), kNotAList}) {
    SCOPED_TRACE(broken);
    Fresh<TiebaWebTest> test;
    std::function<void(const httplib::Request&, httplib::Response&)> page2 = Page(broken);
    if (broken == "loop") {
      page2 = [](const httplib::Request& req, httplib::Response& res) { res.set_redirect(req.target); };
    }
    test.ServeTieba({{"1", Page(ForumPage(Names("a", 50), 3))},
                     {"2", page2},
                     {"3", Page(ForumPage({"c1", "c2"}, 3))}});
    const drivers::Verdict verdict = test.RunDriver("tieba_web");
    const std::string error =
        broken == "loop" ? ErrorOf(test.site_.url() + test.ListTarget(2))
                         : "json: cannot unmarshal object into field like_forum.list of type array";
    EXPECT_EQ(verdict, Told(broken == "loop" ? kNetwork : kSiteChanged, error));
    std::string lines = error + "\n";
    for (const auto& name : Names("a", 50)) lines += "\t" + name + "\t√\n";
    lines += "\tc1\t√\n\tc2\t√\n[A]签到完成,本次签到 52 个吧,已签到 52  /  52 \n";
    EXPECT_EQ(test.Log(), Expect("百度贴吧网页版", lines));
  }
}

TEST_F(TiebaWebTest, FirstPageOutcomesEndTheRunWithoutSigning) {
  struct Case {
    std::string name;
    std::function<void(const httplib::Request&, httplib::Response&)> page;
    std::string line;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {"not logged in", Page(ForumPage({"a"}, 1, 0)), "检测不到登录用户", kLoggedOut},
      {"verification", [](const httplib::Request&, httplib::Response& res) { res.set_content(kVerifyPage, "text/html"); },
       "百度安全验证,自动跳过,请先在网页版跳过验证码后使用新的cookie", kFailed},
      {"errno", Page(R"({"errno":110000,"errmsg":"用户未登录","data":{"user_info":{"is_login":1}}})"), "用户未登录",
       kLoggedOut},
      {"errno in other words", Page(R"({"errno":1989002,"errmsg":"服务暂不可用","data":{}})"), "服务暂不可用", kFailed},
      {"data array", Page(R"({"errno":0,"data":[]})"), "json: cannot unmarshal array into value of type data",
       kSiteChanged},
      {"no forums", Page(ForumPage({}, 0)), "找不到已关注的贴吧", kOk},
      {"empty first of five pages", Page(ForumPage({}, 5)), "找不到已关注的贴吧", kOk},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh<TiebaWebTest> test;
    test.ServeTieba({{"1", c.page}});
    EXPECT_EQ(test.RunDriver("tieba_web"), Told(c.outcome, c.line));
    EXPECT_EQ(test.Log(), Expect("百度贴吧网页版", c.line + "\n"));
    EXPECT_EQ(test.ListedPages(), std::vector<std::string>{test.ListTarget(1)});
    EXPECT_TRUE(test.Requests("GET", "/f").empty());
    EXPECT_TRUE(test.Requests("POST", "/sign/add").empty());
  }
}

// TiebaWebAuto: one-key sign-in.

// A long run against a site that refuses requests with more than 100
// header lines or 16 KB of headers (as real web servers do, with 431), and
// that sends ten headers and two cookies with every answer: the carried-over
// headers and cookies stay bounded, so every forum of a large account is
// signed.
TEST_F(TiebaWebTest, TwoHundredForumsAgainstASiteThatLimitsHeaders) {
  std::atomic<int> refused{0}, answers{0};
  std::atomic<size_t> most_lines{0};
  server().set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
    size_t bytes = 0;
    for (const auto& [name, value] : req.headers) bytes += name.size() + value.size() + 4;
    if (req.headers.size() > most_lines) most_lines = req.headers.size();
    if (req.headers.size() > 100 || bytes > 16 * 1024) {
      ++refused;
      res.status = 431;
      return httplib::Server::HandlerResponse::Handled;
    }
    int n = ++answers;
    for (int i = 1; i <= 10; ++i) res.set_header("X-Bd-" + std::to_string(i), "v" + std::to_string(n));
    res.headers.emplace("Set-Cookie", "BAIDUID=" + std::to_string(n) + "; path=/");
    res.headers.emplace("Set-Cookie", "STOKEN=s" + std::to_string(n) + "; path=/");
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const std::vector<std::string> names = Names("f", 200);
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> pages;
  for (int page = 1; page <= 4; ++page) {
    pages[std::to_string(page)] =
        Page(ForumPage(std::vector<std::string>(names.begin() + (page - 1) * 50, names.begin() + page * 50), 4));
  }
  ServeTieba(pages);
  RunDriver("tieba_web");

  EXPECT_EQ(refused, 0);
  EXPECT_EQ(Requests("POST", "/sign/add").size(), 200u);
  EXPECT_TRUE(Log().ends_with("[A]签到完成,本次签到 200 个吧,已签到 200  /  200 \n")) << Log().substr(0, 400);
  EXPECT_EQ(Pauses().size(), 200u);
  EXPECT_LT(most_lines.load(), 40u);
  auto last = site_.requests().back();
  EXPECT_EQ(last.Header("Cookie"), "auth=1; BAIDUID=" + std::to_string(answers - 1) + "; STOKEN=s" +
                                       std::to_string(answers - 1));
}

class TiebaWebAutoTest : public SitesTest {
 public:
  void ServeAuto(std::string index, std::string answer) {
    server().Get("/index.html", [index](const httplib::Request&, httplib::Response& res) {
      res.set_content(index, "text/html");
    });
    server().Post("/tbmall/onekeySignin1", [this, answer](const httplib::Request& req, httplib::Response& res) {
      KeepBody(req);
      Json(res, answer);
    });
    ServeSites({drivers::SiteOf("tieba")->address});
  }
};

constexpr const char* kIndexWithTbs =
    "<html><head><title>百度贴吧</title><script>PageData.tbs = \"0f1e2d3c4b5a69788796a5b4c3\";</script></head></html>";

TEST_F(TiebaWebAutoTest, AnswerDecidesTheLine) {
  struct Case {
    std::string answer;
    std::string line;
    const char* outcome;
  };
  const std::vector<Case> cases = {
      {R"({"no":0,"error":"success","data":{"signedForumAmount":12}})", "一键签到完成\n", kOk},
      {R"({"no":0,"error":""})", "一键签到失败\n", kFailed},
      {R"({})", "一键签到失败\n", kFailed},
      {R"({"no":2280006,"error":"今日已签到"})", "no:2280006,error:今日已签到\n", kAlready},
      {R"({"no":0,"error":"Success"})", "no:0,error:Success\n", kFailed},
      {R"({"no":1,"error":"success"})", "no:1,error:success\n", kFailed},
      {R"({"no":1,"error":"line\n"})", "no:1,error:line\n\n", kFailed},
      {R"({"no":[],"error":"success"})", "json: cannot unmarshal array into field OneKeyAnswer.no of type int\n",
       kSiteChanged},
      {kVerifyPage, "百度安全验证,自动跳过,请先在网页版跳过验证码\n", kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Fresh<TiebaWebAutoTest> test;
    test.ServeAuto(kIndexWithTbs, c.answer);
    EXPECT_EQ(test.RunDriver("tieba_webauto"), Told(c.outcome, c.line.substr(0, c.line.find('\n'))));
    EXPECT_EQ(test.Log(), Expect("百度贴吧网页版一键签到", "使用贴吧一键签到\n" + c.line));
  }
}

TEST_F(TiebaWebAutoTest, SendsThePageTokenWithTheRefererHeaders) {
  ServeAuto(kIndexWithTbs, R"({"no":0,"error":"success"})");
  RunDriver("tieba_webauto", "BDUSS=x");
  auto requests = site_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, "/index.html");
  EXPECT_EQ(requests[0].Headers("Referer"), std::vector<std::string>{site_.url() + "/index.html"});
  EXPECT_EQ(requests[0].Headers("Upgrade-Insecure-Requests"), std::vector<std::string>{"1"});
  EXPECT_EQ(requests[1].method, "POST");
  EXPECT_EQ(requests[1].target, "/tbmall/onekeySignin1");
  EXPECT_EQ(Bodies("/tbmall/onekeySignin1"), std::vector<std::string>{"ie=utf-8&tbs=0f1e2d3c4b5a69788796a5b4c3"});
  EXPECT_EQ(requests[1].Headers("Cookie"), std::vector<std::string>{"BDUSS=x"});
}

TEST_F(TiebaWebAutoTest, MissingTokenFallsBackAndTellsOnlyTheProcessLog) {
  ServeAuto("<html><head><title>百度贴吧</title></head></html>", R"({"no":0,"error":"success"})");
  ::testing::internal::CaptureStderr();
  RunDriver("tieba_webauto");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("获取不到tbs,使用默认tbs\n"), std::string::npos) << err;
  EXPECT_TRUE(base::RegexFindString(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 获取不到tbs)", err) != "") << err;
  EXPECT_EQ(Log(), Expect("百度贴吧网页版一键签到", "使用贴吧一键签到\n一键签到完成\n"));
  EXPECT_EQ(Bodies("/tbmall/onekeySignin1"),
            std::vector<std::string>{"ie=utf-8&tbs=" + config::TiebaAutoFallbackTbs()});
}

TEST_F(TiebaWebAutoTest, VerificationOnTheIndexSendsNoSignIn) {
  ServeAuto(kVerifyPage, R"({"no":0,"error":"success"})");
  EXPECT_EQ(RunDriver("tieba_webauto"), Told(kFailed, "百度安全验证,自动跳过,请先在网页版跳过验证码"));
  EXPECT_EQ(Log(), Expect("百度贴吧网页版一键签到", "使用贴吧一键签到\n百度安全验证,自动跳过,请先在网页版跳过验证码\n"));
  EXPECT_TRUE(Requests("POST", "/tbmall/onekeySignin1").empty());
}

}  // namespace
}  // namespace drivers_test
