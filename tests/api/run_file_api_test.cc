// Run, push, system, catalogue and the file endpoints through the real
// router.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>

#include "api/upload_form.h"
#include "api_server.h"
#include "config/settings.h"
#include "controller/repo_path.h"
#include "drivers/drivers.h"
#include "drivers/sites.h"

namespace api_test {
namespace {

// Sends requests as a client would and checks the answers and, for the file endpoints, what is on
// disk afterwards. Most tests log in a caller of their own with NewClient, while the catalogue is
// read without a login. The server behind ApiServer::Get is shared by the tests, so totals are
// compared as differences or lower bounds and files live in a directory named after the caller's
// id. LastDate and TempUploads observe side effects: whether a run was recorded and whether an
// upload left a temporary file.
std::string LastDate(Client& c) {
  Answer a = c.Get("/api/system/info");
  EXPECT_EQ(a.success(), 0) << a.body;
  // The fallback keeps a missing key apart from "", the value of a caller that has not run
  // anything.
  return a.result().value("lastDate", "<none>");
}

// Names of leftover upload files in the store directory.
std::vector<std::string> TempUploads() {
  std::vector<std::string> out;
  DIR* d = ::opendir(config::StoreDir().c_str());
  // A store directory that cannot be opened counts as having no leftovers.
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.rfind("upload-", 0) == 0) out.push_back(name);
  }
  ::closedir(d);
  return out;
}

TEST(Run, UnknownActionStillRecordsTheLastRun) {
  Client c = NewClient();
  EXPECT_EQ(LastDate(c), "");
  Answer a = c.PostJson("/api/run", {{"action", "nothing"}});
  EXPECT_EQ(a.body, R"({"success":-1,"message":"not found action"})");
  // Month and day may have one digit, the time parts have two: "2024-3-7 08:05:09" matches.
  EXPECT_TRUE(std::regex_match(LastDate(c), std::regex(R"(\d{4}-\d{1,2}-\d{1,2} \d\d:\d\d:\d\d)"))) << LastDate(c);
}

TEST(Run, UndecodableBodyChangesNothing) {
  Client c = NewClient();
  // An empty body, a cut-off object, a number where the action text belongs and a string where the
  // id number belongs.
  for (const char* body : {"", "{", R"({"action":1})", R"({"id":"7"})"}) {
    Answer a = c.Post("/api/run", body);
    EXPECT_EQ(a.success(), -1) << body;
    EXPECT_FALSE(a.message().empty()) << body;
  }
  EXPECT_EQ(c.Post("/api/run", "").message(), "unexpected end of JSON input");
  // Still empty after five failed posts, so the body has to be decoded before the run is recorded.
  // An unknown action, by contrast, decodes well and does leave a date.
  EXPECT_EQ(LastDate(c), "");
}

TEST(Run, DispatchesOnTheAction) {
  Client c = NewClient();
  // The message differs from "not found action", which shows that the action was recognised and
  // that the script's index is what is missing.
  EXPECT_EQ(c.PostJson("/api/run", {{"action", "script"}}).message(), "not found index");
  // Another user's or a missing template / custom request is not found.
  EXPECT_EQ(c.PostJson("/api/run", {{"action", "template"}, {"id", 987654}}).message(), "record not found");
  EXPECT_EQ(c.PostJson("/api/run", {{"action", "custom"}, {"id", 987654}}).message(), "record not found");
  // The comparison is exact.
  EXPECT_EQ(c.PostJson("/api/run", {{"action", "Template"}, {"id", 1}}).message(), "not found action");
}

TEST(System, SummaryHasEveryKey) {
  Client c = NewClient();
  // A second user besides the client's own, so that the user count below is at least 2 even when
  // this test runs alone.
  ApiServer::Get().NewCaller();
  Answer a = c.Get("/api/system/info");
  ASSERT_EQ(a.success(), 0) << a.body;
  const Json& r = a.result();
  ASSERT_TRUE(r.is_object());
  std::vector<std::string> keys;
  for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
  // The reply keeps the model's key order.
  size_t pos = 0;
  // Searched in the raw body, because the order in question is that of the written text. Each key
  // must start after the one before it; the first one passes against 0 because the body opens with
  // a brace.
  for (const char* key : {"systemTime", "version", "userCount", "lastDate", "cronCount"}) {
    size_t at = a.body.find(std::string("\"") + key + "\"");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, pos) << key;
    pos = at;
  }
  EXPECT_EQ(r["version"], "3.1.2");
  // A lower bound, since users made by other tests are counted too.
  EXPECT_GE(r["userCount"].get<int64_t>(), 2);
  EXPECT_EQ(r["lastDate"], "");
  EXPECT_TRUE(r["cronCount"].is_number_integer());
  // Stricter than a digit count: month and day must not start with 0, so "2024-3-7 08:05:09"
  // passes and "2024-03-07 08:05:09" fails.
  EXPECT_TRUE(std::regex_match(r["systemTime"].get<std::string>(),
                               std::regex(R"(\d{4}-[1-9]\d?-[1-9]\d? \d\d:\d\d:\d\d)")))
      << r["systemTime"];
}

TEST(System, CronCountFollowsTheSchedules) {
  Client c = NewClient();
  // The count spans the schedules of more than this caller, so the test compares with a starting
  // value instead of a fixed number.
  int before = c.Get("/api/system/info").result()["cronCount"].get<int>();
  ASSERT_EQ(c.PostJson("/api/user/crons", Json::array({{{"hours", 3}, {"minute", 4}, {"type", 1}},
                                                        {{"hours", 5}, {"minute", 6}, {"type", 2}}}))
                .success(),
            0);
  EXPECT_EQ(c.Get("/api/system/info").result()["cronCount"].get<int>(), before + 2);
  // The posted list replaces the caller's schedules, so an empty one clears both. This also puts
  // the shared count back for other tests.
  ASSERT_EQ(c.Post("/api/user/crons", "[]").success(), 0);
  EXPECT_EQ(c.Get("/api/system/info").result()["cronCount"].get<int>(), before);
}

TEST(Catalogue, EveryTypeWithoutLogin) {
  // Each site gets its own port, so the URLs below show which site an entry took its base from.
  // "hao4k" and "hao4ksj" share port 7, "tieba" and "tieba_webauto" share port 6.
  config::SetBaseUrl(drivers::SiteOf("hostloc")->address, "http://127.0.0.1:9");
  config::SetBaseUrl(drivers::SiteOf("mydigit")->address, "http://127.0.0.1:8");
  config::SetBaseUrl(drivers::SiteOf("hao4k")->address, "http://127.0.0.1:7");
  config::SetBaseUrl(drivers::SiteOf("tieba")->address, "http://127.0.0.1:6");
  Client anonymous;
  Answer a = anonymous.Get("/api/available-template");
  ASSERT_EQ(a.success(), 0) << a.body;
  const Json& r = a.result();
  ASSERT_EQ(r.size(), drivers::Catalogue().size());

  // A std::set<std::string> iterates in byte order, so it serves both as the expected key set and
  // as the expected order of the body.
  std::set<std::string> driver_keys;
  for (const auto& entry : drivers::Catalogue()) driver_keys.insert(entry.key);
  std::set<std::string> keys;
  std::string previous;
  for (auto it = r.begin(); it != r.end(); ++it) keys.insert(it.key());
  EXPECT_EQ(keys, driver_keys);
  // Written in byte order.
  size_t pos = 0;
  for (const std::string& key : driver_keys) {
    // The trailing ":{" ties the match to a key that opens an entry; the same text as a value or
    // as an inner key with a string value is not found.
    size_t at = a.body.find("\"" + key + "\":{");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, pos) << key;
    pos = at;
    EXPECT_EQ(r[key]["msg"], "") << key;
    EXPECT_FALSE(r[key]["name"].get<std::string>().empty()) << key;
  }
  // Compares the entire object, so an extra field in an entry would fail here.
  EXPECT_EQ(r["tieba"], (Json{{"name", "百度贴吧（wrap）"}, {"msg", ""}, {"url", "http://127.0.0.1:6"}}));
  EXPECT_EQ(r["tieba_webauto"]["url"], "http://127.0.0.1:6");
  EXPECT_EQ(r["hostloc"]["url"], "http://127.0.0.1:9/forum.php");
  EXPECT_EQ(r["mydigit"]["url"], "http://127.0.0.1:8/plugin.php?id=k_misign:sign");
  EXPECT_EQ(r["hao4k"]["url"], "http://127.0.0.1:7");
  EXPECT_EQ(r["hao4ksj"]["url"], "http://127.0.0.1:7");
  EXPECT_EQ(r["hao4ksj"]["name"], "4K世界");
  EXPECT_EQ(r["bilibili"]["name"], "哔哩哔哩 (゜-゜)つロ 干杯~");
}

TEST(Push, TestMessageWithNothingEnabled) {
  Client c = NewClient();
  // With no channel enabled there is nothing that can fail to deliver, and the reply is a success
  // without a result.
  EXPECT_EQ(c.PostJson("/api/push", {{"content", "hello"}}).body, R"({"success":0})");
  EXPECT_EQ(c.Post("/api/push", "").message(), "unexpected end of JSON input");
}

// A caller with one repository holding a.txt and sub/b.txt.
class FileApi : public ::testing::Test {
 protected:
  // The directory carries the caller's id, so tests do not meet each other's files. AddRepo is
  // needed because the file endpoints accept paths only inside repositories registered for the
  // caller.
  void SetUp() override {
    base_ = ApiServer::Get().dir() + "/files/" + std::to_string(c_.id());
    repo_ = MakeDir(base_ + "/repo");
    MakeDir(repo_ + "/sub");
    MakeDir(base_ + "/out");
    testing_util::WriteAll(repo_ + "/a.txt", "alpha");
    testing_util::WriteAll(repo_ + "/sub/b.txt", "beta");
    testing_util::WriteAll(base_ + "/out/secret.txt", "secret");
    ASSERT_EQ(::symlink((base_ + "/out").c_str(), (repo_ + "/link-out").c_str()), 0);
    AddRepo(c_, "repo", repo_);
  }

  // Initialised when the fixture is constructed, before SetUp runs, which is why SetUp can already
  // use its id.
  Client c_ = NewClient();
  std::string base_;
  std::string repo_;
};

TEST_F(FileApi, ListInsideARepository) {
  Answer a = c_.PostJson("/api/file/list", {{"path", repo_}});
  ASSERT_EQ(a.success(), 0) << a.body;
  std::vector<std::string> names;
  for (const Json& f : a.result()["files"]) names.push_back(f["name"]);
  // Compared as a set, because the order among directories and links is not part of the rule.
  // link-out is listed by name even though a path through it is refused.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), (std::set<std::string>{"link-out", "sub", "a.txt"}))
      << a.body;
  // Directories first.
  EXPECT_LT(std::find(names.begin(), names.end(), "sub"), std::find(names.begin(), names.end(), "a.txt"));
  EXPECT_EQ(a.result().size(), 1u);

  MakeDir(repo_ + "/empty");
  a = c_.PostJson("/api/file/list", {{"path", repo_ + "/empty"}});
  // An empty directory yields null and not an empty array; clients have to accept both forms.
  EXPECT_EQ(a.body, R"({"success":0,"result":{"files":null}})");

  // The missing path lies inside the repository, so it passes the repository rule and fails later
  // with the system's own error.
  a = c_.PostJson("/api/file/list", {{"path", repo_ + "/nope"}});
  EXPECT_EQ(a.success(), -1);
  EXPECT_NE(a.message().find("no such file or directory"), std::string::npos) << a.message();
}

TEST_F(FileApi, EmptyPaths) {
  // "./" and "/" count as empty, and this is decided before the repository rule: otherwise "/"
  // would be answered with controller::kOutsideRepos.
  for (const char* path : {"", "./", "/"}) {
    EXPECT_EQ(c_.PostJson("/api/file/list", {{"path", path}}).body,
              R"({"success":-1,"message":"path is empty"})") << path;
    EXPECT_EQ(c_.PostJson("/api/file/open", {{"path", path}}).body,
              R"({"success":-1,"message":"path is empty"})") << path;
  }
  EXPECT_EQ(c_.Post("/api/file/list", "").message(), "unexpected end of JSON input");
}

TEST_F(FileApi, OpenSendsTheFile) {
  Answer a = c_.PostJson("/api/file/open", {{"path", repo_ + "/sub/../a.txt"}});
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "alpha");
  // A substring search, so a charset after the type is allowed.
  EXPECT_NE(a.content_type.find("text/plain"), std::string::npos);
  // A missing file inside the repository is a plain 404, whereas a refused path is status 200 with
  // a JSON error.
  EXPECT_EQ(c_.PostJson("/api/file/open", {{"path", repo_ + "/missing.txt"}}).status, 404);
}

TEST_F(FileApi, PathsLeadingOutAreRefused) {
  // repo_ + "2" continues the repository's name without a "/", so a simple prefix comparison would
  // let it through. base_ is the repository's parent.
  const std::string outside[] = {
      base_ + "/out/secret.txt",         repo_ + "/../out/secret.txt", repo_ + "/link-out/secret.txt",
      repo_ + "/link-out",               repo_ + "/sub/../../out",     "/etc/passwd",
      "/etc",                            base_,                        repo_ + "2",
      "../../../../../../../etc/passwd",
  };
  for (const std::string& path : outside) {
    for (const char* endpoint : {"/api/file/open", "/api/file/list"}) {
      Answer a = c_.PostJson(endpoint, {{"path", path}});
      EXPECT_EQ(a.status, 200) << endpoint << " " << path;
      // The full body is compared, so nothing about the target can be added to the refusal, and a
      // file and a directory are refused in the same words.
      EXPECT_EQ(a.body, std::string(R"({"success":-1,"message":")") + controller::kOutsideRepos + "\"}")
          << endpoint << " " << path;
    }
  }
  // Percent escapes are not decoded: the name is taken literally.
  Answer a = c_.PostJson("/api/file/open", {{"path", repo_ + "/%2e%2e/out/secret.txt"}});
  // "%2e%2e" is thus a name inside the repository: the path passes the rule and ends as a file
  // that does not exist, not as a refusal.
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.body.find("secret"), std::string::npos);
}

TEST_F(FileApi, UploadReplacesTheDestination) {
  // The destination names the target file itself, and the client's file name "whatever.bin" plays
  // no part in it.
  Answer a = c_.Multipart("/api/file/upload", {{"destination", repo_ + "/a.txt", "", ""},
                                               {"file", "new", "whatever.bin", "application/octet-stream"}});
  ASSERT_EQ(a.body, R"({"success":0})");
  EXPECT_EQ(testing_util::ReadAll(repo_ + "/a.txt"), "new");

  // The file part may come first; a new file is created with 0666 less the mask.
  a = c_.Multipart("/api/file/upload", {{"file", "fresh", "x", ""}, {"destination", repo_ + "/sub/new.txt", "", ""}});
  ASSERT_EQ(a.body, R"({"success":0})");
  EXPECT_EQ(testing_util::ReadAll(repo_ + "/sub/new.txt"), "fresh");
  struct stat st;
  ASSERT_EQ(::stat((repo_ + "/sub/new.txt").c_str(), &st), 0);
  // umask can be read only by setting it, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022, for example, 0666 becomes 0644. A temporary file's narrower mode must not
  // survive on the destination.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

  // Parents are not created.
  a = c_.Multipart("/api/file/upload", {{"destination", repo_ + "/none/x.txt", "", ""}, {"file", "x", "x", ""}});
  EXPECT_EQ(a.success(), -1);
  EXPECT_NE(a.message().find("no such file or directory"), std::string::npos) << a.message();
  // Covers the two successful uploads as well as the failed one.
  EXPECT_TRUE(TempUploads().empty());
}

TEST_F(FileApi, LargeUploadArrivesWhole) {
  // 25165841 bytes. The odd 17 at the end leaves a partial last block, so losing the tail would
  // show.
  std::string content(24 * 1024 * 1024 + 17, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two block sizes; a
  // dropped or swapped block therefore changes the content.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) % 251);
  Answer a = c_.Multipart("/api/file/upload", {{"destination", repo_ + "/big.bin", "", ""},
                                               {"file", content, "big.bin", "application/octet-stream"}});
  ASSERT_EQ(a.body, R"({"success":0})");
  // A plain comparison instead of EXPECT_EQ, which would print both 24 MiB strings on failure.
  EXPECT_TRUE(testing_util::ReadAll(repo_ + "/big.bin") == content);
  EXPECT_TRUE(TempUploads().empty());
}

TEST_F(FileApi, UploadRefusals) {
  struct Case {
    httplib::MultipartFormDataItems items;
    std::string message;
  };
  // The rows follow the order of the checks: file part, presence of the destination, its
  // emptiness, then the repository rule. In the second row "file" has no file name, so it counts
  // as a text field, and its absence as a file is reported before the empty destination.
  const Case cases[] = {
      // The file part is looked at first.
      {{{"destination", repo_ + "/a.txt", "", ""}}, api::kNoFilePart},
      {{{"destination", "", "", ""}, {"file", "text field", "", ""}}, api::kNoFilePart},
      {{{"file", "x", "x", ""}}, "not found destination"},
      {{{"file", "x", "x", ""}, {"destination", "", "", ""}}, "destination is error"},
      {{{"file", "x", "x", ""}, {"destination", "/", "", ""}}, "destination is error"},
      {{{"file", "x", "x", ""}, {"destination", "./", "", ""}}, "destination is error"},
      {{{"file", "x", "x", ""}, {"destination", base_ + "/out/secret.txt", "", ""}}, controller::kOutsideRepos},
      {{{"file", "x", "x", ""}, {"destination", repo_ + "/../out/new.txt", "", ""}}, controller::kOutsideRepos},
      {{{"file", "x", "x", ""}, {"destination", repo_ + "/link-out/secret.txt", "", ""}}, controller::kOutsideRepos},
      {{{"file", "x", "x", ""}, {"destination", repo_ + "/link-out/new.txt", "", ""}}, controller::kOutsideRepos},
      {{{"file", "x", "x", ""}, {"destination", "/tmp/vennick-upload-test", "", ""}}, controller::kOutsideRepos},
  };
  for (const Case& c : cases) {
    Answer a = c_.Multipart("/api/file/upload", c.items);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.success(), -1) << a.body;
    EXPECT_EQ(a.message(), c.message) << a.body;
  }
  // A JSON body in place of a multipart form must give an error with a message too.
  Answer a = c_.Post("/api/file/upload", R"({"destination":"x"})");
  EXPECT_EQ(a.success(), -1);
  EXPECT_FALSE(a.message().empty());

  // Messages alone do not prove that nothing was written, so the disk is checked after the whole
  // batch. a.txt was named as destination in the first row and must keep its content.
  EXPECT_EQ(testing_util::ReadAll(base_ + "/out/secret.txt"), "secret");
  EXPECT_FALSE(base::Exists(base_ + "/out/new.txt"));
  EXPECT_FALSE(base::Exists("/tmp/vennick-upload-test"));
  EXPECT_EQ(testing_util::ReadAll(repo_ + "/a.txt"), "alpha");
  EXPECT_TRUE(TempUploads().empty());
}

}  // namespace
}  // namespace api_test
