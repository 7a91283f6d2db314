#include "runner/terminal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/fs.h"
#include "base/process.h"
#include "base/run_token.h"

namespace runner {
namespace {

constexpr size_t kChunk = 4096;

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
  std::array<char, kChunk> buffer;
  while (true) {
    ssize_t n = read(fds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)logger.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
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
