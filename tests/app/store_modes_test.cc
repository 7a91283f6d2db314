// The store is its user's alone: what the service creates is owner-only,
// and a store left world-readable by an older version is tightened at start.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>

#include "app/app_testing.h"
#include "base/json.h"
#include "testing/testing.h"

namespace {

using app_testing::Process;
using testing_util::TempDir;

// The permission bits of path (not following a link), or -1.
int Mode(const std::string& path) {
  // The mask keeps the setuid, setgid and sticky bits as well as the nine rwx bits, so a directory
  // at 02700 does not pass as 0700.
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

struct Expect {
  std::string path;
  int mode;
};

// Uses EXPECT so one wrong mode does not hide the others. A missing path fails too, since Mode
// gives -1, which no expected mode equals; with a 32-bit int it prints as 037777777777.
void CheckModes(const std::vector<Expect>& want) {
  for (const Expect& e : want) EXPECT_EQ(Mode(e.path), e.mode) << e.path << " is 0" << std::oct << Mode(e.path);
}

TEST(StoreModes, FreshStoreIsOwnerOnly) {
  TempDir dir;
  auto run = app_testing::Run({"--store", dir.path(), "--users"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The store is a subdirectory of the path given to --store, so the mode of the temporary
  // directory itself is not checked.
  const std::string s = dir.path() + "/qd_store";
  CheckModes({{s, 0700}, {s + "/db", 0700}, {s + "/db/db.db", 0600}, {s + "/logs", 0700}, {s + "/scripts", 0700}});
}

TEST(StoreModes, OldStoreIsTightenedAtStart) {
  TempDir dir;
  // The first run builds a real store, giving the steps below a database and directories to
  // loosen.
  ASSERT_EQ(app_testing::Run({"--store", dir.path(), "--users"}).status, 0);
  const std::string s = dir.path() + "/qd_store";
  // As a version running with the mask 022 left it.
  std::filesystem::create_directories(s + "/scripts/1/lib");
  testing_util::WriteAll(s + "/scripts/1/a.js", "1");
  testing_util::WriteAll(s + "/scripts/1/lib/b.js", "2");
  testing_util::WriteAll(s + "/logs/1.txt", "log");
  // Lies beside qd_store, not in it, and is tied to the store only by the symlink made next.
  testing_util::WriteAll(dir.path() + "/outside.txt", "not the store's");
  std::filesystem::create_symlink(dir.path() + "/outside.txt", s + "/scripts/1/link.txt");
  // Explicit chmod calls set the loose modes exactly, whatever umask the test itself runs under.
  for (const std::string& d : {s, s + "/db", s + "/logs", s + "/scripts", s + "/scripts/1", s + "/scripts/1/lib"}) {
    ASSERT_EQ(::chmod(d.c_str(), 0755), 0) << d;
  }
  // The outside file starts at 0644 too: had the start followed the link and tightened its target,
  // the last check would see 0600.
  for (const std::string& f : {s + "/db/db.db", s + "/logs/1.txt", s + "/scripts/1/a.js", s + "/scripts/1/lib/b.js",
                               dir.path() + "/outside.txt"}) {
    ASSERT_EQ(::chmod(f.c_str(), 0644), 0) << f;
  }

  auto run = app_testing::Run({"--store", dir.path(), "--users"});
  ASSERT_EQ(run.status, 0) << run.err;
  CheckModes({{s, 0700},
              {s + "/db", 0700},
              {s + "/db/db.db", 0600},
              {s + "/logs", 0700},
              {s + "/logs/1.txt", 0600},
              {s + "/scripts", 0700},
              {s + "/scripts/1", 0700},
              {s + "/scripts/1/lib", 0700},
              {s + "/scripts/1/a.js", 0600},
              {s + "/scripts/1/lib/b.js", 0600},
              {dir.path() + "/outside.txt", 0644}});  // a link is not followed
}

// While serving: the database's journal, a user's log and an uploaded
// script are owner-only.
TEST(StoreModes, FilesMadeWhileServing) {
  TempDir dir;
  int port = app_testing::FreePort();
  Process p({"--addr", "127.0.0.1", "--port", std::to_string(port), "--store", dir.path()});
  // Requests must wait for this output, or the client could connect before the server listens.
  ASSERT_TRUE(p.WaitOutput(" - Local:")) << p.err();
  httplib::Client c("127.0.0.1", port);
  auto login = c.Post("/api/action/login", R"({"login":"admin","password":"pw"})", "application/json");
  ASSERT_TRUE(login);
  auto j = base::json::Parse(login->body);
  ASSERT_TRUE(j && j->contains("result")) << login->body;
  // The token from the login reply becomes the session cookie that the upload and log requests
  // send.
  httplib::Headers cookie = {{"Cookie", "sessionid=" + j.value()["result"]["token"].get<std::string>()}};
  auto up = c.Post("/api/user/scripts", cookie,
                   httplib::MultipartFormDataItems{{"file", "console.log(1)\n", "a.js", "text/javascript"}});
  ASSERT_TRUE(up);
  ASSERT_EQ(up->body, R"({"success":0})");
  ASSERT_TRUE(c.Get("/api/user/logs", cookie));
  const std::string s = dir.path() + "/qd_store";
  // Checked while p is still in scope, because SQLite normally deletes the -wal file when the last
  // connection closes.
  CheckModes({{s + "/db/db.db", 0600},
              {s + "/db/db.db-wal", 0600},
              {s + "/scripts/1", 0700},
              {s + "/scripts/1/a.js", 0600},
              {s + "/logs/1.txt", 0600}});
}

}  // namespace
