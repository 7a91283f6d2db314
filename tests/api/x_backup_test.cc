// Backup and restore through the real router: a round trip gives back every
// answer of the user API, the password and the schedules; a bad archive or
// a caller who is not an administrator changes nothing.
#include <gtest/gtest.h>

#include "api_server.h"
#include "archive/targz.h"
#include "testing/testing.h"

namespace api_test {
namespace {

Client NewAdmin() {
  Caller caller = ApiServer::Get().NewCaller();
  EXPECT_TRUE(store::Update<store::User>({store::Eq("id", caller.id)}, {{"level", int64_t{9}}}).ok());
  return Client(caller);
}

// Every answer of the user API for c, one per line.
std::string UserAnswers(Client& c, int64_t repo_id) {
  std::string out;
  for (std::string path : {"/api/user/info", "/api/user/template", "/api/user/custom", "/api/user/crons",
                           "/api/user/scripts", "/api/user/scripts/a.js", "/api/user/scripts/b.js",
                           "/api/user/push", "/api/user/repos"}) {
    out += path + " " + c.Get(path).body + "\n";
  }
  out += "repo " + c.Get("/api/user/repo/" + std::to_string(repo_id)).body + "\n";
  return out;
}

int CronCount(Client& c) { return c.Get("/api/system/info").result().value("cronCount", -1); }

Answer Restore(Client& c, const std::string& bytes) {
  return c.Multipart("/api/x/restore", {{"file", bytes, "backup.tar.gz", "application/gzip"}});
}

TEST(Backup, RoundTripGivesBackEverything) {
  Client c = NewAdmin();
  for (const char* type : {"v2ex", "acfun", "hostloc", "smzdm"}) {
    ASSERT_EQ(c.PostJson("/api/user/template", {{"type", type}, {"useName", type}, {"useValue", "cookie"}}).success(), 0);
  }
  ASSERT_EQ(c.PostJson("/api/user/custom", {{"name", "ping"}, {"url", "http://127.0.0.1:1/"}, {"method", "GET"}, {"body", ""}})
                .success(),
            0);
  ASSERT_EQ(c.Multipart("/api/user/scripts", {{"file", "console.log('a')\n", "a.js", ""}}).success(), 0);
  ASSERT_EQ(c.Multipart("/api/user/scripts", {{"file", "console.log('b')\n", "b.js", ""}}).success(), 0);
  int64_t repo = AddRepo(c, "repo", MakeDir(ApiServer::Get().dir() + "/backup-repo-" + std::to_string(c.id())));
  ASSERT_EQ(c.PutJson("/api/user/repo/0", {{"id", repo}, {"value", {{{"name", "K"}, {"value", "v"}}}}}).success(), 0);
  ASSERT_EQ(c.Post("/api/user/crons", R"([{"hours":1,"minute":2,"type":1},{"hours":3,"minute":4,"type":0}])").success(), 0);
  Json push = c.Get("/api/user/push").result();
  push["ftqq"] = {{"status", true}, {"key", "k"}};
  ASSERT_EQ(c.PostJson("/api/user/push", push).success(), 0);

  const std::string before = UserAnswers(c, repo);
  const int crons = CronCount(c);
  Answer backup = c.Get("/api/x/backup");
  ASSERT_EQ(backup.status, 200);
  ASSERT_EQ(backup.content_type, "application/gzip");
  ASSERT_GT(backup.body.size(), 100u);

  // Wiped through the API, and a user who did not exist at backup time.
  // (The lists are kept in variables: a range over a member of the temporary
  // answer would outlive it.)
  const Json templates = c.Get("/api/user/template").result();
  for (const Json& t : templates) c.Delete("/api/user/template/" + std::to_string(t["id"].get<int64_t>()));
  const Json customs = c.Get("/api/user/custom").result();
  for (const Json& t : customs) c.Delete("/api/user/custom/" + std::to_string(t["id"].get<int64_t>()));
  c.Delete("/api/user/scripts/a.js");
  c.Delete("/api/user/scripts/b.js");
  c.Delete("/api/user/repo/" + std::to_string(repo));
  c.Post("/api/user/crons", "[]");
  Caller later = ApiServer::Get().NewCaller();
  ASSERT_NE(UserAnswers(c, repo), before);
  ASSERT_NE(CronCount(c), crons);

  Answer restored = Restore(c, backup.body);
  ASSERT_EQ(restored.body, R"({"success":0})");
  EXPECT_EQ(UserAnswers(c, repo), before);
  EXPECT_EQ(CronCount(c), crons);
  EXPECT_EQ(Client().PostJson("/api/action/login", {{"login", c.caller().name}, {"password", "secret"}}).success(), 0);
  EXPECT_FALSE(store::First<store::User>({store::Eq("id", later.id)}).ok());
}

TEST(Backup, BadArchivesAndOtherCallersChangeNothing) {
  Client admin = NewAdmin();
  Answer backup = admin.Get("/api/x/backup");
  ASSERT_EQ(backup.status, 200);
  testing_util::TempDir tmp;
  auto tar_of = [&](const std::vector<archive::Entry>& entries) {
    std::string path = tmp.path() + "/a.tar.gz";
    EXPECT_TRUE(archive::WriteTarGz(path, entries).ok());
    return base::ReadFile(path).value();
  };
  const std::string manifest = R"({"app":"vennick","format":1})";
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"truncated", backup.body.substr(0, backup.body.size() / 2), "archive truncated"},
      {"not gzip", "plain text", "not a gzip archive"},
      {"foreign", tar_of({{"README", "hello", 0644}}), "not a vennick backup: manifest.json missing"},
      {"other app", tar_of({{"manifest.json", R"({"app":"other","format":1})", 0644}}),
       "not a vennick backup: manifest.json is not this service's"},
      {"no database", tar_of({{"manifest.json", manifest, 0644}}), "not a vennick backup: db.db missing"},
      {"garbage database", tar_of({{"manifest.json", manifest, 0644}, {"db.db", std::string(8192, 'x'), 0644}}),
       "not a vennick backup: integrity check failed: file is not a database"},
  };
  Client plain = NewClient();
  const std::string snapshot = StoreSnapshot();
  for (const Case& tc : cases) {
    Answer a = Restore(admin, tc.bytes);
    EXPECT_EQ(a.success(), -1) << tc.name << a.body;
    EXPECT_EQ(a.message(), tc.message) << tc.name;
    EXPECT_EQ(StoreSnapshot(), snapshot) << tc.name;
  }
  EXPECT_EQ(plain.Get("/api/x/backup").message(), "仅管理员可备份或恢复");
  EXPECT_EQ(Restore(plain, backup.body).message(), "仅管理员可备份或恢复");
  EXPECT_EQ(StoreSnapshot(), snapshot);
}

}  // namespace
}  // namespace api_test
