// Backup and restore through the real router: a round trip gives back every
// answer of the user API, the password and the schedules, but no login; a
// bad archive, a database with more than the service's own tables, or a
// caller who is not an administrator changes nothing; another site cannot
// start a backup or the device check.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "api_server.h"
#include "archive/targz.h"
#include "controller/login/token.h"
#include "testing/testing.h"

namespace api_test {
namespace {

// Takes backups over HTTP, changes or damages them outside the service, restores them and compares
// answers and store snapshots from before and after. Entries, TarOf and WithDatabase unpack an
// archive, run SQL on its db.db and pack it again, while UserAnswers and CronCount record what a
// user sees. NewAdmin raises a new caller to level 9, which the backup routes accept. A successful
// restore ends all logins and changes the session key, so Relogin must follow before that user
// sends another request that should succeed, and before later tests use tokens made with
// kSessionKey.
Client NewAdmin() {
  Caller caller = ApiServer::Get().NewCaller();
  EXPECT_TRUE(
      store::Update<store::User>({store::Eq(&store::User::id, caller.id)}, {{&store::User::level, int64_t{9}}}).ok());
  return Client(caller);
}

// Every answer of the user API for c, one per line.
std::string UserAnswers(Client& c, int64_t repo_id) {
  std::string out;
  // The two script names are fixed, so a test that compares these answers uploads a.js and b.js. A
  // missing file's answer goes into the text too, which makes a deletion visible.
  for (std::string path : {"/api/user/info", "/api/user/template", "/api/user/custom", "/api/user/crons",
                           "/api/user/scripts", "/api/user/scripts/a.js", "/api/user/scripts/b.js",
                           "/api/user/push", "/api/user/repos"}) {
    out += path + " " + c.Get(path).body + "\n";
  }
  // This answer also lists the repository's folder, so its files must stay the same between two
  // calls that are compared.
  out += "repo " + c.Get("/api/user/repo/" + std::to_string(repo_id)).body + "\n";
  return out;
}

// A missing count gives -1, which cannot be mistaken for having no schedules.
int CronCount(Client& c) { return c.Get("/api/system/info").result().value("cronCount", -1); }

Answer Restore(Client& c, const std::string& bytes) {
  return c.Multipart("/api/x/restore", {{"file", bytes, "backup.tar.gz", "application/gzip"}});
}

// A restore draws a new session key and new login generations: the test
// server's key comes back, and the client gets a token for its new row.
Client Relogin(const Client& c) {
  // The key must be back before the token is used, because the token minted below is made with
  // kSessionKey and is checked against the current key.
  controller::SetSessionKey(kSessionKey);
  auto row = store::First<store::User>({store::Eq(&store::User::id, c.id())});
  EXPECT_TRUE(row.ok());
  Caller caller = c.caller();
  // The login generation is read from the restored row, as the one in the old token no longer
  // matches. Without a row the old token stays and the expectation above has already reported it.
  if (row) caller.token = ApiServer::Mint(c.id(), row->token, controller::kTokenLifetime, kSessionKey);
  return Client(caller);
}

// Runs statements on a database file.
void ExecOn(const std::string& path, const std::string& sql) {
  sqlite3* h = nullptr;
  // A failed ASSERT leaves only this function; the test that called it goes on.
  ASSERT_EQ(sqlite3_open(path.c_str(), &h), SQLITE_OK);
  char* error = nullptr;
  // sqlite3_exec runs all statements in the string, separated by semicolons, and stops at the
  // first that fails.
  EXPECT_EQ(sqlite3_exec(h, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "") << sql;
  // SQLite allocated the message, so SQLite has to free it; a null pointer is allowed.
  sqlite3_free(error);
  sqlite3_close(h);
}

// The first column of every row of sql on a database file, as text.
std::vector<std::string> QueryOn(const std::string& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* h = nullptr;
  if (sqlite3_open(path.c_str(), &h) != SQLITE_OK) return out;
  sqlite3_stmt* st = nullptr;
  // Only the first statement in sql is prepared. If that fails the result is empty, which differs
  // from a result of "0", so a broken query cannot pass as a count of none.
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      // The text belongs to SQLite and is valid only until the next step, so it is copied at once.
      // An SQL NULL gives a null pointer and is stored as "".
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "");
    }
  }
  // The statement must go before the connection: sqlite3_close refuses to close while one is still
  // open.
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

// The entries of an archive given as bytes.
std::vector<archive::Entry> Entries(const std::string& bytes) {
  testing_util::TempDir tmp;
  testing_util::WriteAll(tmp.File("a.tar.gz"), bytes);
  // The archive is read from a file, hence the temporary copy. The second argument, 64u << 20, is
  // 67108864 bytes, or 64 MiB.
  auto entries = archive::ReadTarGz(tmp.File("a.tar.gz"), 64u << 20);
  EXPECT_TRUE(entries) << entries.error().message;
  // On failure the list is empty, so a loop over it checks nothing; a caller that relies on an
  // entry must make sure it was seen.
  return entries ? entries.value() : std::vector<archive::Entry>{};
}

// An archive of the given entries, as bytes.
std::string TarOf(const std::vector<archive::Entry>& entries) {
  testing_util::TempDir tmp;
  EXPECT_TRUE(archive::WriteTarGz(tmp.File("a.tar.gz"), entries).ok());
  return testing_util::ReadAll(tmp.File("a.tar.gz"));
}

// The archive with its db.db changed by sql.
std::string WithDatabase(const std::string& backup, const std::string& sql) {
  std::vector<archive::Entry> entries = Entries(backup);
  testing_util::TempDir tmp;
  // By reference, so the new data lands in the list that is packed again; the other entries go
  // back as they were.
  for (archive::Entry& e : entries) {
    if (e.name != "db.db") continue;
    testing_util::WriteAll(tmp.File("db.db"), e.data);
    ExecOn(tmp.File("db.db"), sql);
    // ExecOn has closed its connection by now, so the changes are in the file and the bytes read
    // are complete.
    e.data = testing_util::ReadAll(tmp.File("db.db"));
  }
  return TarOf(entries);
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

  // Recorded after the last write and before the backup, so it describes exactly what the archive
  // should hold.
  const std::string before = UserAnswers(c, repo);
  const int crons = CronCount(c);
  Answer backup = c.Get("/api/x/backup");
  ASSERT_EQ(backup.status, 200);
  // An error would come as JSON, so the type shows that this is an archive before its bytes are
  // used.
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
  // Made after the backup, so the restore must remove this user again.
  Caller later = ApiServer::Get().NewCaller();
  // Proves that the wipe had an effect. If the answers were still the same here, finding them
  // equal after the restore would show nothing.
  ASSERT_NE(UserAnswers(c, repo), before);
  ASSERT_NE(CronCount(c), crons);

  Answer restored = Restore(c, backup.body);
  ASSERT_EQ(restored.body, R"({"success":0})");
  // Every login ended with the restore.
  EXPECT_EQ(c.Get("/api/user/info").json["scope"], -3001);
  // Has to be checked before Relogin, which puts kSessionKey back.
  EXPECT_NE(controller::SessionKey(), kSessionKey);
  Client again = Relogin(c);
  // The repository is asked for by its old id, so rows must return with their ids as well as their
  // content.
  EXPECT_EQ(UserAnswers(again, repo), before);
  EXPECT_EQ(CronCount(again), crons);
  // A real login with a new client tests the stored password, which the token minted by Relogin
  // would not.
  EXPECT_EQ(Client().PostJson("/api/action/login", {{"login", c.caller().name}, {"password", "secret"}}).success(), 0);
  EXPECT_FALSE(store::First<store::User>({store::Eq(&store::User::id, later.id)}).ok());
}

TEST(Backup, HoldsNoKeysAndRestoreTakesNone) {
  Client admin = NewAdmin();
  // The key as the service keeps it.
  auto row = store::First<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
  // Updates the row if there is one and creates it otherwise. Either way the store holds a known
  // key when the backup is taken, so its absence from the archive means something.
  if (row) {
    ASSERT_TRUE(store::Update<store::Option>({store::Eq(&store::Option::id, row->id)},
                                             {{&store::Option::option_value, std::string(kSessionKey)}}));
  } else {
    store::Option option;
    option.option_key = "session_key";
    option.option_value = kSessionKey;
    ASSERT_TRUE(store::Create(option));
  }
  Answer backup = admin.Get("/api/x/backup");
  ASSERT_EQ(backup.status, 200);
  testing_util::TempDir tmp;
  // The checks inside the loop run only for db.db; without this flag an archive lacking it would
  // pass.
  bool found = false;
  for (const archive::Entry& e : Entries(backup.body)) {
    if (e.name != "db.db") continue;
    found = true;
    testing_util::WriteAll(tmp.File("db.db"), e.data);
    EXPECT_EQ(QueryOn(tmp.File("db.db"), "SELECT count(*) FROM qd_option WHERE option_key='session_key'"),
              std::vector<std::string>{"0"});
    EXPECT_EQ(QueryOn(tmp.File("db.db"), "SELECT count(*) FROM qd_user WHERE token <> ''"),
              std::vector<std::string>{"0"});
    // There must be users, or finding none with a token would prove nothing.
    EXPECT_GT(std::stoi(QueryOn(tmp.File("db.db"), "SELECT count(*) FROM qd_user")[0]), 0);
    // Not even in the file's free pages.
    EXPECT_EQ(e.data.find(kSessionKey), std::string::npos);
  }
  ASSERT_TRUE(found);

  // An archive that carries a key and tokens (an older backup, or a made
  // one): neither comes in, and a token made with them is refused.
  const std::string planted = WithDatabase(
      backup.body, "INSERT INTO qd_option(option_key, option_value) VALUES('session_key','planted-key');"
                   "UPDATE qd_user SET token='zzzz';");
  // The archive is accepted and its key and tokens are left behind; it is not refused because of
  // them.
  ASSERT_EQ(Restore(admin, planted).body, R"({"success":0})");
  EXPECT_NE(controller::SessionKey(), "planted-key");
  // Made with both the planted key and the planted generation, so it would be valid if the two had
  // come in.
  EXPECT_FALSE(controller::CheckLoginToken(
                   ApiServer::Mint(admin.id(), "zzzz", controller::kTokenLifetime, "planted-key"))
                   .valid);
  auto tokens = store::Find<store::User>({});
  ASSERT_TRUE(tokens);
  for (const store::User& u : tokens.value()) {
    EXPECT_NE(u.token, "zzzz");
    // The planted value has four characters too, so the length alone would not tell a new
    // generation from it.
    EXPECT_EQ(u.token.size(), 4u);
  }
  auto key = store::First<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
  ASSERT_TRUE(key);
  // The key in use and the key in the table must be the same after a restore, or a later start
  // from the table would reject the logins made since.
  EXPECT_EQ(key->option_value, controller::SessionKey());
  // Called for its effect on the session key; the client it returns is not needed.
  Relogin(admin);
}

TEST(Backup, DatabaseWithMoreThanTheServiceTablesIsRefused) {
  Client admin = NewAdmin();
  Answer backup = admin.Get("/api/x/backup");
  ASSERT_EQ(backup.status, 200);
  struct Case {
    const char* name;
    std::string sql;
    std::string message;
  } cases[] = {
      {"trigger that makes users administrators",
       "CREATE TRIGGER promote AFTER UPDATE ON qd_user BEGIN UPDATE qd_user SET level=9; END;",
       R"(not a vennick backup: unexpected trigger "promote")"},
      {"view", "CREATE VIEW everyone AS SELECT * FROM qd_user;", R"(not a vennick backup: unexpected view "everyone")"},
      {"other table", "CREATE TABLE notes(x);", R"(not a vennick backup: unexpected table "notes")"},
      {"other index", "CREATE INDEX odd ON qd_user(password);", R"(not a vennick backup: unexpected index "odd")"},
  };
  const std::string snapshot = StoreSnapshot();
  for (const Case& tc : cases) {
    // Each case changes a fresh copy of the same good backup, so the one added object is the only
    // difference. The index is refused although it is on one of the service's own tables.
    Answer a = Restore(admin, WithDatabase(backup.body, tc.sql));
    EXPECT_EQ(a.message(), tc.message) << tc.name << a.body;
    EXPECT_EQ(StoreSnapshot(), snapshot) << tc.name;
  }

  // A column the service does not know is left behind; the rest comes in.
  Answer extra = Restore(admin, WithDatabase(backup.body, "ALTER TABLE qd_user ADD COLUMN note text;"
                                                          "UPDATE qd_user SET note='x';"));
  // An unknown column is tolerated where an unknown table, view, trigger or index is not.
  EXPECT_EQ(extra.body, R"({"success":0})");
  Client again = Relogin(admin);
  EXPECT_EQ(again.Get("/api/user/info").result()["name"], admin.caller().name);
  // Selecting a column that does not exist fails in SQLite, so the failure shows that the live
  // table was not given the archive's layout.
  EXPECT_FALSE(store::Exec("SELECT note FROM qd_user").ok());
}

TEST(Backup, OnlyTheServicePageStartsBackupOrDeviceCheck) {
  Client admin = NewAdmin();
  const std::string self = "http://127.0.0.1:" + std::to_string(ApiServer::Get().port());
  struct Case {
    const char* name;
    httplib::Headers headers;
    bool served;
  } cases[] = {
      {"no browser headers (curl)", {}, true},
      {"the service's page", {{"Sec-Fetch-Site", "same-origin"}}, true},
      {"typed into the address bar", {{"Sec-Fetch-Site", "none"}}, true},
      {"the service's origin", {{"Origin", self}}, true},
      {"a link on another site", {{"Sec-Fetch-Site", "cross-site"}}, false},
      {"another port of the device", {{"Sec-Fetch-Site", "same-site"}}, false},
      {"another origin", {{"Origin", "http://evil.example"}}, false},
      {"another origin, page says same", {{"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://evil.example"}}, false},
  };
  // Both are GET routes, so a link on any page can lead to them, and the tests for state-changing
  // routes skip GET.
  for (const char* path : {"/api/x/backup", "/api/x/device"}) {
    for (const Case& tc : cases) {
      // Browsers send "none" when the user opens an address directly, and tools send neither
      // header; both are served. In the last case Sec-Fetch-Site says same-origin but Origin is
      // foreign, and one bad header is enough to refuse.
      Answer a = admin.Get(path, tc.headers);
      if (tc.served) {
        // The message is cut to 200 bytes because a backup's body is a binary archive.
        EXPECT_EQ(a.status, 200) << path << " " << tc.name << a.body.substr(0, 200);
        EXPECT_EQ(a.body.find("cross-origin"), std::string::npos) << path << " " << tc.name;
      } else {
        EXPECT_EQ(a.status, 403) << path << " " << tc.name;
        EXPECT_NE(a.body.find("cross-origin request refused"), std::string::npos) << path << " " << tc.name;
      }
    }
  }
}

TEST(Backup, BadArchivesAndOtherCallersChangeNothing) {
  Client admin = NewAdmin();
  Answer backup = admin.Get("/api/x/backup");
  ASSERT_EQ(backup.status, 200);
  testing_util::TempDir tmp;
  // Every call overwrites the same file, which works because the bytes are read back before the
  // next archive is written.
  auto tar_of = [&](const std::vector<archive::Entry>& entries) {
    std::string path = tmp.path() + "/a.tar.gz";
    EXPECT_TRUE(archive::WriteTarGz(path, entries).ok());
    return base::ReadFile(path).value();
  };
  // A valid manifest lets the last two cases get past the manifest check and fail at the database
  // instead.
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
  // Made before the snapshot, so that its user is part of both sides of the comparison.
  Client plain = NewClient();
  const std::string snapshot = StoreSnapshot();
  for (const Case& tc : cases) {
    Answer a = Restore(admin, tc.bytes);
    EXPECT_EQ(a.success(), -1) << tc.name << a.body;
    EXPECT_EQ(a.message(), tc.message) << tc.name;
    // Compared after every case, so a change to the store is reported with the archive that caused
    // it.
    EXPECT_EQ(StoreSnapshot(), snapshot) << tc.name;
  }
  EXPECT_EQ(plain.Get("/api/x/backup").message(), "仅管理员可备份或恢复");
  // This archive is a good one, so the caller's level is the only reason left to refuse it.
  EXPECT_EQ(Restore(plain, backup.body).message(), "仅管理员可备份或恢复");
  EXPECT_EQ(StoreSnapshot(), snapshot);
}

}  // namespace
}  // namespace api_test
