/*
 * Starts child programs and collects their output. Spawn uses posix_spawn where the C library can
 * close descriptors in it, and SpawnByFork elsewhere; both put the child in its own process group,
 * with /dev/null as standard input and in place of any output given as a negative descriptor. A
 * successful Spawn returns a pid that the caller has to wait for. RunCapture shows the full order:
 * create a pipe, spawn, close the write end, read to the end, then wait.
 */
#include "base/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "base/fs.h"

extern char** environ;

// glibc 2.34 and later close descriptors inside posix_spawn (close_range, or
// /proc/self/fd on kernels without it); elsewhere Spawn forks by hand.
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
#define VENNICK_SPAWN_CLOSEFROM 1
#endif

namespace base {
namespace {

// Null for a signal without a name here; WaitStatusText then prints its number.
const char* SignalName(int sig) {
  switch (sig) {
    case SIGKILL: return "killed";
    case SIGTERM: return "terminated";
    case SIGSEGV: return "segmentation fault";
    case SIGABRT: return "aborted";
    case SIGINT: return "interrupt";
    case SIGPIPE: return "broken pipe";
    case SIGHUP: return "hangup";
    default: return nullptr;
  }
}

}  // namespace

std::string WaitStatusText(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    const char* name = SignalName(WTERMSIG(status));
    // The temporary string behind c_str() lives until the whole expression is done, so the pointer
    // is valid while it is appended. Signal 8 gives "signal: 8".
    return std::string("signal: ") + (name ? name : std::to_string(WTERMSIG(status)).c_str());
  }
  return "exit status unknown";
}

std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& [name, value] : extra) {
    // The "=" is part of the match, so HOME does not replace HOMEDIR.
    std::string prefix = name + "=";
    bool replaced = false;
    // Goes on after a match, so duplicate entries of the inherited environment all get the new
    // value. When extra names a variable twice, the later pair wins.
    for (std::string& entry : env) {
      if (entry.compare(0, prefix.size(), prefix) == 0) {
        entry = prefix + value;
        replaced = true;
      }
    }
    if (!replaced) env.push_back(prefix + value);
  }
  return env;
}

namespace {

// The argument and environment arrays of a child, kept alive together.
struct ChildArrays {
  // argv and envp point into these strings, so the stores must not change once the pointers are
  // taken, and a copy of the struct would still point into the original.
  std::vector<std::string> argv_store, env_store;
  std::vector<char*> argv, envp;

  explicit ChildArrays(const ProcessSpec& spec) {
    env_store = ChildEnvironment(spec.env);
    for (std::string& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
    argv_store.push_back(spec.program);
    argv_store.insert(argv_store.end(), spec.args.begin(), spec.args.end());
    for (std::string& a : argv_store) argv.push_back(a.data());
    // The exec functions find the end of each array by its null pointer.
    argv.push_back(nullptr);
  }
};

Error StartError(const ProcessSpec& spec, int err) {
  // ENOENT can come from the chdir or from the program itself; testing the directory tells which
  // one to name.
  if (!spec.dir.empty() && err == ENOENT && !Exists(spec.dir)) {
    return Error{"chdir " + spec.dir + ": " + ErrnoText(ENOENT)};
  }
  return Error{"exec: \"" + spec.program + "\": " + ErrnoText(err)};
}

// The program's path as execvp would find it through the service's PATH;
// empty when no executable file of that name is there.
std::string FindProgram(const std::string& program) {
  // A name with a slash skips the search and is not checked here; exec reports what is wrong with
  // it.
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  // With "<=" an empty last element is still visited: for "/bin:" the second round starts at 5,
  // the length, and searches the current directory.
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    struct stat st;
    // Directories usually have the execute bit as well, so the regular-file test is needed beside
    // access().
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    start = end + 1;
  }
  return "";
}

// Closes every descriptor from `from` up, except keep. Async-signal-safe.
void CloseFrom(int from, int keep) {
#ifdef SYS_close_range
  bool done = true;
  // Closes around keep in two ranges: from 3 with keep 7 closes 3 to 6, then 8 and up. When keep
  // equals from, the first range would be empty and is skipped.
  if (keep >= from) {
    if (keep > from && ::syscall(SYS_close_range, from, keep - 1, 0) != 0) done = false;
    if (done && ::syscall(SYS_close_range, keep + 1, ~0U, 0) != 0) done = false;
  } else if (::syscall(SYS_close_range, from, ~0U, 0) != 0) {
    done = false;
  }
  if (done) return;
#endif
  // Kernels before 5.9: every possible descriptor up to the limit.
  struct rlimit limit;
  long top = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                 ? static_cast<long>(limit.rlim_cur)
                 : 65536;
  for (long fd = from; fd < top; ++fd) {
    if (fd != keep) ::close(static_cast<int>(fd));
  }
}

// In the forked child: makes target refer to fd, clearing close-on-exec
// even when they are the same descriptor.
bool Place(int fd, int target) {
  // dup2 clears close-on-exec on the copy, but does nothing when both numbers are equal, hence the
  // separate fcntl.
  if (fd == target) return ::fcntl(fd, F_SETFD, 0) == 0;
  return ::dup2(fd, target) == target;
}

}  // namespace

Result<int> Spawn(const ProcessSpec& spec, int stdout_fd, int stderr_fd) {
#ifndef VENNICK_SPAWN_CLOSEFROM
  return internal::SpawnByFork(spec, stdout_fd, stderr_fd);
#else
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they are added, so the outputs are in place before the
  // descriptors above 2 are closed.
  if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (stderr_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stderr_fd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Nothing of the service (client sockets, database, logs) reaches the
  // child, whether or not it was opened close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its pid, so a signal to the
  // parent's group does not reach it.
  posix_spawnattr_setpgroup(&attr, 0);

  ChildArrays arrays(spec);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, spec.program.c_str(), &actions, &attr, arrays.argv.data(), arrays.envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns the error number itself; errno is not the place to look.
  if (rc != 0) return StartError(spec, rc);
  return static_cast<int>(pid);
#endif
}

namespace internal {

Result<int> SpawnByFork(const ProcessSpec& spec, int stdout_fd, int stderr_fd) {
  // Everything the child needs is made before fork: after it, in a
  // process with other threads, only async-signal-safe calls are allowed.
  const std::string path = FindProgram(spec.program);
  if (path.empty()) return StartError(spec, ENOENT);
  ChildArrays arrays(spec);
  int report[2];  // the child writes errno here when it cannot exec
  // Close-on-exec is what signals success: a working execve closes the child's write end, and the
  // parent reads end of file instead of an errno.
  if (::pipe2(report, O_CLOEXEC) != 0) return Error{"pipe: " + ErrnoText(errno)};

  pid_t pid = ::fork();
  if (pid < 0) {
    // Saved first, since the close calls may change errno.
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return Error{"fork: " + ErrnoText(err)};
  }
  if (pid == 0) {
    // Leaves through _exit, so that the exit handlers and stdio buffers copied from the parent do
    // not run or get flushed twice.
    auto fail = [&](int err) {
      ssize_t ignored = ::write(report[1], &err, sizeof err);
      (void)ignored;
      ::_exit(127);
    };
    ::setpgid(0, 0);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null_fd < 0) fail(errno);
    if (!Place(null_fd, STDIN_FILENO)) fail(errno);
    if (!Place(stdout_fd >= 0 ? stdout_fd : null_fd, STDOUT_FILENO)) fail(errno);
    if (!Place(stderr_fd >= 0 ? stderr_fd : null_fd, STDERR_FILENO)) fail(errno);
    if (!spec.dir.empty() && ::chdir(spec.dir.c_str()) != 0) fail(errno);
    // The report pipe stays open up to execve, so that its failure can still be sent.
    CloseFrom(STDERR_FILENO + 1, report[1]);
    ::execve(path.c_str(), arrays.argv.data(), arrays.envp.data());
    fail(errno);
  }
  ::close(report[1]);
  int err = 0;
  ssize_t n;
  // The parent's own write end had to be closed first, or this read would never see end of file.
  do {
    n = ::read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    // The failed child is reaped here, because the caller gets an error and no pid to wait for.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return StartError(spec, err);
  }
  return static_cast<int>(pid);
}

}  // namespace internal

Result<std::string> RunCapture(const ProcessSpec& spec, std::string* output) {
  if (output) output->clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Error{"pipe: " + ErrnoText(errno)};
  auto pid = Spawn(spec, fds[1], -1);
  // While the parent held this end open, the loop below would never reach end of file.
  close(fds[1]);
  if (!pid) {
    close(fds[0]);
    return pid.error();
  }
  std::string out;
  char buf[4096];
  // Reads everything before waiting: a child that fills the pipe blocks until someone reads, so
  // waiting first could hang both. The end comes when the last holder of the write end closes it,
  // which may be a process the child started.
  while (true) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // Set before the status is checked, so the caller gets the text of a failing program too; with
  // exit code 2 the result itself is only the error "exit status 2".
  if (output) *output = out;
  int status = 0;
  while (waitpid(pid.value(), &status, 0) < 0) {
    if (errno != EINTR) return Error{"wait: " + ErrnoText(errno)};
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Error{WaitStatusText(status)};
  return out;
}

}  // namespace base
