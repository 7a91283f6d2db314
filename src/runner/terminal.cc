#include "runner/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "base/fs.h"
#include "base/process.h"
#include "base/run_token.h"

namespace runner {
namespace {

constexpr size_t kChunk = 4096;
// Reads that have already arrived are handed to the log together, up to
// this many of them: one append instead of one per read.
constexpr size_t kBatchReads = 16;
constexpr size_t kPipeBytes = 256 << 10;

// Reads fd in pieces of at most kChunk bytes into one reused buffer and
// gives logger every batch of pieces as soon as the pipe has nothing more
// ready (or the batch holds `batch` pieces), so output is in the log as soon
// as it was read. A blocking fd must come with a batch of 1. Returns at the
// end of the stream or a read error.
void Pump(logs::Logger& logger, int fd, size_t batch) {
  auto buffer = std::make_unique<char[]>(kChunk * kBatchReads);
  std::string_view pieces[kBatchReads];
  size_t count = 0, used = 0;
  auto hand_over = [&] {
    if (count == 0) return;
    (void)logger.WritePieces(std::span<const std::string_view>(pieces, count));
    count = 0;
    used = 0;
  };
  while (true) {
    ssize_t n = read(fd, buffer.get() + used, kChunk);
    if (n > 0) {
      pieces[count++] = std::string_view(buffer.get() + used, static_cast<size_t>(n));
      used += static_cast<size_t>(n);
      if (count == batch) hand_over();
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      hand_over();  // nothing more ready: what came is written before waiting
      pollfd p{fd, POLLIN, 0};
      int ready;
      while ((ready = poll(&p, 1, -1)) < 0 && errno == EINTR) {
      }
      if (ready < 0) break;
      continue;
    }
    break;
  }
  hand_over();
}

base::Status Stream(logs::Logger& logger, const base::ProcessSpec& spec) {
  // A run its owner stopped starts nothing more.
  if (base::RunStopped()) return base::Error{"stopped"};
  base::RunToken* run = base::CurrentRun();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    base::Error e{"pipe: " + base::ErrnoText(errno)};
    (void)logger.Write(e.message);
    return e;
  }
  auto pid = base::Spawn(spec, fds[1], fds[1]);
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    (void)logger.Write(pid.error().message);
    return pid.error();
  }
  if (run) {
    std::string step = spec.program;
    for (const std::string& a : spec.args) step += " " + a;
    run->SetStep(spec.program == "sh" && spec.args.size() == 2 ? spec.args[1] : step);
    run->SetChild(pid.value());
  }
  // Room for a few batches in the pipe, so a fast child writes on while
  // the last batch is appended (the kernel fills it only as output waits;
  // if refused, the default size stays).
  (void)fcntl(fds[0], F_SETPIPE_SZ, static_cast<int>(kPipeBytes));
  // Only this end is non-blocking: the child's end stays as it was.
  // Should that fail, every read is handed over alone.
  const int flags = fcntl(fds[0], F_GETFL);
  const bool nonblocking = flags >= 0 && fcntl(fds[0], F_SETFL, flags | O_NONBLOCK) == 0;
  Pump(logger, fds[0], nonblocking ? kBatchReads : 1);
  close(fds[0]);
  if (run) {
    // Waits without reaping, so the group the token may still kill cannot
    // be a new one under a reused id.
    siginfo_t info;
    while (waitid(P_PID, static_cast<id_t>(pid.value()), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    run->SetChild(0);
  }
  int status = 0;
  while (waitpid(pid.value(), &status, 0) < 0) {
    if (errno != EINTR) return {};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) (void)logger.Write(base::WaitStatusText(status));
  return {};
}

}  // namespace

base::Result<std::string> Shell(const std::string& name, const std::vector<std::string>& args) {
  return base::RunCapture({name, args, "", {}});
}

base::Status NodeJS(logs::Logger& logger, const std::string& name, const std::vector<std::string>& args,
                    const Env& env, const std::string& dir) {
  return Stream(logger, {name, args, dir, env});
}

base::Status Repo(logs::Logger& logger, const std::string& dir, const std::string& command_line, const Env& env) {
  return Stream(logger, {"sh", {"-c", command_line}, dir, env});
}

}  // namespace runner
