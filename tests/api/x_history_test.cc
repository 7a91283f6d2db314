// The run history and cookie endpoints through the real router: a V2EX
// template with an expired cookie, then a Chiphell one; the expiry warning
// of stored cookies and the per-site cookie help.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <thread>

#include "api_server.h"
#include "base/clock.h"
#include "config/settings.h"
#include "drivers/base.h"
#include "drivers/sites.h"
#include "logs/logger.h"

namespace api_test {
namespace {

// Polls done up to 400 times, 25 ms apart, so for about 10 seconds plus the time the calls take.
// The last call after the loop catches a condition that became true during the final sleep.
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 400; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return done();
}

// The size comparison comes first because the subtraction would wrap for a log shorter than the
// marker, such as one still being written.
bool EndsWithMarker(const std::string& log) {
  return log.size() >= logs::kEndMarker.size() &&
         log.compare(log.size() - logs::kEndMarker.size(), std::string::npos, logs::kEndMarker) == 0;
}

// Points V2EX and Chiphell at one fake site for the length of a test. The base addresses and the
// pause function are shared by the whole program, so the old values are kept and put back for the
// tests that follow.
class XHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    // The drivers' pauses become no-ops, so a run takes no longer than its requests. SetPause
    // returns the function it replaces.
    pause_ = drivers::SetPause([](std::chrono::milliseconds) {});
    // V2EX with an expired cookie: the mission page sends to the login.
    site_.server().Get("/mission/daily", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/signin");
    });
    // This page is the same with any cookie, so a 200 from it cannot prove a login and the
    // Chiphell run ends as unconfirmed.
    site_.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>Chiphell</body></html>", "text/html");
    });
    // The routes are registered before the server starts, and url() is read only after that.
    site_.Start();
    v2ex_ = config::BaseUrl(drivers::SiteOf("v2ex")->address);
    chiphell_ = config::BaseUrl(drivers::SiteOf("chiphell")->address);
    config::SetBaseUrl(drivers::SiteOf("v2ex")->address, site_.url());
    config::SetBaseUrl(drivers::SiteOf("chiphell")->address, site_.url());
  }
  // Runs before the members are destroyed, so neither address still leads to site_ once it is
  // gone.
  void TearDown() override {
    config::SetBaseUrl(drivers::SiteOf("v2ex")->address, v2ex_);
    config::SetBaseUrl(drivers::SiteOf("chiphell")->address, chiphell_);
    drivers::SetPause(pause_);
  }

  // Returns the new template's id, or 0 when the answer holds no object. The EXPECT marks the test
  // as failed but lets it go on, so the result is checked before it is indexed.
  int64_t AddTemplate(const std::string& type, const std::string& cookie) {
    Answer a = c_.PostJson("/api/user/template", {{"type", type}, {"useName", "me"}, {"useValue", cookie}});
    EXPECT_EQ(a.success(), 0) << a.body;
    return a.result().is_object() ? a.result()["id"].get<int64_t>() : 0;
  }
  // A failed answer counts as 0 runs, so a caller polling this number simply tries again.
  size_t Runs() {
    Answer a = c_.Get("/api/x/runs");
    return a.result().is_object() ? a.result()["runs"].size() : 0;
  }
  // Runs one template and waits until its run is recorded.
  void RunTemplate(int64_t id, size_t runs_after) {
    // The request returns once the run has started, not when it has ended, so the history is
    // polled afterwards. runs_after is the total expected then: 1 for a user's first run, 2 for
    // the second.
    Answer started = c_.PostJson("/api/run", {{"action", "template"}, {"id", id}});
    ASSERT_EQ(started.success(), 0) << started.body;
    ASSERT_TRUE(WaitFor([&] { return Runs() >= runs_after; })) << c_.Get("/api/x/runs").body;
  }

  // GoogleTest builds a new fixture for each test, so every test has its own user, whose history
  // starts empty.
  Client c_ = NewClient();
  testing_util::FakeSite site_;
  drivers::PauseFunc pause_;
  std::string v2ex_, chiphell_;
};

TEST_F(XHistory, ExpiredCookieRunStaysInTheHistoryWhileTheLogMovesOn) {
  const int64_t v2ex = AddTemplate("v2ex", "A2=expired");
  RunTemplate(v2ex, 1);
  const int64_t chiphell = AddTemplate("chiphell", "c=1");
  RunTemplate(chiphell, 2);

  // The user's log file holds the second run only, to its end marker.
  std::string log;
  // RunTemplate waits for the history only, so the log file is polled separately. The lambda
  // assigns to log, which leaves the last text read for the checks below and for the failure
  // message.
  ASSERT_TRUE(WaitFor([&] { return EndsWithMarker(log = c_.Get("/api/user/logs").body); })) << log;
  EXPECT_EQ(log.find("[v2ex]"), std::string::npos) << log;
  EXPECT_NE(log.find("[Chiphell]me,开始签到:"), std::string::npos) << log;

  // Both runs, newest first, with their outcomes and counts.
  Answer list = c_.Get("/api/x/runs");
  ASSERT_EQ(list.success(), 0) << list.body;
  const Json& runs = list.result()["runs"];
  ASSERT_EQ(runs.size(), 2u) << list.body;
  const Json& second = runs[0];
  const Json& first = runs[1];
  EXPECT_EQ(first["trigger"], "manual");
  EXPECT_EQ(first["kind"], "template");
  EXPECT_EQ(first["counts"]["logged_out"], 1);
  EXPECT_EQ(first["counts"]["ok"], 0);
  ASSERT_EQ(first["tasks"].size(), 1u);
  EXPECT_EQ(first["tasks"][0]["id"], v2ex);
  EXPECT_EQ(first["tasks"][0]["outcome"], "logged_out");
  EXPECT_EQ(first["tasks"][0]["line"], "个人页面被重定向,您可能未登录");
  EXPECT_FALSE(first.contains("log"));  // the list leaves the log texts out
  EXPECT_EQ(second["counts"]["ok"], 0);
  EXPECT_EQ(second["counts"]["unconfirmed"], 1);  // Chiphell's 200 tells nothing of the login
  EXPECT_EQ(second["tasks"][0]["id"], chiphell);
  // Both times are in whole seconds, so a quick run can start and end on the same value.
  EXPECT_GE(first["endUnix"].get<int64_t>(), first["startUnix"].get<int64_t>());
  EXPECT_GE(second["id"].get<int64_t>(), first["id"].get<int64_t>());

  // The first run's log is intact.
  Answer detail = c_.Get("/api/x/runs/" + std::to_string(first["id"].get<int64_t>()));
  ASSERT_EQ(detail.success(), 0) << detail.body;
  const std::string first_log = detail.result()["log"];
  EXPECT_NE(first_log.find("[v2ex]me,开始签到:"), std::string::npos) << first_log;
  EXPECT_NE(first_log.find("个人页面被重定向,您可能未登录"), std::string::npos) << first_log;
  EXPECT_TRUE(EndsWithMarker(first_log)) << first_log;
  EXPECT_EQ(first_log.find("Chiphell"), std::string::npos) << first_log;

  // Each task's newest outcome.
  Answer status = c_.Get("/api/x/task-status");
  ASSERT_EQ(status.success(), 0) << status.body;
  // Keyed by template id, so the order of the answer does not matter. A task missing from it reads
  // as an empty string below and fails the comparison.
  std::map<int64_t, std::string> outcomes;
  for (const Json& t : status.result()["tasks"]) outcomes[t["id"].get<int64_t>()] = t["outcome"];
  EXPECT_EQ(outcomes[v2ex], "logged_out");
  EXPECT_EQ(outcomes[chiphell], "unconfirmed");

  // Another user sees none of it.
  Client other = NewClient();
  EXPECT_EQ(other.Get("/api/x/runs").result()["runs"].size(), 0u);
  EXPECT_EQ(other.Get("/api/x/task-status").result()["tasks"].size(), 0u);
  // Knowing the id of a run is not enough: the detail route also refuses a run that belongs to
  // another user.
  EXPECT_NE(other.Get("/api/x/runs/" + std::to_string(first["id"].get<int64_t>())).success(), 0);
}

// Formats Unix seconds as the date of a cookie's expires attribute, always in UTC because of
// gmtime_r: 0 becomes "Thu, 01 Jan 1970 00:00:00 GMT". The day and month names follow the C
// locale, which is English unless the program changes it.
std::string HttpDate(int64_t unix) {
  std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

TEST(XCookie, ExpiryOfStoredCookiesWithoutChangingTheTemplateList) {
  Client c = NewClient();
  // Read once, so that all dates in the table are offsets from the same moment; 86400 seconds are
  // one day.
  const int64_t now = base::NowUnix();
  struct Case {
    const char* name;
    std::string cookie;
    const char* state;  // nullptr: not listed
  };
  // A cookie without a readable date is left out of the answer, not reported as expired. The last
  // case also puts another cookie before A2 and writes Expires with a capital, yet A2 must still
  // be the one named.
  const Case cases[] = {
      {"plain", "A2=abc", nullptr},
      {"bad date", "A2=abc; expires=not a date", nullptr},
      {"past", "A2=abc; expires=" + HttpDate(now - 86400), "expired"},
      {"tomorrow", "A2=abc; expires=" + HttpDate(now + 86400) + "; path=/", "soon"},
      {"in a month", "PB3_SESSION=1; A2=abc; Expires=" + HttpDate(now + 30 * 86400), "ok"},
  };
  // The pointers refer to elements of cases, which outlives the map and is never resized.
  std::map<int64_t, const Case*> ids;
  for (const Case& k : cases) {
    Answer a = c.PostJson("/api/user/template", {{"type", "v2ex"}, {"useName", k.name}, {"useValue", k.cookie}});
    ASSERT_EQ(a.success(), 0) << a.body;
    ids[a.result()["id"].get<int64_t>()] = &k;
  }
  Answer a = c.Get("/api/x/cookie-expiry");
  ASSERT_EQ(a.success(), 0) << a.body;
  size_t listed = 0;
  for (const Json& t : a.result()["templates"]) {
    // at() throws for an id that was not added here, so a template of another user in the answer
    // would fail the test.
    const Case* k = ids.at(t["id"].get<int64_t>());
    // This has to stop the test before the next line, which would otherwise compare against a null
    // character pointer.
    ASSERT_NE(k->state, nullptr) << k->name;
    EXPECT_EQ(t["state"], k->state) << k->name;
    EXPECT_EQ(t["name"], k->name);
    EXPECT_EQ(t["cookie"], "A2") << k->name;
    EXPECT_FALSE(t["text"].get<std::string>().empty());
    ++listed;
  }
  // Three of the five cases have a readable date. Without this count, an empty answer would pass
  // the loop.
  EXPECT_EQ(listed, 3u) << a.body;
  // The template list is as before: the stored text, nothing added.
  Answer templates = c.Get("/api/user/template");
  ASSERT_EQ(templates.result().size(), 5u);
  for (const Json& t : templates.result()) {
    // The exact field count shows that the expiry data stays in its own endpoint and does not leak
    // into this list.
    EXPECT_EQ(t.size(), 4u) << t.dump();
    EXPECT_EQ(t["useValue"], ids.at(t["id"].get<int64_t>())->cookie);
  }
}

TEST(XCookie, HelpForEverySiteOfTheCatalogue) {
  Client c = NewClient();
  Answer all = c.Get("/api/x/cookie-help");
  ASSERT_EQ(all.success(), 0) << all.body;
  EXPECT_FALSE(all.result()["steps"].get<std::string>().empty());
  const Json& sites = all.result()["sites"];
  Answer catalogue = c.Get("/api/available-template");
  // Equal sizes together with the lookup of each type below catch both a site without help and
  // help for a site that is not in the catalogue.
  ASSERT_EQ(sites.size(), catalogue.result().size());
  for (const Json& s : sites) {
    const std::string type = s["type"];
    ASSERT_TRUE(catalogue.result().contains(type)) << type;
    EXPECT_EQ(s["name"], catalogue.result()[type]["name"]) << type;
    EXPECT_FALSE(s["cookies"].empty()) << type;
    EXPECT_FALSE(s["note"].get<std::string>().empty()) << type;
  }
  Answer one = c.Get("/api/x/cookie-help?site=v2ex");
  ASSERT_EQ(one.success(), 0) << one.body;
  ASSERT_EQ(one.result()["sites"].size(), 1u);
  EXPECT_EQ(one.result()["sites"][0]["cookies"], Json::array({"A2"}));
  // The expected url is built from the configured base address, so it stays right if that address
  // is overridden.
  EXPECT_EQ(one.result()["sites"][0]["url"], config::BaseUrl(drivers::SiteOf("v2ex")->address) + "/mission/daily");
  Answer unknown = c.Get("/api/x/cookie-help?site=nosuch");
  // An unknown site is an error that names it, not an empty list.
  EXPECT_EQ(unknown.success(), -1);
  EXPECT_EQ(unknown.message(), "未知的站点: nosuch");
}

}  // namespace
}  // namespace api_test
