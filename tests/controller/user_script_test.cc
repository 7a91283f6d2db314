/*
 * Tests a user's script folder: uploading into it, listing it, deleting from it and running its
 * scripts with node. Uploads are fed from memory by TextUpload, and results are checked on disk
 * under GetUserStore or in the user's log. Upload reduces a path to its last part, whereas delete
 * and run refuse any name with a folder in it. RunScript needs WaitLog before its log is read;
 * RunAll does not.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/text.h"
#include "controller/fixture.h"
#include "controller/user.h"

namespace controller_test {
namespace {

using controller::Upload;
using controller::User;
using testing_util::ReadAll;
using testing_util::WriteAll;

// Builds an upload whose reader pushes the content into the given sink. The content is captured by
// value, so the upload stays usable after the arguments are gone.
Upload TextUpload(const std::string& name, const std::string& content) {
  return Upload{name, [content](const std::function<base::Status(std::string_view)>& sink) {
                  // Two pieces, so the copy has to append rather than overwrite.
                  size_t half = content.size() / 2;
                  // For "first" the half is 2, giving "fi" and then "rst". An error of the sink
                  // ends the reading and is handed back.
                  if (auto s = sink(std::string_view(content).substr(0, half)); !s) return s;
                  return sink(std::string_view(content).substr(half));
                }};
}

// Takes a copy to sort, so a comparison does not depend on the order in which the folder is
// listed.
std::vector<std::string> Sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class ScriptTest : public StoreFixture {
 protected:
  // A folder holding a fake executable `name` that appends each of its
  // arguments as one line to record; put first in PATH.
  std::string FakeProgram(const std::string& name, const std::string& record) {
    std::string bin = Path("fakebin");
    EXPECT_TRUE(base::MkdirAll(bin));
    std::string program = bin + "/" + name;
    // Quoting "$@" keeps an argument with blanks on one line, and appending gathers several starts
    // in one record. The record's path stands in single quotes, so it must not contain one itself.
    WriteAll(program, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record + "'; done\n");
    ::chmod(program.c_str(), 0755);
    return bin;
  }
};

TEST_F(ScriptTest, UploadStoresFinalNameOnlyAndFindListsScripts) {
  User user(3);
  EXPECT_TRUE(user.ScriptFind().empty());  // no folder yet

  ASSERT_TRUE(user.ScriptUpload(TextUpload("a.js", "first")));
  ASSERT_TRUE(user.ScriptUpload(TextUpload("a.js", "second content")));  // replaces
  // Only the last part of the name counts: this becomes escape.js and the next one b.js, both
  // inside the user's folder.
  ASSERT_TRUE(user.ScriptUpload(TextUpload("../../../escape.js", "x")));
  ASSERT_TRUE(user.ScriptUpload(TextUpload("C:/dir/sub/b.js", "y")));
  ASSERT_TRUE(user.ScriptUpload(TextUpload("notes.txt", "z")));
  // Stored like the others but not listed, since the ending ".js" is matched with its case. The
  // folder made below is left out although its name fits.
  ASSERT_TRUE(user.ScriptUpload(TextUpload("UPPER.JS", "w")));
  ASSERT_TRUE(base::MkdirAll(user.GetUserStore({"folder.js"})));

  EXPECT_EQ(ReadAll(user.GetUserStore({"a.js"})), "second content");
  EXPECT_EQ(ReadAll(user.GetUserStore({"escape.js"})), "x");
  EXPECT_EQ(ReadAll(user.GetUserStore({"b.js"})), "y");
  // The user's folder is qd_store/scripts/3, so these three places are where three, two and one
  // steps upwards would have led.
  EXPECT_FALSE(base::Exists(Path("escape.js")));
  EXPECT_FALSE(base::Exists(Path("qd_store/escape.js")));
  EXPECT_FALSE(base::Exists(Path("qd_store/scripts/escape.js")));
  EXPECT_EQ(ReadAll(user.GetUserStore({"notes.txt"})), "z");
  EXPECT_EQ(Sorted(user.ScriptFind()), (std::vector<std::string>{"a.js", "b.js", "escape.js"}));

  struct stat st;
  ASSERT_EQ(::stat(user.GetUserStore().c_str(), &st), 0);
  // The mask can only be read by setting it, so it is set to 0 and put back at once.
  mode_t mask = ::umask(0);
  ::umask(mask);
  // With a mask of 022 the folder has mode 0755 and the file below 0644.
  EXPECT_EQ(st.st_mode & 0777, 0777 & ~mask);
  ASSERT_EQ(::stat(user.GetUserStore({"a.js"}).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(ScriptTest, UploadRefusesNamesWithoutAFileAndChangesNothing) {
  User user(3);
  // Each name has no usable last part, such as ".." in "a/..", or holds a NUL. The length 6 is
  // given because a plain literal would end at the NUL.
  for (std::string name : {std::string(""), std::string("."), std::string(".."), std::string("/"),
                           std::string("a/.."), std::string("x/./"), std::string("a\0b.js", 6)}) {
    auto s = user.ScriptUpload(TextUpload(name, "x"));
    ASSERT_FALSE(s) << name;
    EXPECT_EQ(s.error().message, "非法的文件名称") << name;
  }
  // The name is judged before the folder is created, so a refused first upload leaves no empty
  // folder.
  EXPECT_FALSE(base::Exists(user.GetUserStore()));
}

TEST_F(ScriptTest, UploadReportsAReadError) {
  User user(3);
  // Delivers some bytes and then fails, like a transfer that breaks off. The return type is
  // spelled out because the two returns differ in type.
  Upload broken{"c.js", [](const std::function<base::Status(std::string_view)>& sink) -> base::Status {
                  if (auto s = sink("partial"); !s) return s;
                  return base::Error{"unexpected EOF"};
                }};
  auto s = user.ScriptUpload(broken);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "unexpected EOF");
}

TEST_F(ScriptTest, DeleteTexts) {
  User user(3);
  ASSERT_TRUE(user.ScriptUpload(TextUpload("a.js", "1")));
  ASSERT_TRUE(user.ScriptUpload(TextUpload("notes.txt", "1")));
  // Lies beside the user's folder, exactly where "../outside.js" would lead.
  WriteAll(Path("qd_store/scripts/outside.js"), "keep");

  struct Case {
    std::string name;
    const char* want;
  };
  // Names are not cut to their last part here: "sub/a.js" is refused although a.js exists. The
  // eight-character name ends in ".js" but has a NUL inside, and a missing file is reported only
  // for a name that is otherwise valid.
  const Case cases[] = {
      {"", "请选择要删除的文件"},
      {" \t ", "请选择要删除的文件"},
      {"notes.txt", "非法的文件名称"},
      {"A.JS", "非法的文件名称"},
      {"../outside.js", "非法的文件名称"},
      {"sub/a.js", "非法的文件名称"},
      {std::string("a.js\0.js", 8), "非法的文件名称"},
      {"missing.js", "该文件不存在"},
  };
  for (const Case& c : cases) {
    auto s = user.ScriptDelete(c.name);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message, c.want) << c.name;
  }
  EXPECT_EQ(ReadAll(Path("qd_store/scripts/outside.js")), "keep");
  EXPECT_TRUE(base::Exists(user.GetUserStore({"a.js"})));
  EXPECT_TRUE(base::Exists(user.GetUserStore({"notes.txt"})));

  // Outer blanks are trimmed before the name is judged.
  ASSERT_TRUE(user.ScriptDelete("  a.js \n"));
  EXPECT_FALSE(base::Exists(user.GetUserStore({"a.js"})));
  // notes.txt is still in the folder, but only scripts are listed.
  EXPECT_TRUE(user.ScriptFind().empty());
}

TEST_F(ScriptTest, RunScriptRefusals) {
  struct Case {
    int64_t id;
    std::string name;
    const char* want;
  };
  // An empty name gets the same text as user 0. The last name begins like a valid script, and its
  // length of 16 keeps the part after the NUL.
  const Case cases[] = {
      {0, "a.js", "not found index"},
      {3, "", "not found index"},
      {3, "../a.js", "非法的文件名称"},
      {3, "sub/a.js", "非法的文件名称"},
      {3, "/etc/passwd", "非法的文件名称"},
      {3, ".", "非法的文件名称"},
      {3, "..", "非法的文件名称"},
      {3, std::string("a.js\0/../../x.js", 16), "非法的文件名称"},
  };
  for (const Case& c : cases) {
    User user(c.id);
    auto s = user.RunScript(c.name);
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().message, c.want) << c.name;
  }
  EXPECT_EQ(ReadAll(User(3).LogPATh()), "");  // nothing started
}

TEST_F(ScriptTest, RunScriptStreamsBothOutputsInOrderThenTheEndMarker) {
  User user(3);
  // Text of an earlier run, which the new run has to replace rather than extend.
  WriteAll(user.LogPATh(), "old run\n");
  ASSERT_TRUE(user.ScriptUpload(TextUpload(
      "out.js", "console.log('one 100%');\nconsole.error('two');\nconsole.log('three');\n")));
  ASSERT_TRUE(user.RunScript("out.js"));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  // Output and error stream share one log in the order of writing, and the percent sign arrives
  // unchanged.
  EXPECT_EQ(*log, "one 100%\ntwo\nthree\n" + std::string(logs::kEndMarker));
}

TEST_F(ScriptTest, RunScriptReportsExitStatusAndMissingFiles) {
  User user(3);
  ASSERT_TRUE(user.ScriptUpload(TextUpload("fail.js", "console.log('before');\nprocess.exit(3);\n")));
  ASSERT_TRUE(user.RunScript("fail.js"));
  auto log = WaitLog(user);
  ASSERT_TRUE(log);
  // The exit status follows the script's last line and is joined directly by the end marker.
  EXPECT_EQ(*log, "before\nexit status 3" + std::string(logs::kEndMarker));

  // A name with blanks stays a name inside the folder: node reports the
  // missing file, nothing else is touched.
  ASSERT_TRUE(user.Loger().Remove());
  // The blanks are kept as part of the name, unlike in ScriptDelete, so the full path in node's
  // message contains them.
  ASSERT_TRUE(user.RunScript(" missing.js "));
  log = WaitLog(user);
  ASSERT_TRUE(log);
  EXPECT_TRUE(base::Contains(*log, user.GetUserStore({" missing.js "}))) << *log;
  EXPECT_TRUE(base::Contains(*log, "exit status 1")) << *log;
}

TEST_F(ScriptTest, RunScriptWithoutNodeLogsTheStartError) {
  User user(3);
  ASSERT_TRUE(user.ScriptUpload(TextUpload("a.js", "console.log(1)")));
  std::string empty = Path("emptybin");
  ASSERT_TRUE(base::MkdirAll(empty));
  std::optional<std::string> log;
  {
    // The only folder in PATH is empty, so node cannot be found. RunScript still succeeds, and the
    // start error appears in the log instead.
    ScopedEnv path("PATH", empty);
    ASSERT_TRUE(user.RunScript("a.js"));
    log = WaitLog(user);
  }
  ASSERT_TRUE(log);
  EXPECT_EQ(*log, "exec: \"node\": no such file or directory" + std::string(logs::kEndMarker));
}

TEST_F(ScriptTest, FullRunStartsNodeOncePerScriptWithItsFullPath) {
  User user(3);
  // The scripts can be empty, because the fake node records its arguments and never opens them.
  ASSERT_TRUE(user.ScriptUpload(TextUpload("one.js", "")));
  ASSERT_TRUE(user.ScriptUpload(TextUpload("two.js", "")));
  ASSERT_TRUE(user.ScriptUpload(TextUpload("skip.txt", "")));
  std::string record = Path("argv.txt");
  std::string bin = FakeProgram("node", record);
  {
    ScopedEnv path("PATH", bin + ":" + std::getenv("PATH"));
    ASSERT_TRUE(user.RunAll({"script"}));
    // The fake node prints nothing, which leaves the end marker alone in the log.
    EXPECT_EQ(ReadAll(user.LogPATh()), std::string(logs::kEndMarker));
    // Names given by a caller are bare names too.
    auto run = controller::Run::Begin(logs::GetLogs(3).value(), {3, controller::Trigger::kManual, "script"});
    // Each bad name gets its own line, so the first refusal does not stop the second. The record
    // compared below also shows that node was not started for either.
    user.RunScripts(*run, {"../one.js", "/etc/passwd"});
    EXPECT_EQ(StripPrefixes(ReadAll(user.LogPATh())), "非法的文件名称\n非法的文件名称\n");
  }
  std::string want;
  // Built in the order of ScriptFind, so the full run must start the scripts in that same order.
  for (const std::string& name : user.ScriptFind()) want += user.GetUserStore({name}) + "\n";
  EXPECT_EQ(ReadAll(record), want);
  EXPECT_TRUE(base::StartsWith(want, Path("qd_store/scripts/3/")));
  // Two lines with a closing line break split into three pieces. This shows that both scripts were
  // listed, so the comparison above was not between empty texts.
  EXPECT_EQ(base::Split(want, "\n").size(), 3u);
}

}  // namespace
}  // namespace controller_test
