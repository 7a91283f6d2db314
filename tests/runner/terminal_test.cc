/*
 * Starts real child processes through the runner's entry points and checks the text, errors and
 * open descriptors that result. Two in-memory loggers stand in for the log where the size and
 * grouping of writes matter, while tests of timing and size limits read a real log file in a
 * temporary directory. The descriptor tests first open sockets and files in this process, then
 * have a child shell list what it inherited. The children use ordinary tools such as sh, seq, head
 * and tr, which must be on the PATH.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include "base/fs.h"
#include "base/process.h"
#include "logs/logger.h"
#include "runner/terminal.h"
#include "testing/env.h"
#include "testing/testing.h"

namespace {

using testing_util::ReadAll;
using testing_util::TempDir;

// Records every raw write so chunking can be checked.
class RecordingLog final : public logs::Logger {
 public:
  base::Status Close() override { return {}; }
  // Goes through Write, so the marker shows up as one more recorded write.
  base::Result<size_t> END() override { return Write(logs::kEndMarker); }
  base::Status Remove() override {
    writes.clear();
    return {};
  }
  // Stores a copy, as the view is only known to be good during the call, and reports the full size
  // as written.
  base::Result<size_t> Write(std::string_view bytes) override {
    writes.emplace_back(bytes);
    return bytes.size();
  }
  // Keeps the bare message without a date or line break, which lets tests compare the whole log
  // text exactly.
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

// A failed command yields an error in place of a value, so what it printed before exiting can't be
// mistaken for a result.
TEST(Shell, FailuresReturnNoText) {
  auto failed = runner::Shell("sh", {"-c", "echo printed; exit 1"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "exit status 1");
  auto missing = runner::Shell("vennick-no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message.find("vennick-no-such-program"), std::string::npos);
}

// The order across the two streams is part of the check. With a separate pipe for each, "two"
// could land before "one" or after "three".
TEST(Stream, MergesBothStreamsInOrder) {
  RecordingLog log;
  ASSERT_TRUE(runner::NodeJS(log, "sh", {"-c", "echo one; echo two >&2; echo three"}));
  EXPECT_EQ(log.All(), "one\ntwo\nthree\n");
}

// NodeJS still reports success when the child starts and then fails. The exit status is found only
// in the log, after the child's own output.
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

// 10000 bytes in pieces of at most 4096 need three writes or more, for example 4096, 4096 and
// 1808.
TEST(Stream, LargeOutputArrivesInPiecesOfAtMost4096) {
  RecordingLog log;
  ASSERT_TRUE(runner::NodeJS(log, "sh", {"-c", "head -c 10000 /dev/zero | tr '\\0' x"}));
  EXPECT_EQ(log.All(), std::string(10000, 'x'));
  EXPECT_GE(log.writes.size(), 3u);
  for (const auto& w : log.writes) EXPECT_LE(w.size(), 4096u);
}

// Records the batches the runner hands over, and their pieces.
class BatchLog final : public logs::Logger {
 public:
  base::Status Close() override { return {}; }
  base::Result<size_t> END() override { return Write(logs::kEndMarker); }
  base::Status Remove() override { return {}; }
  base::Result<size_t> Write(std::string_view bytes) override {
    text.append(bytes);
    max_piece = std::max(max_piece, bytes.size());
    return bytes.size();
  }
  // Counts the batch, then hands it to the base class. The pieces have to arrive at Write from
  // there, since that is where text and max_piece are filled.
  base::Result<size_t> WritePieces(std::span<const std::string_view> pieces) override {
    ++batches;
    max_batch = std::max(max_batch, pieces.size());
    return Logger::WritePieces(pieces);
  }
  void Entry(std::string_view message) override { text.append(message); }
  std::string text;
  // max_batch counts pieces, max_piece counts bytes.
  size_t batches = 0, max_batch = 0, max_piece = 0;
};

TEST(Stream, BatchedReadsKeepEveryByteInOrder) {
  // About 1.9 MB of numbered lines on both streams, in writes of every size.
  BatchLog log;
  ASSERT_TRUE(runner::NodeJS(log, "sh", {"-c", "seq 1 200000; seq 200001 250000 >&2; printf end"}));
  std::string want;
  for (int i = 1; i <= 250000; ++i) want += std::to_string(i) + "\n";
  want += "end";
  EXPECT_EQ(log.text, want);
  EXPECT_LE(log.max_piece, 4096u);
  EXPECT_LE(log.max_batch, 16u);
  // A full batch is 16 pieces of 4096 bytes, 65536 in all. Fewer batches than the total divided by
  // that could not have carried the text.
  EXPECT_GE(log.batches, want.size() / (16 * 4096));
}

TEST(Stream, OutputReachesTheLogWhileTheChildPauses) {
  // A line (and a piece without a line break), then a pause: both are in
  // the log file long before the child ends, not held for a fuller batch.
  TempDir dir;
  auto log = logs::OpenLog(dir.File("1.txt"));
  ASSERT_TRUE(log);
  std::atomic<bool> done{false};
  // The call blocks until the child ends, so it runs on its own thread while this one polls the
  // file.
  std::thread run([&] {
    (void)runner::NodeJS(*log.value(), "sh", {"-c", "echo first; printf partial; sleep 2; echo second"});
    done = true;
  });
  std::string seen;
  bool early = false;
  // Polls for at least five seconds if need be, well over the child's pause of two, and gives up
  // early once the child is done.
  for (int i = 0; i < 1000 && !done; ++i) {
    seen = ReadAll(dir.File("1.txt"));
    if (seen == "first\npartial") {
      // Finding the text counts only if the run has not finished yet; otherwise it may have been
      // written at the end.
      early = !done;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Must come before the checks that follow: the thread uses locals by reference, and the file is
  // complete only after it ends.
  run.join();
  EXPECT_TRUE(early) << "log while the child slept: \"" << seen << "\"";
  EXPECT_EQ(ReadAll(dir.File("1.txt")), "first\npartialsecond\n");
}

TEST(Stream, ArgumentsAreNeverInterpretedByAShell) {
  TempDir dir;
  RecordingLog log;
  std::string marker = dir.File("pwned");
  // Either argument would create the marker file if a shell read it. Passed straight to echo, both
  // are printed as they stand, joined by a space.
  ASSERT_TRUE(runner::NodeJS(log, "echo", {"a; touch " + marker, "$(touch " + marker + ")"}));
  EXPECT_FALSE(base::Exists(marker));
  EXPECT_EQ(log.All(), "a; touch " + marker + " $(touch " + marker + ")\n");
}

TEST(Repo, RunsCommandLineInDirectoryWithChildOnlyEnvironment) {
  TempDir dir;
  RecordingLog log;
  // The variable is given twice and the last value wins, so the child prints 2.
  ASSERT_TRUE(runner::Repo(log, dir.path(), "pwd; echo $VENNICK_T", {{"VENNICK_T", "1"}, {"VENNICK_T", "2"}}));
  EXPECT_EQ(log.All(), dir.path() + "\n2\n");
  // The setting must not leak into this process's own environment.
  EXPECT_EQ(std::getenv("VENNICK_T"), nullptr);
}

// The shell itself starts, so Repo succeeds. 127 is the shell's exit status for a command it can't
// find.
TEST(Repo, ShellFailureIsOnlyInTheLog) {
  RecordingLog log;
  EXPECT_TRUE(runner::Repo(log, "/", "vennick-no-such-command"));
  EXPECT_NE(log.All().find("not found"), std::string::npos);
  EXPECT_NE(log.All().find("exit status 127"), std::string::npos);
}

// Here no command runs at all, so the call fails, yet the reason is logged as well.
TEST(Repo, MissingDirectoryIsAStartError) {
  RecordingLog log;
  EXPECT_FALSE(runner::Repo(log, "/nonexistent-vennick-dir", "true"));
  EXPECT_FALSE(log.All().empty());
}

// Descriptors the service holds open without close-on-exec while it starts
// a child: a listening socket, a connected client and the service's end of
// it, a file, and a copy of that file at a high number.
class OpenDescriptors {
 public:
  OpenDescriptors() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which lets the system choose a free one. getsockname then reads it back
    // into addr for the connect below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    // Connecting before accept works on a single thread because the kernel completes the handshake
    // into the listen queue.
    client_ = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    accepted_ = ::accept(listener_, nullptr, nullptr);
    file_ = ::open(dir_.File("held").c_str(), O_WRONLY | O_CREAT, 0600);
    // The copy made by dup2 is never close-on-exec. The call fails if the process may not have
    // 1000 as a descriptor number, and ok() then reports it.
    high_ = ::dup2(file_, 1000);
  }
  ~OpenDescriptors() {
    for (int fd : {listener_, client_, accepted_, file_, high_}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ok() const {
    for (int fd : {listener_, client_, accepted_, file_, high_}) {
      // F_GETFD gives 0 for an open descriptor without the close-on-exec flag, 1 with the flag,
      // and -1 if it is closed.
      if (fd < 0 || ::fcntl(fd, F_GETFD) != 0) return false;  // open, and inherited by default
    }
    return true;
  }

 private:
  TempDir dir_;
  int listener_ = -1, client_ = -1, accepted_ = -1, file_ = -1, high_ = -1;
};

// Lists the child's own open descriptors with shell built-ins only (ls or a
// glob would open a directory descriptor of their own).
constexpr const char* kListDescriptors =
    "i=0; while [ $i -lt 1100 ]; do [ -e /proc/self/fd/$i ] && echo $i; i=$((i+1)); done";

// Runs spec through spawn with standard output and standard error on a
// pipe; what the child printed.
std::string RunThrough(const std::function<base::Result<int>(const base::ProcessSpec&, int, int)>& spawn,
                       const base::ProcessSpec& spec) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  // The parent's copy of the write end has to be closed right after this, or the read loop would
  // never see end of file.
  auto pid = spawn(spec, fds[1], fds[1]);
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  // When the start failed there is no child to wait for, and the error text takes the place of the
  // output.
  if (!pid) return pid.error().message;
  ::waitpid(pid.value(), nullptr, 0);
  return out;
}

TEST(Descriptors, ChildrenGetOnlyStandardInputOutputAndError) {
  OpenDescriptors held;
  // Without this check a failed setup would let the test pass with nothing to leak.
  ASSERT_TRUE(held.ok());
  RecordingLog log;
  // The listing loop runs to 1099, so it also covers the copy held at 1000.
  ASSERT_TRUE(runner::Repo(log, "/", kListDescriptors));
  EXPECT_EQ(log.All(), "0\n1\n2\n");
  RecordingLog node_log;
  ASSERT_TRUE(runner::NodeJS(node_log, "sh", {"-c", kListDescriptors}));
  EXPECT_EQ(node_log.All(), "0\n1\n2\n");
  auto shell = runner::Shell("sh", {"-c", kListDescriptors});
  ASSERT_TRUE(shell);
  EXPECT_EQ(shell.value(), "0\n1\n2\n");
}

// The fork path that C libraries without posix_spawn's close action take
// behaves like the posix_spawn path.
TEST(Descriptors, TheForkPathClosesThemTooAndStartsAlike) {
  OpenDescriptors held;
  ASSERT_TRUE(held.ok());
  TempDir dir;
  struct Case {
    base::ProcessSpec spec;
    std::string want;
  };
  // A spec is program, arguments, directory and environment. In the second row "eof" appears
  // because read fails at once: the child's standard input has nothing to give. The last two rows
  // never start, so their expected text is the error message.
  const std::vector<Case> cases = {
      {{"sh", {"-c", kListDescriptors}, "", {}}, "0\n1\n2\n"},
      {{"sh", {"-c", "pwd; echo $VENNICK_T; read x || echo eof; echo err >&2"}, dir.path(), {{"VENNICK_T", "2"}}},
       dir.path() + "\n2\neof\nerr\n"},
      {{"vennick-no-such-program", {}, "", {}}, "exec: \"vennick-no-such-program\": no such file or directory"},
      {{"true", {}, "/nonexistent-vennick-dir", {}}, "chdir /nonexistent-vennick-dir: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spec.program + " " + (c.spec.args.empty() ? "" : c.spec.args.back()));
    EXPECT_EQ(RunThrough(base::internal::SpawnByFork, c.spec), c.want);
    EXPECT_EQ(RunThrough(base::Spawn, c.spec), c.want);
  }
}

TEST(Repo, OutputPastTheLogLimitIsDroppedWhileTheChildRunsToItsEnd) {
  // Set before the log is opened, so that the limit is in place from the first write.
  testing_util::ScopedEnv limit("VENNICK_MAX_LOG", "1M");
  TempDir dir;
  auto log = logs::OpenLog(dir.File("1.txt"));
  ASSERT_TRUE(log);
  // 64 MiB of output; the child ends and the end marker still follows.
  ASSERT_TRUE(runner::Repo(*log.value(), dir.path(), "head -c 67108864 /dev/zero | tr '\\0' x; echo done"));
  ASSERT_TRUE(log.value()->END());
  std::string text = ReadAll(dir.File("1.txt"));
  // The 200 bytes leave room for the notice and the end marker, which are written past the limit.
  EXPECT_LE(text.size(), (1u << 20) + 200);
  // First and last position agree when there is one notice, but also when there is none, hence the
  // next check.
  EXPECT_EQ(text.find(logs::FullNotice(1 << 20)), text.rfind(logs::FullNotice(1 << 20)));
  EXPECT_NE(text.find(logs::FullNotice(1 << 20)), std::string::npos);
  EXPECT_TRUE(text.ends_with(std::string(logs::kEndMarker)));
}

TEST(Repo, BatchesPastTheLogLimitLeaveTheOutputsStartAndOneNotice) {
  testing_util::ScopedEnv limit("VENNICK_MAX_LOG", "100K");
  TempDir dir;
  auto log = logs::OpenLog(dir.File("1.txt"));
  ASSERT_TRUE(log);
  // These five bytes count towards the limit too.
  ASSERT_TRUE(log.value()->Write("kept\n"));
  ASSERT_TRUE(runner::Repo(*log.value(), dir.path(), "seq 1 100000"));
  ASSERT_TRUE(log.value()->END());
  const std::string text = ReadAll(dir.File("1.txt"));
  const std::string notice = logs::FullNotice(100 << 10) + "\n";
  const size_t at = text.find(notice);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find(logs::FullNotice(100 << 10), at + 1), std::string::npos);
  // Before the notice's date-time prefix: the start of the output, whole
  // reads only, within the limit.
  ASSERT_GE(at, 20u);
  // The 20 bytes cut off are the date and time in front of the notice.
  const std::string before = text.substr(0, at - 20);
  std::string all = "kept\n";
  for (int i = 1; i <= 100000; ++i) all += std::to_string(i) + "\n";
  EXPECT_LE(before.size(), 100u << 10);
  // A read that does not fit is dropped whole. As a read is at most 4096 bytes, the kept text
  // falls short of the limit by less than that: over 98304 bytes and up to 102400.
  EXPECT_GT(before.size(), (100u << 10) - 4096);
  EXPECT_EQ(all.substr(0, before.size()), before);
  EXPECT_EQ(text.substr(at + notice.size()), std::string(logs::kEndMarker));
}

}  // namespace
