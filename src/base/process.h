#pragma once
// Child processes started directly (never through a shell unless the caller
// names sh): argument list, optional working directory, explicit environment,
// standard input from /dev/null, own process group.
#include <string>
#include <vector>

#include "base/result.h"

namespace base {

struct ProcessSpec {
  std::string program;             // looked up in PATH
  std::vector<std::string> args;   // without the program name
  std::string dir;                 // working directory; "" = inherit
  // Extra variables (name, value) over the service's own environment; a
  // later pair replaces an earlier one of the same name.
  std::vector<std::pair<std::string, std::string>> env;
};

// Starts spec with standard input from /dev/null, standard output on
// stdout_fd and standard error on stderr_fd (-1: /dev/null), in a process
// group of its own. The child gets no other descriptor of the service: every
// one above 2 is closed in it, close-on-exec or not. Returns the child's pid or the start error
// ("exec: \"node\": no such file or directory").
Result<int> Spawn(const ProcessSpec& spec, int stdout_fd, int stderr_fd);

namespace internal {
// Spawn by fork and exec, closing descriptors by hand (close_range, or each
// one up to the descriptor limit on older kernels): the way Spawn goes where
// the C library cannot close descriptors in posix_spawn. Tests call it
// directly.
Result<int> SpawnByFork(const ProcessSpec& spec, int stdout_fd, int stderr_fd);
}  // namespace internal

// Runs spec to its end and returns its standard output (standard error is
// discarded). Fails when it cannot start or ends with a non-zero status;
// when output is given, it receives what the program printed either way
// ("" when it could not start).
Result<std::string> RunCapture(const ProcessSpec& spec, std::string* output = nullptr);

// The exit status in words: "exit status 2", "signal: killed".
std::string WaitStatusText(int status);

// The environment array for a child: environ with extra pairs applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace base
