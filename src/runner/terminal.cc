#include "runner/terminal.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/fs.h"
#include "base/process.h"

namespace runner {
namespace {

constexpr size_t kChunk = 4096;

base::Status Stream(logs::Logger& logger, const base::ProcessSpec& spec) {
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
  std::array<char, kChunk> buffer;
  while (true) {
    ssize_t n = read(fds[0], buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    (void)logger.Write(std::string_view(buffer.data(), static_cast<size_t>(n)));
  }
  close(fds[0]);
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
