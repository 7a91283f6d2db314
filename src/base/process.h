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
// group of its own. Returns the child's pid or the start error
// ("exec: \"node\": no such file or directory").
Result<int> Spawn(const ProcessSpec& spec, int stdout_fd, int stderr_fd);

// Runs spec to its end and returns its standard output (standard error is
// discarded). Fails when it cannot start or ends with a non-zero status.
Result<std::string> RunCapture(const ProcessSpec& spec);

// The exit status in words: "exit status 2", "signal: killed".
std::string WaitStatusText(int status);

// The environment array for a child: environ with extra pairs applied.
std::vector<std::string> ChildEnvironment(const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace base
