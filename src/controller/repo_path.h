#pragma once
// The rule that keeps the file endpoints inside the caller's script
// repositories. A path is compared after it has been made absolute against
// the working directory, cleaned, and had its symbolic links resolved, and
// the same is done with every repository directory; only a path equal to a
// repository directory or below one (the next character is "/") passes.
#include <string>
#include <vector>

#include "base/result.h"

namespace controller {

// The refusal text of RepoPath.
inline constexpr const char* kOutsideRepos = "path is outside your repositories";

// Makes path absolute and cleaned, then resolves symbolic links in its
// longest existing leading part; the missing rest is appended unchanged (a
// part that does not exist cannot be a link). So a file that is about to be
// created is resolved through its parent directory. Fails with the file
// system's text when resolving fails for a reason other than a missing
// entry (a link to nothing counts as such a failure: its target could be
// anywhere), and with "invalid path" for a path holding a NUL byte.
base::Result<std::string> ResolvePath(const std::string& path);

// Whether resolved (an absolute, cleaned path) is dir or lies below it.
bool PathWithin(const std::string& resolved, const std::string& dir);

// Resolves path and checks it against repo_dirs (each resolved the same
// way; empty entries and those resolving to "/" are skipped). Returns the
// resolved path, which is the one to open, or kOutsideRepos.
base::Result<std::string> RepoPath(const std::string& path, const std::vector<std::string>& repo_dirs);

// The path rules of adding and cloning a repository, on a trimmed path:
// "请使用绝对路径", "请忽使用根路径", "仓库路径不能为空", or the stat error of a
// missing path.
base::Status CheckRepoPath(const std::string& path);

// The rules of pointing an existing repository at another directory, on a
// trimmed path, stricter than those of adding one: "仓库路径不能为空" for
// an empty path, "请使用绝对路径" unless it starts with "/", "请忽使用根路径"
// when it cleans to "/" ("/.", "//", "/tmp/.."), then the stat error of a
// missing path. Returns the cleaned path, the one to store.
base::Result<std::string> CheckMovedRepoPath(const std::string& path);

}  // namespace controller
