#include "controller/repo_path.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cerrno>

#include "base/fs.h"

namespace controller {
namespace {

// realpath(3) of path; *err holds errno on failure.
bool RealPath(const std::string& path, std::string* out, int* err) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) {
    *err = errno;
    return false;
  }
  *out = resolved;
  std::free(resolved);
  return true;
}

}  // namespace

base::Result<std::string> ResolvePath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return base::Error{"invalid path"};
  const std::string abs = base::PathAbs(path);
  // Walk up until a leading part exists; abs is cleaned, so the parts that
  // are cut off are plain names, never "." or "..".
  std::string head = abs;
  std::string tail;
  while (true) {
    std::string real;
    int err = 0;
    if (RealPath(head, &real, &err)) {
      if (tail.empty()) return real;
      return real == "/" ? "/" + tail : real + "/" + tail;
    }
    if (err != ENOENT && err != ENOTDIR) return base::SysError("realpath", head, err);
    // An entry that exists but cannot be resolved is a link to nothing; its
    // target may lie anywhere, so it is not treated as a missing name.
    struct stat st;
    if (err == ENOENT && ::lstat(head.c_str(), &st) == 0) return base::SysError("realpath", head, err);
    if (head == "/") return abs;  // cannot happen: "/" always exists
    size_t slash = head.rfind('/');
    std::string name = head.substr(slash + 1);
    tail = tail.empty() ? name : name + "/" + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
}

base::Result<std::string> CheckMovedRepoPath(const std::string& path) {
  if (path.empty()) return base::Error{"仓库路径不能为空"};
  if (path.front() != '/') return base::Error{"请使用绝对路径"};
  const std::string cleaned = base::PathClean(path);
  if (cleaned == "/") return base::Error{"请忽使用根路径"};
  int err = 0;
  if (!base::Exists(cleaned, &err)) return base::SysError("stat", cleaned, err);
  return cleaned;
}

bool PathWithin(const std::string& resolved, const std::string& dir) {
  if (resolved == dir) return true;
  if (dir.empty() || resolved.size() <= dir.size()) return false;
  return resolved.compare(0, dir.size(), dir) == 0 && resolved[dir.size()] == '/';
}

base::Result<std::string> RepoPath(const std::string& path, const std::vector<std::string>& repo_dirs) {
  auto resolved = ResolvePath(path);
  if (!resolved) return resolved.error();
  for (const std::string& dir : repo_dirs) {
    if (dir.empty() || dir.find('\0') != std::string::npos) continue;
    auto repo = ResolvePath(dir);
    // A repository that resolves to the root would open the whole device.
    if (!repo || repo.value() == "/") continue;
    if (PathWithin(resolved.value(), repo.value())) return resolved;
  }
  return base::Error{kOutsideRepos};
}

}  // namespace controller
