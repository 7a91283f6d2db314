#pragma once
// Runners of outside programs (node, npm, git, sh). Programs are started
// directly with an argument list; only Repo goes through `sh -c`, on
// purpose, with a fixed command line of the service.
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "logs/logger.h"

namespace runner {

using Env = std::vector<std::pair<std::string, std::string>>;

// Runs name with args to its end and returns its standard output (standard
// error discarded). Fails, returning no text, when it cannot start or ends
// with a non-zero status or a signal.
base::Result<std::string> Shell(const std::string& name, const std::vector<std::string>& args);

// Runs name with args (and extra environment pairs), streaming standard
// output and standard error, interleaved, into logger: the pipe is read in
// pieces of at most 4096 bytes into one reused buffer, and the pieces that
// have already arrived (up to 16) go to logger together through
// WritePieces, as soon as the pipe has nothing more ready, so output is in
// the log while the child runs. A start failure is written into the log and
// returned; a failing child only gets its exit status in words written after
// its output.
base::Status NodeJS(logs::Logger& logger, const std::string& name, const std::vector<std::string>& args,
                    const Env& env = {}, const std::string& dir = "");

// `sh -c command_line` in dir, streamed into logger as NodeJS does.
base::Status Repo(logs::Logger& logger, const std::string& dir, const std::string& command_line,
                  const Env& env = {});

}  // namespace runner
