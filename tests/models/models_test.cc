// The wire texts of the models, to the letter (key order, left-out and null
// fields), and reading them back through the same key lists.
#include <gtest/gtest.h>

#include "models/models.h"

namespace {

using base::json::Dump;
using namespace models;

// Compares whole texts, so a key that is renamed or moved fails the test. Keys such as "levle" are
// part of the wire format and have to stay as spelled.
TEST(Models, WrittenTexts) {
  ApiUserCustom custom{2, "a", "http://x", "GET", std::nullopt, "b"};
  ApiUserCustom custom_headers = custom;
  custom_headers.header = std::vector<Header>{{"k", "v"}};
  // The second value has two empty strings and comes out as {}: both keys are left out when empty.
  Repo repo{4, "act", "nm", "pa", std::vector<RepoValue>{{"x", "y"}, {"", ""}}};
  Push push;
  push.telegram = {true, -5, "t"};
  // Absent and empty are told apart by type. A header without a value is written as null, and so
  // are a repo's missing values and a UserRepo's files given as {}. File drops its empty third
  // field, while Push writes channels that were never set with false and "".
  struct Case {
    Ordered json;
    const char* want;
  } cases[] = {
      {ToJson(ApiUser{3, "n", 9}), R"({"id":3,"name":"n","levle":9})"},
      {ToJson(ApiUserTemplate{1, "t", "u", "v"}), R"({"id":1,"type":"t","useName":"u","useValue":"v"})"},
      {ToJson(custom), R"({"id":2,"name":"a","url":"http://x","method":"GET","header":null,"body":"b"})"},
      {ToJson(custom_headers),
       R"({"id":2,"name":"a","url":"http://x","method":"GET","header":[{"key":"k","value":"v"}],"body":"b"})"},
      {ToJson(ApiUserCrons{1, 2, 3}), R"({"hours":1,"minute":2,"type":3})"},
      {ToJson(push),
       R"({"workWechat":{"status":false,"accessToken":"","chatId":""},)"
       R"("dingtalk":{"status":false,"accessToken":"","secret":""},)"
       R"("telegram":{"status":true,"chatId":-5,"token":"t"},"ftqq":{"status":false,"key":""}})"},
      {ToJson(repo), R"({"id":4,"action":"act","name":"nm","path":"pa","value":[{"name":"x","value":"y"},{}]})"},
      {ToJson(File{"f", "/p", "", true}), R"({"name":"f","path":"/p","isDir":true})"},
      {ToJson(UserRepo{Repo{1, "", "", "", std::nullopt}, {}}),
       R"({"repoInfo":{"id":1,"action":"","name":"","path":"","value":null},"files":null})"},
      {ToJson(ApiLogin{"tok", ApiUser{1, "a", 2}}), R"({"token":"tok","user":{"id":1,"name":"a","levle":2}})"},
      {ToJson(SystemInfo{"t", "v", 3, "d", 4}),
       R"({"systemTime":"t","version":"v","userCount":3,"lastDate":"d","cronCount":4})"},
      {ToJson(ApiAvailableTemplate{"n", "m", "u"}), R"({"name":"n","msg":"m","url":"u"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(c.json), c.want);
}

// The shapes of the added routes: left-out and null fields, counts as one
// object in their order, nested channel settings with their defaults.
TEST(Models, AddedRoutesTexts) {
  models::Run run{5, "cron", "all", "s", 1, "e", 3, 2, {{"ok", 1}, {"failed", 0}}, {{"template", 4, "n", "ok", "l", ""}}, {}};
  // The two runs differ by a log and one task's attempts. Empty, both keys are missing from the
  // text; filled, they follow the other keys of their object.
  models::Run with_log = run;
  with_log.log = "L";
  with_log.tasks[0].attempts = "a";
  // Writing does no range check: hour 25 appears as given. Its missing firing shows as "" and 0 in
  // the entry and as null for the whole.
  NextFirings none{{{25, 0, 1, "", 0}}, std::nullopt, "w"};
  // The webhook body is the one text in ExtraPush with a default that is not empty, and its quotes
  // must come out escaped. An empty "fix" in a check is kept, unlike the empty log of a run.
  struct Case {
    Ordered json;
    const char* want;
  } cases[] = {
      {ToJson(run),
       R"({"id":5,"trigger":"cron","kind":"all","startTime":"s","startUnix":1,"endTime":"e","endUnix":3,"seconds":2,)"
       R"("counts":{"ok":1,"failed":0},"tasks":[{"kind":"template","id":4,"name":"n","outcome":"ok","line":"l"}]})"},
      {ToJson(with_log),
       R"({"id":5,"trigger":"cron","kind":"all","startTime":"s","startUnix":1,"endTime":"e","endUnix":3,"seconds":2,)"
       R"("counts":{"ok":1,"failed":0},)"
       R"("tasks":[{"kind":"template","id":4,"name":"n","outcome":"ok","line":"l","attempts":"a"}],"log":"L"})"},
      {ToJson(none),
       R"({"entries":[{"hours":25,"minute":0,"type":1,"next":"","nextUnix":0}],"next":null,"clockWarning":"w"})"},
      {ToJson(ExtraPush{}),
       R"({"wecom":false,"telegram":false,"ntfy":{"status":false,"topic":"","server":"","token":""},)"
       R"("bark":{"status":false,"key":"","server":""},)"
       R"("webhook":{"status":false,"url":"","body":"{\"title\":\"{{title}}\",\"content\":\"{{content}}\"}"}})"},
      {ToJson(DeviceReport{{{"k", "n", "ok", "d", "", "t"}}, {{1, "r", "/p"}}, "deb", {"a", "b"}}),
       R"({"checks":[{"key":"k","name":"n","level":"ok","detail":"d","fix":"","fixText":"t"}],)"
       R"("missingRepos":[{"id":1,"name":"r","path":"/p"}],"installation":"deb","resetCommands":["a","b"]})"},
      {ToJson(Delivery{"bark", "t", 9, true, 200, "200", "m", "summary", 12}),
       R"({"channel":"bark","time":"t","unix":9,"ok":true,"status":200,"code":"200","message":"m",)"
       R"("kind":"summary","runId":12})"},
  };
  for (const Case& c : cases) EXPECT_EQ(Dump(c.json), c.want);
}

// What a model writes, it reads back to the same text.
template <typename T>
void ExpectRoundTrip(const T& model) {
  // Comparing texts spares the models an equality operator. A key that the reader misses leaves
  // its default in the copy, which alters the second text, provided the model held something other
  // than the default.
  std::string text = Dump(ToJson(model));
  T back{};
  ASSERT_TRUE(FromText(text, back)) << text;
  EXPECT_EQ(Dump(ToJson(back)), text);
}

TEST(Models, ReadBackWhatIsWritten) {
  ExpectRoundTrip(ApiUserTemplate{7, "v2ex", "name", "cookie"});
  ExpectRoundTrip(ApiUserCustom{2, "a", "u", "POST", std::vector<Header>{{"k", "v"}, {"", ""}}, "b"});
  ExpectRoundTrip(ApiUserCrons{23, 59, 1});
  // Each channel gets its own values, so settings read into the wrong channel would show.
  Push push;
  push.work_wechat = {true, "a", "b"};
  push.dingtalk = {true, "c", "d"};
  push.telegram = {true, 42, "t"};
  push.ftqq = {true, "k"};
  ExpectRoundTrip(push);
  ExpectRoundTrip(Repo{4, "act", "nm", "pa", std::vector<RepoValue>{{"x", "y"}}});
}

// The push test's settings: a key left out or null is absent (the stored
// settings apply), a key present is read whole, and its type errors count.
TEST(Models, PushTestSettingsAreAbsentOrRead) {
  // One text covers both ways of being absent: push is null and channels is not there.
  PushTest absent;
  ASSERT_TRUE(FromText(R"({"content":"c","push":null})", absent));
  EXPECT_EQ(absent.content, "c");
  EXPECT_FALSE(absent.push.has_value());
  EXPECT_FALSE(absent.channels.has_value());
  // Giving one channel is enough to make push present. The channels not named then have their
  // defaults, here dingtalk with status false, and are not marked absent one by one.
  PushTest given;
  ASSERT_TRUE(FromText(R"({"push":{"ftqq":{"status":true,"key":"k"}},"channels":{"ntfy":{"server":"http://h"}}})", given));
  ASSERT_TRUE(given.push && given.channels);
  EXPECT_EQ(given.push->ftqq.key, "k");
  EXPECT_FALSE(given.push->dingtalk.status);
  EXPECT_EQ(given.channels->ntfy.server, "http://h");
  // The string "on" stands where a boolean belongs, two levels down, and the error still has to
  // reach the caller.
  PushTest wrong;
  EXPECT_FALSE(FromText(R"({"channels":{"bark":{"status":"on"}}})", wrong));
}

// The third argument "m" is the name in front of the field in the message, hence "m.method". The
// wrong number leaves method empty, and the fields with right types keep what was read. "KEY"
// fills key, so names match without regard to case.
TEST(Models, ReadingKeepsTheFirstTypeErrorAndFillsTheRest) {
  ApiUserCustom custom;
  auto s = FromText(R"({"id":1,"header":[{"KEY":"a","value":"v"}],"body":"b","method":3})", custom, "m");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "json: cannot unmarshal number 3 into field m.method of type string");
  EXPECT_EQ(Dump(ToJson(custom)),
            R"({"id":1,"name":"","url":"","method":"","header":[{"key":"a","value":"v"}],"body":"b"})");
}

}  // namespace
