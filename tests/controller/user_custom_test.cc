/*
 * Checks a user's own HTTP requests from storage to log. Custom builds a model, CustomAdd stores
 * it as a row with a JSON copy, and RunAll or RunCustom sends it to a fake site inside the test
 * process. The site's handler notes each body and answers with a text that the tests then look for
 * in the user's log. The list of bodies is shared between the server and the test, so both sides
 * take the mutex. After RunAll the log is read at once, whereas after RunCustom the tests go
 * through WaitLog.
 */
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/text.h"
#include "controller/convert.h"
#include "controller/fixture.h"
#include "controller/user.h"
#include "store/store.h"

namespace controller_test {
namespace {

using controller::User;
using testing_util::ReadAll;

// Leaving header out is not the same as passing an empty list: it is stored as null and read back
// as no value. The method is kept as given, so that odd spellings reach the code under test.
models::ApiUserCustom Custom(const std::string& name, const std::string& url, const std::string& method,
                             const std::string& body = "",
                             std::optional<std::vector<models::Header>> header = std::nullopt) {
  models::ApiUserCustom c;
  c.name = name;
  c.url = url;
  c.method = method;
  c.body = body;
  c.header = std::move(header);
  return c;
}

class CustomTest : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // The site's own record of bodies: they are read after the fake site's
    // request log has taken its copy.
    auto answer = [this](const httplib::Request& req, httplib::Response& res) {
      {
        // The handler runs on the server's threads while the test reads through Bodies(), so the
        // list needs the lock.
        std::lock_guard<std::mutex> lock(mu_);
        bodies_.push_back(req.body);
      }
      if (req.path == "/fail") {
        res.status = 500;
        res.set_content("oops", "text/plain");
      } else if (req.path == "/percent") {
        // The percent sign has to come through to the log unchanged, which would show if an answer
        // were ever used as a format string.
        res.set_content(R"({"rate":"100%"})", "application/json");
      } else {
        // path leaves out the query, so a request for /m?q=1 is answered, and logged, as /m.
        res.set_content("answer " + req.method + " " + req.path, "text/plain");
      }
    };
    // Handlers are registered per method and the pattern matches any path. All of them are in
    // place before Start, so no request can arrive unhandled.
    site_.server().Get(".*", answer);
    site_.server().Post(".*", answer);
    site_.server().Put(".*", answer);
    site_.server().Patch(".*", answer);
    site_.server().Delete(".*", answer);
    site_.Start();
  }
  std::vector<std::string> Bodies() {
    std::lock_guard<std::mutex> lock(mu_);
    return bodies_;
  }

  testing_util::FakeSite site_;
  std::mutex mu_;
  std::vector<std::string> bodies_;
};

TEST_F(CustomTest, StoredCopyKeepsItsKeyOrderAndRowsWin) {
  User user(2), other(9);
  auto c = Custom("n", "u", "POST", "{}", std::vector<models::Header>{{"Content-Type", "application/json"}});
  // The caller's id is not used for the row, but it stays in the JSON copy. Reading back must give
  // the row's id, as the CustomFind checks below show, and not 42.
  c.id = 42;
  auto added = user.CustomAdd(c);
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_NE(added->id, 42);

  auto row = store::First<store::UserCustom>({store::Eq(&store::UserCustom::id, added->id)});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->user_id, 2);
  EXPECT_EQ(row->custom_key, "n");
  // Compared as whole text because the order of the keys matters, not only their values.
  EXPECT_EQ(row->custom_value,
            R"({"id":42,"name":"n","url":"u","method":"POST","header":[{"key":"Content-Type","value":"application/json"}],"body":"{}"})");

  auto no_header = user.CustomAdd(Custom("h", "u", "GET"));
  ASSERT_TRUE(no_header);
  EXPECT_TRUE(
      base::Contains(store::First<store::UserCustom>({store::Eq(&store::UserCustom::id, no_header->id)})->custom_value,
                     R"("header":null)"));

  auto list = user.CustomFind();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].id, added->id);
  EXPECT_EQ(list[0].name, "n");
  EXPECT_EQ(list[0].method, "POST");
  ASSERT_TRUE(list[0].header);
  EXPECT_FALSE(list[1].header.has_value());

  // Renaming changes both the row and its copy.
  auto renamed = list[0];
  renamed.name = "renamed";
  ASSERT_TRUE(user.CustomUpdate(renamed));
  EXPECT_EQ(user.CustomQuery(added->id)->name, "renamed");
  // The name handed out by CustomQuery comes from the row, so it would look right even with a
  // stale copy. The stored JSON is therefore read directly.
  EXPECT_TRUE(
      base::Contains(store::First<store::UserCustom>({store::Eq(&store::UserCustom::id, added->id)})->custom_value,
                     R"("name":"renamed")"));

  // Another user's id behaves like a missing one.
  EXPECT_TRUE(other.CustomFind().empty());
  EXPECT_EQ(other.CustomQuery(added->id).error().message, "record not found");
  EXPECT_EQ(other.RunCustom(added->id).error().message, "record not found");
  // Updating or deleting another user's entry reports success but touches nothing, which is why
  // the owner's query afterwards is the real check.
  ASSERT_TRUE(other.CustomUpdate(renamed));
  ASSERT_TRUE(other.CustomDelete(added->id));
  ASSERT_TRUE(user.CustomQuery(added->id));

  ASSERT_TRUE(user.CustomDelete(added->id));
  EXPECT_EQ(user.CustomQuery(added->id).error().message, "record not found");
}

TEST_F(CustomTest, UnreadableCopyKeepsIdAndName) {
  store::UserCustom bad{0, 2, "broken", "{not json"};
  ASSERT_TRUE(store::Create(bad));
  // Valid JSON with two fields of the wrong type: id is text and method is a number. Only those
  // are dropped, so url and body survive, while the row supplies the id. In the broken row above
  // nothing can be read, and only the row's own id and name remain.
  store::UserCustom typed{0, 2, "typed", R"({"id":"x","url":"http://h/","method":7,"body":"b"})"};
  ASSERT_TRUE(store::Create(typed));

  auto m = controller::UserCustomModel(bad);
  EXPECT_EQ(m.id, bad.id);
  EXPECT_EQ(m.name, "broken");
  EXPECT_EQ(m.url, "");
  auto t = controller::UserCustomModel(typed);
  EXPECT_EQ(t.id, typed.id);
  EXPECT_EQ(t.url, "http://h/");
  EXPECT_EQ(t.body, "b");
  EXPECT_EQ(t.method, "");

  // Running the broken one sends a GET to an empty URL: one error entry.
  User user(2);
  // Success here means that the entry was found and run. The failed request itself shows up only
  // in the log.
  ASSERT_TRUE(user.RunCustom(bad.id));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  EXPECT_EQ(base::Split(StripPrefixes(*log), "\n").size(), 3u) << *log;  // entry, then the marker's two pieces
}

TEST_F(CustomTest, MethodsAndBodies) {
  struct Case {
    std::string method;
    std::string body;
    std::string sent_method;
    std::string sent_body;
  };
  // Methods are upper-cased, and whatever is not a supported one, HEAD included, goes out as GET.
  // GET and DELETE drop their body, so "gone" is not sent. The method with a line break inside
  // must not reach the request line as written.
  const Case cases[] = {
      {"post", "a=1", "POST", "a=1"}, {"HEAD", "", "GET", ""},       {"DELETE", "gone", "DELETE", ""},
      {"POST", "", "POST", ""},       {"Put", "p", "PUT", "p"},      {"patch", "x", "PATCH", "x"},
      {"", "b", "GET", ""},           {"G E\r\nT", "b", "GET", ""},
  };
  User user(2);
  for (const Case& c : cases) {
    ASSERT_TRUE(user.CustomAdd(Custom(c.method, site_.url() + "/m?q=1", c.method, c.body)));
  }
  ASSERT_TRUE(user.RunAll({"custom"}));
  auto got = site_.requests();
  auto bodies = Bodies();
  // The cases are matched by position below, so this relies on the requests being sent one after
  // another in the order they were added. Both counts are asserted first to keep the indexing in
  // range.
  ASSERT_EQ(got.size(), std::size(cases));
  ASSERT_EQ(bodies.size(), std::size(cases));
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].method, cases[i].sent_method) << cases[i].method;
    EXPECT_EQ(bodies[i], cases[i].sent_body) << cases[i].method;
    EXPECT_EQ(got[i].target, "/m?q=1") << cases[i].method;
    // A POST with nothing to send may leave Content-Length out or give 0; either is accepted.
    if (cases[i].sent_body.empty() && cases[i].sent_method == "POST") {
      std::string length = got[i].Header("Content-Length");
      EXPECT_TRUE(length.empty() || length == "0") << length;
    }
  }
  std::string log = StripPrefixes(ReadAll(user.LogPATh()));
  EXPECT_TRUE(base::StartsWith(log, "answer POST /m\nanswer GET /m\nanswer DELETE /m\n")) << log;
}

TEST_F(CustomTest, RepeatedHeadersKeepEveryValueInOrder) {
  User user(2);
  ASSERT_TRUE(user.CustomAdd(Custom("h", site_.url() + "/h", "GET", "",
                                    std::vector<models::Header>{{"x-token", "a"}, {"content-TYPE", "text/x"},
                                                                {"x-token", "b"}})));
  ASSERT_TRUE(user.RunAll({"custom"}));
  auto got = site_.requests();
  ASSERT_EQ(got.size(), 1u);
  // The two values must arrive as separate headers in their given order, although another header
  // stands between them.
  EXPECT_EQ(got[0].Headers("X-Token"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(got[0].Header("Content-Type"), "text/x");
  std::vector<std::string> names;
  for (const auto& [k, v] : got[0].headers) names.push_back(k);
  // std::find compares exact spelling, so this proves that x-token went out as X-Token, whatever
  // case rules the lookups above follow.
  EXPECT_NE(std::find(names.begin(), names.end(), "X-Token"), names.end());
}

TEST_F(CustomTest, OutcomesAreOneEntryEachAndTheRunGoesOn) {
  User user(2);
  ASSERT_TRUE(user.CustomAdd(Custom("fail", site_.url() + "/fail", "GET")));
  ASSERT_TRUE(user.CustomAdd(Custom("down", "http://127.0.0.1:1/", "GET")));
  ASSERT_TRUE(user.CustomAdd(Custom("percent", site_.url() + "/percent", "GET")));
  ASSERT_TRUE(user.CustomAdd(Custom("empty", "", "GET")));
  ASSERT_TRUE(user.CustomAdd(Custom("malformed", "http://[::1", "POST", "x")));
  ASSERT_TRUE(user.CustomAdd(Custom("local", "file:///etc/passwd", "GET")));
  // "junk" becomes GET, and as the last entry it also shows that the failures before it did not
  // stop the run.
  ASSERT_TRUE(user.CustomAdd(Custom("after", site_.url() + "/after", "junk")));
  ASSERT_TRUE(user.RunAll({"custom"}));

  std::string log = ReadAll(user.LogPATh());
  auto lines = base::Split(log, "\n");
  ASSERT_EQ(lines.size(), 9u) << log;  // seven entries, then the marker's two pieces
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(lines[i][4], '/') << lines[i];  // each one entry with its prefix
  std::string plain = StripPrefixes(log);
  auto entries = base::Split(plain, "\n");
  EXPECT_EQ(entries[0], "oops");
  // Error texts are only required to be present, since their wording is not fixed here.
  EXPECT_FALSE(entries[1].empty());
  EXPECT_EQ(entries[2], R"({"rate":"100%"})");
  EXPECT_FALSE(entries[3].empty());
  EXPECT_FALSE(entries[4].empty());
  EXPECT_FALSE(base::Contains(entries[5], "root:")) << entries[5];  // only http and https go out
  EXPECT_EQ(entries[6], "answer GET /after");
  // Only fail, percent and after reach the site. The other four go to another port, have no usable
  // address or use a scheme that is not sent.
  EXPECT_EQ(site_.requests().size(), 3u);
}

TEST_F(CustomTest, RunCustomEmptiesTheLogAndEndsIt) {
  User user(2);
  auto added = user.CustomAdd(Custom("p", site_.url() + "/percent", "get"));
  ASSERT_TRUE(added);
  // Planted so that the exact comparison at the end fails if RunCustom appends to the log instead
  // of starting it afresh.
  testing_util::WriteAll(user.LogPATh(), "earlier output\n");
  ASSERT_TRUE(user.RunCustom(added->id));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  EXPECT_EQ(StripPrefixes(*log), R"({"rate":"100%"})" "\n" + std::string(logs::kEndMarker));
}

}  // namespace
}  // namespace controller_test
