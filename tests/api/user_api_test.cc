// The /api/user endpoints through the real router.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "api/upload_form.h"
#include "api_server.h"
#include "base/fs.h"
#include "config/config.h"

namespace api_test {
namespace {

// Drives the user endpoints over HTTP and checks the answer, then reads back through the same API
// to see what was stored. Each test makes its own client with NewClient, and a read at the start
// shows that its lists begin empty. Most refusals here arrive as HTTP 200 with success -1 and a
// message; a script file that cannot be read answers 404 or 400 instead. Ids are handed out by the
// service, so a test takes the id from the answer to its POST and uses it in the calls that
// follow.
TEST(UserInfo, AnswersTheCallersProfileOnly) {
  Client c = NewClient();
  Answer a = c.Get("/api/user/info");
  ASSERT_EQ(a.status, 200);
  ASSERT_EQ(a.success(), 0) << a.body;
  // The whole object is compared, so an additional field fails the test as surely as a missing
  // one. The key really is spelled "levle" on the wire.
  EXPECT_EQ(a.result(), (Json{{"id", c.id()}, {"name", c.caller().name}, {"levle", 0}}));
  // Searching the raw body also covers whatever stands outside the result object.
  EXPECT_EQ(a.body.find("password"), std::string::npos);
  EXPECT_EQ(a.body.find("token"), std::string::npos);
  EXPECT_EQ(a.content_type, "application/json; charset=utf-8");
}

TEST(UserTemplate, ListAddUpdateDelete) {
  Client c = NewClient();
  Answer a = c.Get("/api/user/template");
  ASSERT_EQ(a.success(), 0) << a.body;
  EXPECT_TRUE(a.result().is_null()) << a.body;  // null, not [], when there are none

  a = c.PostJson("/api/user/template", {{"id", 424242}, {"type", "v2ex"}, {"useName", "me"}, {"useValue", "c=1"}});
  ASSERT_EQ(a.success(), 0) << a.body;
  // The assertion above has to come first: get<int64_t>() throws when the id is null, as it would
  // be in an error answer.
  int64_t id = a.result()["id"].get<int64_t>();
  EXPECT_NE(id, 424242);  // the body's id is ignored
  EXPECT_EQ(a.result(), (Json{{"id", id}, {"type", "v2ex"}, {"useName", "me"}, {"useValue", "c=1"}}));

  // The path carries no id; the row to change is found by the id in the body.
  a = c.PutJson("/api/user/template", {{"id", id}, {"type", "acfun"}, {"useName", "you"}, {"useValue", "c=2"}});
  EXPECT_EQ(a.body, R"({"success":0})");
  a = c.Get("/api/user/template");
  // Json::array keeps the outer level a list. Without it, nlohmann may read nested braces as an
  // object, since a list of pairs that start with a string becomes one.
  EXPECT_EQ(a.result(), (Json::array({{{"id", id}, {"type", "acfun"}, {"useName", "you"}, {"useValue", "c=2"}}})));

  // "+<id>" is a valid decimal id.
  a = c.Delete("/api/user/template/+" + std::to_string(id));
  EXPECT_EQ(a.body, R"({"success":0})");
  // Deleting the last row brings back null, the same answer as before the first row was added.
  EXPECT_TRUE(c.Get("/api/user/template").result().is_null());
}

// The list is kept between requests while nothing changes; a change
// written by another process (another connection here) shows at once, and
// the answer's bytes are those of any other answer (<, > and & escaped).
TEST(UserTemplate, ListFollowsChangesFromOtherProcesses) {
  Client c = NewClient();
  Answer a = c.PostJson("/api/user/template", {{"type", "v2ex"}, {"useName", "<a&b>"}, {"useValue", "c=1"}});
  ASSERT_EQ(a.success(), 0) << a.body;
  int64_t id = a.result()["id"].get<int64_t>();
  const std::string listed = "{\"success\":0,\"result\":[{\"id\":" + std::to_string(id) +
                             ",\"type\":\"v2ex\",\"useName\":\"\\u003ca\\u0026b\\u003e\",\"useValue\":\"c=1\"}]}";
  EXPECT_EQ(c.Get("/api/user/template").body, listed);
  // Nothing was written since the first read, so this answer may come from the kept list and must
  // have the same bytes.
  EXPECT_EQ(c.Get("/api/user/template").body, listed);

  // A second connection to the same database file bypasses the API, so no request tells the
  // service that the row changed.
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(base::PathJoin({config::DbDir(), "db.db"}).c_str(), &other), SQLITE_OK);
  std::string sql = "UPDATE qd_user_template SET use_value='c=2' WHERE id=" + std::to_string(id);
  EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  a = c.Get("/api/user/template");
  ASSERT_EQ(a.result().size(), 1u) << a.body;
  EXPECT_EQ(a.result()[0]["useValue"], "c=2");
  sql = "DELETE FROM qd_user_template WHERE id=" + std::to_string(id);
  EXPECT_EQ(sqlite3_exec(other, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // The read just before this one returned the row, so a list kept from then would still show it.
  EXPECT_TRUE(c.Get("/api/user/template").result().is_null());
}

TEST(UserTemplate, BadIdDeletesNothing) {
  Client c = NewClient();
  Answer added = c.PostJson("/api/user/template", {{"type", "v2ex"}});
  ASSERT_EQ(added.success(), 0);
  // Reading a number only up to the first bad character would turn "7x" into 7 and "1.0" into 1,
  // and could delete another row. The long one has 20 digits, beyond the 19-digit maximum of
  // int64_t, and "%20" is a space once decoded.
  for (const char* id : {"abc", "7x", "1.0", "-", "0x1", "99999999999999999999", "%20"}) {
    Answer a = c.Delete(std::string("/api/user/template/") + id);
    EXPECT_EQ(a.status, 200) << id;
    EXPECT_EQ(a.success(), -1) << id << " " << a.body;
    EXPECT_FALSE(a.message().empty()) << id;
  }
  // The row added above survived all the refused ids.
  EXPECT_EQ(c.Get("/api/user/template").result().size(), 1u);
  // An id that does not exist is no error.
  EXPECT_EQ(c.Delete("/api/user/template/987654321").success(), 0);
  EXPECT_EQ(c.Get("/api/user/template").result().size(), 1u);
}

TEST(UserTemplate, EmptyBodyIsTheReadersError) {
  Client c = NewClient();
  // No bytes at all is different from an empty object: the JSON reader fails before there are any
  // fields to look at.
  Answer a = c.Post("/api/user/template", "");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.success(), -1);
  EXPECT_EQ(a.message(), "unexpected end of JSON input");
  EXPECT_TRUE(c.Get("/api/user/template").result().is_null());
}

TEST(UserCustom, ListIsAnArrayAndUpdateFailuresAreReported) {
  Client c = NewClient();
  Answer a = c.Get("/api/user/custom");
  ASSERT_EQ(a.success(), 0) << a.body;
  // With no entries this list is [], where the template list answers null. The two must not be
  // made alike.
  EXPECT_EQ(a.result(), Json::array());

  // The innermost pairs form one object and the braces round it make a list, so header is an array
  // with a single key/value object. The id 99 is there to be ignored.
  Json custom = {{"id", 99},
                 {"name", "ping"},
                 {"url", "http://127.0.0.1:1/x"},
                 {"method", "GET"},
                 {"header", {{{"key", "A"}, {"value", "b"}}}},
                 {"body", ""}};
  a = c.PostJson("/api/user/custom", custom);
  ASSERT_EQ(a.success(), 0) << a.body;
  int64_t id = a.result()["id"].get<int64_t>();
  EXPECT_NE(id, 99);
  EXPECT_EQ(a.result()["name"], "ping");

  // PUT looks the row up by the body's id, so the 99 used for the POST must be replaced by the id
  // the service gave.
  custom["id"] = id;
  custom["name"] = "pong";
  EXPECT_EQ(c.PutJson("/api/user/custom", custom).success(), 0);
  a = c.Get("/api/user/custom");
  ASSERT_EQ(a.result().size(), 1u);
  EXPECT_EQ(a.result()[0]["name"], "pong");
  // The nested list comes back as JSON, not as a string holding JSON.
  EXPECT_EQ(a.result()[0]["header"], (Json::array({{{"key", "A"}, {"value", "b"}}})));

  EXPECT_EQ(c.Delete("/api/user/custom/" + std::to_string(id)).success(), 0);
  EXPECT_EQ(c.Get("/api/user/custom").result(), Json::array());
  EXPECT_EQ(c.Delete("/api/user/custom/x").success(), -1);
}

TEST(UserCrons, NullUntilStoredThenTheList) {
  Client c = NewClient();
  Answer a = c.Get("/api/user/crons");
  ASSERT_EQ(a.success(), 0) << a.body;
  EXPECT_TRUE(a.result().is_null());

  // Storing an empty list is not the same as never storing one: the answer changes from null to
  // [].
  EXPECT_EQ(c.Post("/api/user/crons", "[]").body, R"({"success":0})");
  EXPECT_EQ(c.Get("/api/user/crons").result(), Json::array());

  Json list = Json::array({{{"hours", 8}, {"minute", 30}, {"type", 1}}, {{"hours", 21}, {"minute", 5}, {"type", 0}}});
  EXPECT_EQ(c.PostJson("/api/user/crons", list).success(), 0);
  // A POST replaces the whole list: the earlier [] is gone and both entries come back in the order
  // they were sent.
  EXPECT_EQ(c.Get("/api/user/crons").result(), list);

  // An object is not a list; the stored list stays.
  a = c.Post("/api/user/crons", R"({"hours":1})");
  EXPECT_EQ(a.success(), -1);
  EXPECT_FALSE(a.message().empty());
  EXPECT_EQ(c.Get("/api/user/crons").result(), list);
}

TEST(UserCrons, MoreThan1440EntriesAreRefusedAndNothingIsStored) {
  Client c = NewClient();
  Json day = Json::array();
  // One entry for every minute of the day: m = 0 gives 0:00 and m = 1439 gives 1439 / 60 = 23 and
  // 1439 % 60 = 59. That makes 1440 entries, the largest count accepted.
  for (int m = 0; m < 1440; ++m) day.push_back({{"hours", m / 60}, {"minute", m % 60}, {"type", 0}});
  EXPECT_EQ(c.PostJson("/api/user/crons", day).success(), 0);
  Json more = day;
  // This repeats 0:00 with another type, so there are 1441 entries but still 1440 different times;
  // the limit counts entries.
  more.push_back({{"hours", 0}, {"minute", 0}, {"type", 1}});
  Answer a = c.PostJson("/api/user/crons", more);
  EXPECT_EQ(a.success(), -1);
  EXPECT_EQ(a.message(), "定时任务最多 1440 条,收到 1441 条,未保存");
  // The list stored before is still there; the refused one of 1441 did not replace it.
  EXPECT_EQ(c.Get("/api/user/crons").result().size(), 1440u);
  EXPECT_EQ(c.Post("/api/user/crons", "[]").success(), 0);
}

TEST(UserScripts, UploadListSendDelete) {
  Client c = NewClient();
  Answer a = c.Get("/api/user/scripts");
  ASSERT_EQ(a.success(), 0) << a.body;
  EXPECT_TRUE(a.result().is_null()) << a.body;  // no folder yet

  // The file name sent has a folder in front. Only its last part is kept, so the list below shows
  // "hello.js".
  a = c.Multipart("/api/user/scripts", {{"file", "console.log(1)\n", "dir/hello.js", "text/javascript"}});
  ASSERT_EQ(a.body, R"({"success":0})");
  a = c.Get("/api/user/scripts");
  EXPECT_EQ(a.result(), Json::array({"hello.js"}));

  // The query string is not part of the file name.
  a = c.Get("/api/user/scripts/hello.js?t=1700000000000");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "console.log(1)\n");
  // Uploaded as text/javascript but sent as plain text: the type given at upload does not decide
  // the type of the answer.
  EXPECT_EQ(a.content_type, "text/plain; charset=utf-8");

  EXPECT_EQ(c.Get("/api/user/scripts/missing.js").status, 404);
  // The percent forms decode to "..", in either letter case, and "a%00b" holds a zero byte, at
  // which a C path string would end as "a".
  for (const char* name : {"..", ".", "%2e%2e", "%2E%2e", "a%00b"}) {
    Answer refused = c.Get(std::string("/api/user/scripts/") + name);
    EXPECT_EQ(refused.status, 400) << name;
    // hello.js is still stored at this point, so its content could show up here if a name led to
    // it.
    EXPECT_EQ(refused.body.find("console"), std::string::npos);
  }

  EXPECT_EQ(c.Delete("/api/user/scripts/hello.js").success(), 0);
  EXPECT_TRUE(c.Get("/api/user/scripts").result().is_null());
  // Deleting a missing script is an error, unlike deleting a template id that does not exist.
  EXPECT_EQ(c.Delete("/api/user/scripts/hello.js").message(), "该文件不存在");
}

TEST(UserScripts, UploadWithoutFilePartIsRefused) {
  Client c = NewClient();
  // Neither part qualifies: the first has a file name but is not called "file", the second is
  // called "file" but its file name is empty.
  Answer a = c.Multipart("/api/user/scripts", {{"other", "x", "x.js", "text/plain"}, {"file", "no name", "", ""}});
  EXPECT_EQ(a.success(), -1);
  EXPECT_EQ(a.message(), api::kNoFilePart);
  // A JSON body has no parts at all. Its message is only required to be non-empty, since the
  // wording is not fixed here.
  a = c.Post("/api/user/scripts", R"({"file":"x"})");
  EXPECT_EQ(a.success(), -1);
  EXPECT_FALSE(a.message().empty());
  EXPECT_TRUE(c.Get("/api/user/scripts").result().is_null());
}

TEST(UserLogs, NewUserGetsAnEmptyFile) {
  Client c = NewClient();
  Answer a = c.Get("/api/user/logs?t=1");
  EXPECT_EQ(a.status, 200);
  // A log that was not written yet answers 200 with nothing in it, where a missing script answers
  // 404.
  EXPECT_EQ(a.body, "");
  EXPECT_NE(a.content_type.find("text/plain"), std::string::npos) << a.content_type;
  // Written straight to the user's log path, past the service; the next request has to read the
  // file as it is then.
  testing_util::WriteAll(config::FormatLogPath(c.id()), "line one\n");
  EXPECT_EQ(c.Get("/api/user/logs").body, "line one\n");
}

TEST(UserPush, StoresAndAnswersTheSettings) {
  Client c = NewClient();
  Answer a = c.Get("/api/user/push");
  ASSERT_EQ(a.success(), 0) << a.body;
  // A user who stored nothing still gets a settings object with defaults, not null.
  EXPECT_EQ(a.result()["ftqq"]["status"], false);
  // Starting from the full answer sends all other sections back unchanged, so the comparison below
  // covers them as well as ftqq.
  Json push = a.result();
  push["ftqq"] = {{"status", true}, {"key", "SCT123"}};
  EXPECT_EQ(c.PostJson("/api/user/push", push).success(), 0);
  EXPECT_EQ(c.Get("/api/user/push").result(), push);
  // A wrong type stores nothing.
  a = c.Post("/api/user/push", R"({"ftqq":{"status":"yes"}})");
  EXPECT_EQ(a.success(), -1);
  // The body named only ftqq and its status was a string, so neither a partial overwrite nor a
  // reset may show.
  EXPECT_EQ(c.Get("/api/user/push").result(), push);
}

TEST(UserRepos, AddListReadUpdateDelete) {
  Client c = NewClient();
  const std::string dir = MakeDir(ApiServer::Get().dir() + "/repos/" + std::to_string(c.id()) + "/one");
  // By name alone "index.js" sorts before "lib", so the order checked below can only come from
  // putting directories first.
  testing_util::WriteAll(dir + "/index.js", "1");
  MakeDir(dir + "/lib");

  Answer a = c.Get("/api/user/repos");
  ASSERT_EQ(a.success(), 0) << a.body;
  EXPECT_EQ(a.result(), Json::array());

  // "Clone" written with a capital letter adds instead of cloning.
  a = c.PostJson("/api/user/repos", {{"id", 77}, {"action", "Clone"}, {"name", "one"}, {"path", dir}});
  ASSERT_EQ(a.success(), 0) << a.body;
  int64_t id = a.result()["id"].get<int64_t>();
  EXPECT_NE(id, 77);
  EXPECT_EQ(a.result()["path"], dir);

  a = c.Get("/api/user/repo/" + std::to_string(id));
  ASSERT_EQ(a.success(), 0) << a.body;
  EXPECT_EQ(a.result()["repoInfo"]["id"], id);
  ASSERT_EQ(a.result()["files"].size(), 2u) << a.body;
  EXPECT_EQ(a.result()["files"][0]["name"], "lib");  // directories first
  EXPECT_EQ(a.result()["files"][1]["name"], "index.js");

  // PUT: only the body's id and value; no list stores "null", [] stores [].
  EXPECT_EQ(c.PutJson("/api/user/repo/0", {{"id", id}, {"value", {{{"name", "A"}, {"value", "1"}}}}}).success(), 0);
  EXPECT_EQ(c.Get("/api/user/repos").result()[0]["value"], (Json::array({{{"name", "A"}, {"value", "1"}}})));
  EXPECT_EQ(c.PutJson("/api/user/repo/0", {{"id", id}, {"value", Json::array()}}).success(), 0);
  EXPECT_EQ(c.Get("/api/user/repos").result()[0]["value"], Json::array());
  EXPECT_EQ(c.PutJson("/api/user/repo/0", {{"id", id}}).success(), 0);
  EXPECT_TRUE(c.Get("/api/user/repos").result()[0]["value"].is_null());
  // Id 0 changes nothing and still succeeds.
  EXPECT_EQ(c.PutJson("/api/user/repo/" + std::to_string(id), {{"id", 0}, {"value", Json::array()}}).success(), 0);
  // Here the path held the real id and the body 0. Had the path been used, the value would now be
  // [] instead of null.
  EXPECT_TRUE(c.Get("/api/user/repos").result()[0]["value"].is_null());

  // POST takes the id from the body, never from the path.
  a = c.PostJson("/api/user/repo/987654", {{"id", id}, {"action", "nope"}});
  // The complaint is about the action, so the row was found through the body's id although the
  // path names an unknown one.
  EXPECT_EQ(a.message(), "not found action");
  a = c.PostJson("/api/user/repo/" + std::to_string(id), {{"id", 987654}, {"action", "run"}});
  // The other way round: the path is right and the body's id is unknown, so the lookup fails and
  // nothing is run.
  EXPECT_EQ(a.message(), "record not found");

  EXPECT_EQ(c.Get("/api/user/repo/abc").success(), -1);
  EXPECT_EQ(c.Delete("/api/user/repo/abc").success(), -1);
  EXPECT_EQ(c.Get("/api/user/repos").result().size(), 1u);
  EXPECT_EQ(c.Delete("/api/user/repo/" + std::to_string(id)).success(), 0);
  EXPECT_EQ(c.Get("/api/user/repos").result(), Json::array());
  EXPECT_EQ(c.Get("/api/user/repo/" + std::to_string(id)).message(), "record not found");
}

TEST(UserRepos, CloneAnswersNullAndStoresNoRow) {
  Client c = NewClient();
  const std::string dir = MakeDir(ApiServer::Get().dir() + "/clone/" + std::to_string(c.id()));
  // For a clone, name is the source to copy from. This one does not exist, and the answer does not
  // report that.
  Answer a = c.PostJson("/api/user/repos", {{"action", "clone"}, {"name", dir + "/no-such-source"}, {"path", dir}});
  // A null result is written out here, where other calls leave the key away and answer
  // {"success":0}.
  ASSERT_EQ(a.body, R"({"success":0,"result":null})");
  EXPECT_EQ(c.Get("/api/user/repos").result(), Json::array());
  // An empty source, unlike one that does not exist, is refused in the answer itself.
  a = c.PostJson("/api/user/repos", {{"action", "clone"}, {"name", ""}, {"path", dir}});
  EXPECT_EQ(a.message(), "仓库链接不能为空");
}

}  // namespace
}  // namespace api_test
