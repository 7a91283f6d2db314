#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "logs/logger.h"
#include "runner/terminal.h"
#include "testing/testing.h"

namespace {

using testing_util::ReadAll;
using testing_util::TempDir;

// Records every raw write so chunking can be checked.
class RecordingLog final : public logs::Logger {
 public:
  base::Status Close() override { return {}; }
  base::Result<size_t> END() override { return Write(logs::kEndMarker); }
  base::Status Remove() override {
    writes.clear();
    return {};
  }
  base::Result<size_t> Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return bytes.size();
  }
  void Entry(std::string_view message) override { writes.emplace_back(message); }
  std::string All() const {
    std::string out;
    for (const auto& w : writes) out += w;
    return out;
  }
  std::vector<std::string> writes;
};

TEST(Shell, CapturesStdoutOnly) {
  auto out = runner::Shell("sh", {"-c", "echo out; echo err >&2"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out.value(), "out\n");
}

TEST(Shell, FailuresReturnNoText) {
  auto failed = runner::Shell("sh", {"-c", "echo printed; exit 1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 1");
  auto missing = runner::Shell("vennick-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("vennick-no-such-program"), std::string::npos);
}

TEST(Stream, MergesBothStreamsInOrder) {
  RecordingLog log;
  ASSERT_TRUE(runner::NodeJS(log, "sh", {"-c", "echo one; echo two >&2; echo three"}));
  EXPECT_EQ(log.All(), "one\ntwo\nthree\n");
}

TEST(Stream, FailingChildGetsExitStatusInWords) {
  RecordingLog log;
  ASSERT_TRUE(runner::NodeJS(log, "sh", {"-c", "echo partial; exit 3"}));
  EXPECT_EQ(log.All(), "partial\nexit status 3");
}

TEST(Stream, StartFailureIsLoggedAndReturned) {
  RecordingLog log;
  auto s = runner::NodeJS(log, "vennick-no-such-program", {"x"});
  ASSERT_FALSE(s);
  EXPECT_EQ(log.All(), s.error().message);
}

TEST(Stream, LargeOutputArrivesInPiecesOfAtMost4096) {
  RecordingLog log;
  ASSERT_TRUE(runner::NodeJS(log, "sh", {"-c", "head -c 10000 /dev/zero | tr '\\0' x"}));
  EXPECT_EQ(log.All(), std::string(10000, 'x'));
  EXPECT_GE(log.writes.size(), 3u);
  for (const auto& w : log.writes) EXPECT_LE(w.size(), 4096u);
}

TEST(Stream, ArgumentsAreNeverInterpretedByAShell) {
  TempDir dir;
  RecordingLog log;
  std::string marker = dir.File("pwned");
  ASSERT_TRUE(runner::NodeJS(log, "echo", {"a; touch " + marker, "$(touch " + marker + ")"}));
  EXPECT_FALSE(base::Exists(marker));
  EXPECT_EQ(log.All(), "a; touch " + marker + " $(touch " + marker + ")\n");
}

TEST(Repo, RunsCommandLineInDirectoryWithChildOnlyEnvironment) {
  TempDir dir;
  RecordingLog log;
  ASSERT_TRUE(runner::Repo(log, dir.path(), "pwd; echo $VENNICK_T", {{"VENNICK_T", "1"}, {"VENNICK_T", "2"}}));
  EXPECT_EQ(log.All(), dir.path() + "\n2\n");
  EXPECT_EQ(std::getenv("VENNICK_T"), nullptr);
}

TEST(Repo, ShellFailureIsOnlyInTheLog) {
  RecordingLog log;
  EXPECT_TRUE(runner::Repo(log, "/", "vennick-no-such-command"));
  EXPECT_NE(log.All().find("not found"), std::string::npos);
  EXPECT_NE(log.All().find("exit status 127"), std::string::npos);
}

TEST(Repo, MissingDirectoryIsAStartError) {
  RecordingLog log;
  EXPECT_FALSE(runner::Repo(log, "/nonexistent-vennick-dir", "true"));
  EXPECT_FALSE(log.All().empty());
}

}  // namespace
