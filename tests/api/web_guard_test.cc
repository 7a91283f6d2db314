// What a page on another origin, a rebinding name or a user's own file can
// make the service do: nothing. The service's own (same-origin) calls and
// tools without browser headers keep working.
#include <gtest/gtest.h>

#include "api/routes.h"
#include "api_server.h"
#include "base/text.h"

namespace api_test {
namespace {

// Sends requests with chosen Origin, Sec-Fetch-Site and Host headers to the running test server
// and checks which of them get a plain-text 403. Concrete fills in route patterns so that the
// table's routes can be requested, for example ":id" becomes "1", and Self gives the server's own
// origin. A StoreSnapshot from before the requests is compared with one from after, to show that a
// refusal stored nothing. The last two tests look at response headers that keep pages out of
// frames and stop user files from running as pages.
std::string Concrete(const std::string& pattern) {
  return base::ReplaceAll(base::ReplaceAll(pattern, ":id", "1"), ":filename", "a.js");
}

// An origin is scheme, host and port without a closing slash, the form in which browsers send it.
// The port is asked from the running server.
std::string Self() { return "http://127.0.0.1:" + std::to_string(ApiServer::Get().port()); }

// Every route that changes state, each way another origin shows itself:
// refused with 403 and a plain-text reason, and nothing stored.
TEST(CrossOrigin, EveryStateChangingRouteRefusesOtherOrigins) {
  Client c = NewClient();
  // Same host, next port: a different port alone makes a different origin.
  const std::string other_port = "http://127.0.0.1:" + std::to_string(ApiServer::Get().port() + 1);
  // Browsers send the origin "null" for sandboxed frames, among others. The same-site case carries
  // the service's own Origin, so a bad Sec-Fetch-Site is enough to refuse even when Origin
  // matches.
  const httplib::Headers foreign[] = {
      {{"Origin", "http://evil.example"}},
      {{"Origin", other_port}},
      {{"Origin", "http://127.0.0.2:" + std::to_string(ApiServer::Get().port())}},
      {{"Origin", "null"}},
      {{"Sec-Fetch-Site", "cross-site"}},
      {{"Sec-Fetch-Site", "same-site"}, {"Origin", Self()}},
      {{"Sec-Fetch-Site", "cross-site"}, {"Content-Type", "text/plain"}},
  };
  // One body holds fields for many routes, so a route that did run would have something to work
  // with and could show up in the snapshot.
  const std::string body =
      R"({"action":"script","filename":"pwn.js","id":1,"name":"x","path":"/tmp","type":"v2ex","login":"a","password":"b"})";
  // Taken after the client exists, so that making its user does not count as a change.
  const std::string before = StoreSnapshot();
  int checked = 0;
  // Walking the real route table brings a newly added route into this test without an edit here.
  for (const server::Route& route : api::RouteTable()) {
    std::string method = route.method;
    if (method == "GET" || method == "HEAD") continue;
    for (const httplib::Headers& headers : foreign) {
      Answer a = c.Send(method, Concrete(route.pattern), body, headers);
      EXPECT_EQ(a.status, 403) << method << " " << route.pattern << " " << headers.begin()->second;
      // rfind with position 0 can match only at the start, so 0 means the body begins with this
      // text.
      EXPECT_EQ(a.body.rfind("403 Forbidden: cross-origin request refused", 0), 0u) << a.body;
      EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");
    }
    // Counts routes, not requests: 32 routes with 7 header sets each make 224 requests.
    ++checked;
  }
  // An exact count stops the loop from passing by skipping routes. Adding a state-changing route
  // means raising it.
  EXPECT_EQ(checked, 32);  // the login and every state-changing route behind it (12 under /api/x/)
  // A multipart upload of a script from another site is refused too.
  httplib::Client cli("127.0.0.1", ApiServer::Get().port());
  // Browsers send a multipart form to another site without asking that site first, so the refusal
  // has to come from the server.
  auto res = cli.Post("/api/user/scripts",
                      {{"Cookie", "sessionid=" + c.caller().token}, {"Origin", "http://evil.example"}},
                      httplib::MultipartFormDataItems{{"file", "require('fs')", "pwn.js", "text/javascript"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 403);
  // Covers the upload as well as every request in the loop.
  EXPECT_EQ(StoreSnapshot(), before);
}

TEST(CrossOrigin, SameOriginAndToolsPass) {
  Client c = NewClient();
  const httplib::Headers own[] = {
      {},  // curl, scripts
      {{"Origin", Self()}, {"Sec-Fetch-Site", "same-origin"}},
      {{"Origin", Self()}, {"Content-Type", "text/plain;charset=UTF-8"}},  // the page's file calls
  };
  for (const httplib::Headers& headers : own) {
    // The text/plain case must still be read as JSON, because fetch labels a plain string body
    // that way by default.
    Answer a = c.Send("POST", "/api/user/crons", R"([{"hours":1,"minute":2,"type":0}])", headers);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, R"({"success":0})");
  }
  // The token in a header works from a tool as before.
  httplib::Client cli("127.0.0.1", ApiServer::Get().port());
  // No cookie is sent here; the X-Token header alone carries the login.
  auto res = cli.Post("/api/user/crons", {{"X-Token", c.caller().token}}, "[]", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":0})");
}

// A login form posted from another site cannot claim an empty installation.
TEST(CrossOrigin, ForeignLoginCreatesNoAccount) {
  const std::string before = StoreSnapshot();
  Client anonymous;
  // The text/plain label lets a browser send this without a preflight request, though the body is
  // JSON.
  Answer a = anonymous.Send("POST", "/api/action/login", R"({"login":"evil","password":"evil"})",
                            {{"Origin", "http://evil.example"}, {"Content-Type", "text/plain"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(StoreSnapshot(), before);
}

TEST(HostCheck, RebindingNamesAreRefusedOnEveryRoute) {
  Client c = NewClient();
  struct Case {
    const char* host;
    int status;
  };
  // With rebinding, the page's own name points at this device, so Origin and Host agree and
  // comparing them finds nothing. Addresses, localhost, a .lan name and a name without a dot pass;
  // evil.example does not, with or without a port.
  const Case cases[] = {
      {"127.0.0.1", 200}, {"[::1]:9930", 200},  {"localhost:9930", 200},
      {"router.lan", 200}, {"myhost", 200},     {"evil.example", 403},
      {"evil.example:9930", 403},
  };
  for (const Case& k : cases) {
    for (const char* path : {"/", "/api/user/info", "/api/available-template"}) {
      Answer a = c.Get(path, {{"Host", k.host}});
      EXPECT_EQ(a.status, k.status) << k.host << " " << path;
      if (k.status == 403) {
        // The refusal names the setting, so someone using a name of their own learns what to
        // change.
        EXPECT_NE(a.body.find("VENNICK_ALLOWED_HOSTS"), std::string::npos) << a.body;
        EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");
      }
    }
  }
  const std::string before = StoreSnapshot();
  // No Origin is sent, so the Host header is the only reason to refuse this write.
  Answer a = c.Send("POST", "/api/user/crons", "[]", {{"Host", "evil.example"}});
  EXPECT_EQ(a.status, 403);
  EXPECT_EQ(StoreSnapshot(), before);
}

TEST(FrameProtection, EveryAnswer) {
  Client c = NewClient();
  // Status is not checked, because the headers have to be on whatever answer comes back.
  for (const char* path : {"/", "/api/user/info", "/api/available-template", "/nothing"}) {
    httplib::Client cli("127.0.0.1", ApiServer::Get().port());
    auto res = cli.Get(path, {{"Cookie", "sessionid=" + c.caller().token}});
    ASSERT_TRUE(res) << path;
    // X-Frame-Options and frame-ancestors say the same thing; browsers without support for the
    // second still obey the first.
    EXPECT_EQ(res->get_header_value("X-Frame-Options"), "DENY") << path;
    std::string csp = res->get_header_value("Content-Security-Policy");
    EXPECT_NE(csp.find("frame-ancestors 'none'"), std::string::npos) << path;
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos) << path;
    EXPECT_EQ(csp.find("unsafe-inline'; script"), std::string::npos) << path;
  }
}

// Uploaded and repository files are sent as inert text, whatever their name.
TEST(UserFiles, NeverActiveContent) {
  Client c = NewClient();
  // Shown as a page from this origin, the script's POST would count as a same-origin call and pass
  // the checks tested above.
  const std::string page = "<html><script>fetch('/api/run',{method:'POST'})</script></html>";
  for (const char* name : {"x.html", "x.svg", "x.xhtml", "x.xml", "x.js"}) {
    Answer up = c.Multipart("/api/user/scripts", {{"file", page, name, "text/html"}});
    ASSERT_EQ(up.body, R"({"success":0})") << name;
    httplib::Client cli("127.0.0.1", ApiServer::Get().port());
    auto res = cli.Get(std::string("/api/user/scripts/") + name, {{"Cookie", "sessionid=" + c.caller().token}});
    ASSERT_TRUE(res) << name;
    EXPECT_EQ(res->status, 200) << name;
    // The bytes come back unchanged: the headers, not any filtering, keep the content from
    // running.
    EXPECT_EQ(res->body, page) << name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << name;
    // Without nosniff a browser may guess a type from the content instead of using the one
    // declared.
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << name;
    // A bare sandbox allows no scripts, even when the file is opened directly in a tab.
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "sandbox; frame-ancestors 'none'") << name;
  }

  const std::string repo = MakeDir(ApiServer::Get().dir() + "/inert/" + std::to_string(c.id()));
  testing_util::WriteAll(repo + "/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg'><script>1</script></svg>");
  // The folder is registered as the caller's repository before a file in it is opened.
  AddRepo(c, "inert", repo);
  Answer open = c.PostJson("/api/file/open", {{"path", repo + "/pic.svg"}});
  EXPECT_EQ(open.status, 200);
  EXPECT_EQ(open.content_type, "text/plain; charset=utf-8");

  httplib::Client cli("127.0.0.1", ApiServer::Get().port());
  auto log = cli.Get("/api/user/logs", {{"Cookie", "sessionid=" + c.caller().token}});
  ASSERT_TRUE(log);
  EXPECT_EQ(log->status, 200);
  EXPECT_EQ(log->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(log->get_header_value("Content-Security-Policy"), "sandbox; frame-ancestors 'none'");
}

}  // namespace
}  // namespace api_test
