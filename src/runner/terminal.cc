#include "runner/terminal.h"

#include <fcntl.h>
#include <spawn.h>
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
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);

  std::vector<std::string> env = base::ChildEnvironment(spec.env);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{spec.program};
  argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = 0;
  int rc = posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    std::string what = "exec: \"" + spec.program + "\": " + base::ErrnoText(rc);
    if (!spec.dir.empty() && rc == ENOENT && !base::Exists(spec.dir)) {
      what = "chdir " + spec.dir + ": " + base::ErrnoText(ENOENT);
    }
    (void)logger.Write(what);
    return base::Error{what};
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
  while (waitpid(pid, &status, 0) < 0) {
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
