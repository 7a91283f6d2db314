/*
 * Tests a user's stored repositories against real directories, child processes and log files. Most
 * tests build directories under the fixture's Path, add them with RepoAdd and use the returned id
 * for queries, listings and actions. Tests that start an action or a clone wait with WaitLog and
 * compare the log, which closes with logs::kEndMarker. Where one test starts several actions, the
 * finished log is removed in between, so the text checked belongs to the latest run.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "config/settings.h"
#include "controller/convert.h"
#include "controller/fixture.h"
#include "controller/user.h"

namespace controller_test {
namespace {

using controller::User;
using testing_util::ReadAll;
using testing_util::WriteAll;

// Fills in just the name and the path. RepoClone reads the same two fields differently: there the
// name carries the link to clone from and the path the directory to clone into.
models::Repo NamePath(const std::string& name, const std::string& path) {
  models::Repo r;
  r.name = name;
  r.path = path;
  return r;
}

// Comparing the whole dump fixes the field order and the nulls as well as the values.
std::string Json(const models::Repo& r) { return base::json::Dump(models::ToJson(r)); }

// Runs a shell command of the test's own set-up.
void Sh(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

// Adds a small node program to the store fixture, so a test can see which variables a child
// process received.
class RepoTest : public StoreFixture {
 protected:
  // A directory whose `node .` prints the variables A, B and C.
  std::string EnvPrinter() {
    std::string dir = Path("printer");
    // An EXPECT, because the ASSERT macros return without a value and so cannot stand in a
    // function that returns a string.
    EXPECT_TRUE(base::MkdirAll(dir));
    // JavaScript prints "undefined" for a variable that is not set, which tells it apart from one
    // set to an empty text.
    WriteAll(dir + "/index.js", "console.log(`A=${process.env.A} B=${process.env.B} C=${process.env.C}`);\n");
    return dir;
  }
};

// Pins which complaint comes first when both fields are bad, and that blanks are trimmed before
// the checks.
TEST_F(RepoTest, AddValidatesNameThenPathInOrder) {
  User user(5);
  std::string file = Path("plain-file");
  WriteAll(file, "x");
  struct Case {
    std::string name;
    std::string path;
    std::string want;
  };
  // The first two rows have a bad path too, yet report the name. " / " is refused as the root only
  // because it is trimmed first, and " \t" counts as empty for the same reason. The last two rows
  // carry the system's error text after "stat" and the path.
  const Case cases[] = {
      {"  ", "./x", "仓库名称不能为空"},
      {"", "/", "仓库名称不能为空"},
      {"n", "./x", "请使用绝对路径"},
      {"n", " .hidden", "请使用绝对路径"},
      {"n", "..", "请使用绝对路径"},
      {"n", " / ", "请忽使用根路径"},
      {"n", "", "仓库路径不能为空"},
      {"n", " \t", "仓库路径不能为空"},
      {"n", "/no/such/dir", "stat /no/such/dir: no such file or directory"},
      {"n", file + "/below", "stat " + file + "/below: not a directory"},
  };
  for (const Case& c : cases) {
    auto r = user.RepoAdd(NamePath(c.name, c.path));
    ASSERT_FALSE(r) << c.name << "|" << c.path;
    EXPECT_EQ(r.error().message, c.want) << c.name << "|" << c.path;
  }
  // A refused add must leave no row behind.
  EXPECT_TRUE(user.RepoFind().empty());
}

TEST_F(RepoTest, AddStoresTrimmedValuesAndConvertsRows) {
  User user(5);
  std::string dir = Path("repo");
  ASSERT_TRUE(base::MkdirAll(dir));
  // Both fields have outer blanks; the blank inside "my repo" has to survive.
  auto added = user.RepoAdd(NamePath("  my repo \n", " " + dir + " "));
  ASSERT_TRUE(added) << added.error().message;
  EXPECT_GT(added->id, 0);
  EXPECT_EQ(Json(added.value()),
            R"({"id":)" + std::to_string(added->id) + R"(,"action":"","name":"my repo","path":")" + dir +
                R"(","value":null})");

  // Any kind of entry passes the existence test, also a link to "/".
  std::string file = Path("file");
  WriteAll(file, "");
  // The refusal of the root goes by the path's text, so a link whose target is "/" still gets in
  // under its own name.
  ASSERT_EQ(::symlink("/", Path("to-root").c_str()), 0);
  ASSERT_TRUE(user.RepoAdd(NamePath("f", file)));
  ASSERT_TRUE(user.RepoAdd(NamePath("l", Path("to-root"))));
  // The three rows are the directory, the plain file and the link.
  ASSERT_EQ(user.RepoFind().size(), 3u);

  // Stored value texts and their models.
  struct Case {
    std::string text;
    std::string value_json;
  };
  // Text that is no JSON array reads back as null, while an empty array stays distinct from null.
  // An entry without a name keeps that gap: {"value":"x"} comes back unchanged, with no empty name
  // added.
  const Case cases[] = {
      {"", "null"},
      {"null", "null"},
      {"[]", "[]"},
      {R"([{"name":"A","value":"1"},{"value":"x"}])", R"([{"name":"A","value":"1"},{"value":"x"}])"},
      {"not json", "null"},
      {R"({"name":"A"})", "null"},
  };
  for (const Case& c : cases) {
    // The update accepts any text, even "not json"; the fallback to null shows only when the row
    // is queried.
    ASSERT_TRUE(user.RepoUpdateValue(added->id, c.text));
    auto q = user.RepoQuery(added->id);
    ASSERT_TRUE(q);
    EXPECT_EQ(base::json::Dump(models::ToJson(q->value)), c.value_json) << c.text;
  }

  // Id 0 changes nothing and is no error.
  ASSERT_TRUE(user.RepoUpdateValue(added->id, "[]"));
  // The row holds "[]" at this point, so a stray write of "null" would show in the query below.
  ASSERT_TRUE(user.RepoUpdateValue(0, "null"));
  EXPECT_EQ(base::json::Dump(models::ToJson(user.RepoQuery(added->id)->value)), "[]");
}

// A row of user 5 must look to user 6 as if it did not exist, for reading as well as for changing.
TEST_F(RepoTest, OtherUsersRowsAreInvisible) {
  User owner(5), other(6);
  std::string dir = Path("repo");
  ASSERT_TRUE(base::MkdirAll(dir));
  auto added = owner.RepoAdd(NamePath("n", dir));
  ASSERT_TRUE(added);
  int64_t id = added->id;

  EXPECT_TRUE(other.RepoFind().empty());
  EXPECT_EQ(other.RepoQuery(id).error().message, "record not found");
  EXPECT_EQ(other.ReadDir(id).error().message, "record not found");
  EXPECT_EQ(other.Action(id, "run").error().message, "record not found");
  // The row is looked up before the action's name is judged, so even an unknown action reports the
  // missing record.
  EXPECT_EQ(other.Action(id, "junk").error().message, "record not found");
  // Update and delete on a foreign row succeed without touching it, so the owner's view has to be
  // checked afterwards.
  ASSERT_TRUE(other.RepoUpdateValue(id, "[]"));
  ASSERT_TRUE(other.RepoDelete(id));
  ASSERT_TRUE(owner.RepoQuery(id));
  // Had the other user's "[]" been stored, the value would be present here.
  EXPECT_FALSE(owner.RepoQuery(id)->value.has_value());

  // Action names are matched with their case: "run" is known, "Run" is not.
  EXPECT_EQ(owner.Action(id, "Run").error().message, "not found action");
  EXPECT_EQ(owner.Action(id, "").error().message, "not found action");

  ASSERT_TRUE(owner.RepoDelete(id));
  EXPECT_EQ(owner.RepoQuery(id).error().message, "record not found");
  EXPECT_TRUE(base::Exists(dir));  // the directory stays
}

TEST_F(RepoTest, ReadDirSortsHidesAndPutsDirectoriesFirst) {
  std::string dir = Path("listing");
  // .git and node_modules are to be left out; .github shares a prefix with .git and must stay.
  for (const char* d : {".git", "node_modules", ".github", "zdir", "Adir"}) ASSERT_TRUE(base::MkdirAll(dir + "/" + d));
  for (const char* f : {".gitignore", ".env", "b.txt", "a.txt"}) WriteAll(dir + "/" + f, "");
  // Both links lead to directories, yet are expected among the files, because a link is not
  // followed to decide its kind. The second leads back into the listing itself.
  ASSERT_EQ(::symlink("/", (dir + "/root").c_str()), 0);
  ASSERT_EQ(::symlink(dir.c_str(), (dir + "/self").c_str()), 0);

  auto files = controller::ReadDir(dir);
  ASSERT_TRUE(files) << files.error().message;
  std::string got;
  for (const models::File& f : files.value()) {
    // A slash marks a directory, so one string checks order, hiding and kind together.
    got += f.name + (f.is_dir ? "/ " : " ");
    EXPECT_EQ(f.path, dir + "/" + f.name);
  }
  // Within each group the order is by bytes: "." comes before capitals and capitals before small
  // letters, hence .github, Adir, zdir. The file .gitignore is missing because it is hidden too.
  EXPECT_EQ(got, ".github/ Adir/ zdir/ .env a.txt b.txt root self ");

  auto missing = controller::ReadDir(Path("gone"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "open " + Path("gone") + ": no such file or directory");

  ASSERT_TRUE(base::MkdirAll(Path("empty")));
  auto empty = controller::ReadDir(Path("empty"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  User user(5);
  auto added = user.RepoAdd(NamePath("n", Path("empty")));
  ASSERT_TRUE(added);
  auto listing = user.ReadDir(added->id);
  ASSERT_TRUE(listing);
  // An empty directory gives "files":null in the JSON, not an empty array.
  EXPECT_EQ(base::json::Dump(models::ToJson(listing.value())),
            R"({"repoInfo":{"id":)" + std::to_string(added->id) + R"(,"action":"","name":"n","path":")" +
                Path("empty") + R"(","value":null},"files":null})");
}

TEST_F(RepoTest, OnDemandOperationsNeedAUserAndADirectory) {
  User nobody(0), user(5);
  // Each pair breaks one condition alone: user id 0 with a usable directory, then a valid user
  // with an empty directory. Both get the same text.
  const std::vector<std::pair<User*, std::string>> cases = {{&nobody, "/tmp"}, {&user, ""}};
  for (const auto& [u, dir] : cases) {
    EXPECT_EQ(u->CloneRepo("https://example.invalid/x.git", dir).error().message, "not found index");
    EXPECT_EQ(u->RepoPullRely(dir).error().message, "not found index");
    EXPECT_EQ(u->RepoInstallRely(dir).error().message, "not found index");
    EXPECT_EQ(u->RunRepo(dir, "").error().message, "not found index");
  }
  // Link and path are both blank here, and the link is reported, so it is checked first. The path
  // then goes through the same refusals as in RepoAdd.
  EXPECT_EQ(user.RepoClone(NamePath(" ", "")).error().message, "仓库链接不能为空");
  EXPECT_EQ(user.RepoClone(NamePath("u", "./x")).error().message, "请使用绝对路径");
  EXPECT_EQ(user.RepoClone(NamePath("u", "/")).error().message, "请忽使用根路径");
  EXPECT_EQ(user.RepoClone(NamePath("u", "")).error().message, "仓库路径不能为空");
  EXPECT_EQ(user.RepoClone(NamePath("u", "/no/such")).error().message, "stat /no/such: no such file or directory");
  // None of these refusals may put text into the user's log.
  EXPECT_EQ(ReadAll(user.LogPATh()), "");
}

TEST_F(RepoTest, CloneFromALocalRepositoryThenPull) {
  std::string work = Path("work");
  std::string origin = Path("origin.git");
  // The commit gets its name and mail through -c, so the test does not depend on the git settings
  // of the machine.
  Sh("git init -q " + work + " && echo hello > " + work + "/README && git -C " + work + " add README && git -C " +
     work + " -c user.name=t -c user.email=t@t commit -q -m first && git clone -q --bare " + work + " " + origin);
  std::string into = Path("into");
  ASSERT_TRUE(base::MkdirAll(into));

  User user(5);
  // The blanks around the link must be trimmed, or git would look for a repository of another
  // name.
  ASSERT_TRUE(user.RepoClone(NamePath(" " + origin + " ", into)));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  // Git takes the folder name from the last part of the link without ".git", so origin.git lands
  // in into/origin.
  EXPECT_TRUE(base::Contains(*log, "Cloning into 'origin'")) << *log;
  EXPECT_EQ(ReadAll(into + "/origin/README"), "hello\n");
  EXPECT_TRUE(user.RepoFind().empty());  // a clone stores nothing

  // The clone has to be added by hand before an action can address it by id.
  auto added = user.RepoAdd(NamePath("origin", into + "/origin"));
  ASSERT_TRUE(added);
  ASSERT_TRUE(user.Loger().Remove());
  ASSERT_TRUE(user.Action(added->id, "pull"));
  log = WaitLog(user);
  ASSERT_TRUE(log);
  // Nothing was committed after the clone, so the pull finds no news.
  EXPECT_TRUE(base::Contains(*log, "Already up to date")) << *log;
  EXPECT_FALSE(base::Contains(*log, "Cloning")) << *log;  // emptied first
}

// The link starts with dashes but has to reach git as the name of a repository. The marker file
// would appear if its touch command were carried out.
TEST_F(RepoTest, CloneUrlThatLooksLikeAnOptionIsARepository) {
  std::string marker = Path("executed");
  std::string into = Path("into");
  ASSERT_TRUE(base::MkdirAll(into));
  User user(5);
  ASSERT_TRUE(user.CloneRepo("--upload-pack=touch " + marker, into));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  // Git fails on a repository of that name: the log quotes the text and ends with a failing
  // status.
  EXPECT_TRUE(base::Contains(*log, "--upload-pack=touch")) << *log;
  EXPECT_TRUE(base::Contains(*log, "exit status")) << *log;
  EXPECT_FALSE(base::Exists(marker));
}

TEST_F(RepoTest, VariablesReachTheChildOnlyOnDemandAndInAFullRun) {
  // A variable A already present in the test's environment would make the later getenv checks
  // meaningless.
  ASSERT_EQ(std::getenv("A"), nullptr);
  std::string dir = EnvPrinter();
  User user(5);
  auto added = user.RepoAdd(NamePath("printer", dir));
  ASSERT_TRUE(added);
  // Skipped: empty name, "=" in the name, NUL in the value; B set twice.
  ASSERT_TRUE(user.RepoUpdateValue(
      added->id,
      R"([{"name":"A","value":"1"},{"value":"lost"},{"name":"B=C","value":"x"},{"name":"B","value":"first"},)"
      R"({"name":"B","value":"second"},{"name":"C","value":"a\u0000b"}])"));

  // Of the six entries only A and the two for B count. The later B wins, and C stays undefined
  // because its one value holds a NUL.
  const std::string want = "A=1 B=second C=undefined\n";
  ASSERT_TRUE(user.Loger().Remove());
  ASSERT_TRUE(user.Action(added->id, "run"));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, want + std::string(logs::kEndMarker));
  // The variables go to the child alone; the environment of the calling process stays as it was.
  EXPECT_EQ(std::getenv("A"), nullptr);

  // The log of the action is still there, yet afterwards the log holds this run only, so a full
  // run starts it afresh. It is read without waiting, since RunAll returns after the work is done.
  ASSERT_TRUE(user.RunAll({"repo"}));
  EXPECT_EQ(ReadAll(user.LogPATh()), want + std::string(logs::kEndMarker));
  EXPECT_EQ(std::getenv("A"), nullptr);
  EXPECT_EQ(std::getenv("B"), nullptr);
}

TEST_F(RepoTest, UnreadableVariablesRunWithoutAny) {
  std::string dir = EnvPrinter();
  User user(5);
  auto added = user.RepoAdd(NamePath("printer", dir));
  ASSERT_TRUE(added);
  const std::string none = "A=undefined B=undefined C=undefined\n";
  // Three ways to be unreadable: no JSON at all, an object where an array is needed, and an array
  // whose entry has a number as its name.
  for (const char* text : {"not json", R"({"name":"A","value":"1"})", R"([{"name":1}])"}) {
    ASSERT_TRUE(user.RepoUpdateValue(added->id, text));
    ASSERT_TRUE(user.Loger().Remove());
    ASSERT_TRUE(user.Action(added->id, "run"));
    auto log = WaitLog(user);
    ASSERT_TRUE(log);
    std::string plain = StripPrefixes(*log);
    // One line with the parser's text, then the run without variables.
    ASSERT_TRUE(base::EndsWith(plain, "\n" + none + std::string(logs::kEndMarker))) << text << "\n" << plain;
    // Four pieces mean exactly three line breaks, so a parser text spread over several lines would
    // fail here.
    EXPECT_EQ(base::Split(plain, "\n").size(), 4u) << plain;

    // The full run ignores the failure.
    ASSERT_TRUE(user.RunAll({"repo"}));
    // Unlike the single action, the full run writes no line about the unreadable text.
    EXPECT_EQ(ReadAll(user.LogPATh()), none + std::string(logs::kEndMarker)) << text;
  }
}

TEST_F(RepoTest, DirectoryThatVanishedOrIsAFile) {
  User user(5);
  std::string dir = Path("gone");
  ASSERT_TRUE(base::MkdirAll(dir));
  auto added = user.RepoAdd(NamePath("gone", dir));
  ASSERT_TRUE(added);
  // The directory has to exist for RepoAdd, so it is taken away only after the row is stored.
  ASSERT_EQ(::rmdir(dir.c_str()), 0);
  // The action itself still succeeds; the failure to enter the directory is told in the log.
  ASSERT_TRUE(user.Action(added->id, "run"));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, "chdir " + dir + ": no such file or directory" + std::string(logs::kEndMarker));

  std::string file = Path("file");
  WriteAll(file, "");
  auto as_file = user.RepoAdd(NamePath("file", file));
  ASSERT_TRUE(as_file);
  ASSERT_TRUE(user.Loger().Remove());
  ASSERT_TRUE(user.Action(as_file->id, "install"));
  log = WaitLog(user);
  ASSERT_TRUE(log);
  // Only the length is checked, so the wording of the start error is left open.
  EXPECT_GT(log->size(), logs::kEndMarker.size());  // the start error, then the marker
  // Listing fails both for the bare path and through the stored row, although the row could be
  // added.
  EXPECT_FALSE(controller::ReadDir(file));
  EXPECT_FALSE(user.ReadDir(as_file->id));
}

TEST_F(RepoTest, InstallUsesTheRegistrySetting) {
  std::string record = Path("argv.txt");
  std::string bin = Path("fakebin");
  ASSERT_TRUE(base::MkdirAll(bin));
  // Stands in for npm and prints its arguments, so the log shows the command line and nothing is
  // installed.
  WriteAll(bin + "/npm", "#!/bin/sh\necho \"npm $*\"\n");
  ::chmod((bin + "/npm").c_str(), 0755);
  // The address is a setting shared by the whole process. It is put back before the log is
  // checked, so a failed check of the log cannot leave it changed for later tests.
  std::string saved = config::BaseUrl(config::Site::kNpmRegistry);
  config::SetBaseUrl(config::Site::kNpmRegistry, "http://127.0.0.1:1");

  std::string dir = Path("repo");
  ASSERT_TRUE(base::MkdirAll(dir));
  User user(5);
  auto added = user.RepoAdd(NamePath("n", dir));
  ASSERT_TRUE(added);
  std::optional<std::string> log;
  {
    // The folder with the fake npm comes first and so wins the search. The wait belongs inside the
    // block, as the child must be started before PATH is restored.
    ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
    ASSERT_TRUE(user.Action(added->id, "install"));
    log = WaitLog(user);
  }
  config::SetBaseUrl(config::Site::kNpmRegistry, saved);
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, "npm install --registry=http://127.0.0.1:1\n" + std::string(logs::kEndMarker));
}

}  // namespace
}  // namespace controller_test
