/*
 * Wraps POSIX file calls and path handling for the rest of the program. Paths are cleaned as text,
 * without looking at the disk. Failures become one form of message through SysError, which takes
 * its wording from ErrnoText, and interrupted reads and writes are retried.
 */
#include "base/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace base {

// Keeps a stack of parts, and ".." removes the last one. "a/../../b" empties the stack, keeps the
// second ".." and gives "../b"; in a rooted path that ".." is dropped, so "/../a" gives "/a".
// Symbolic links are not resolved, so the result can name another file than the original path
// would.
std::string PathClean(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view part = path.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

// Empty parts are skipped, and if none remain the result is "" rather than the "." PathClean would
// give. A leading slash in a later part does not restart the path: "a" and "/b" give "a/b".
std::string PathJoin(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(p);
  }
  if (joined.empty()) return "";
  return PathClean(joined);
}

std::string PathJoin(const std::vector<std::string>& parts) {
  std::string joined;
  for (const std::string& p : parts) {
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined.append(p);
  }
  if (joined.empty()) return "";
  return PathClean(joined);
}

std::string PathAbs(std::string_view path) {
  if (!path.empty() && path[0] == '/') return PathClean(path);
  char buf[4096];
  // If the working directory cannot be read, the path is taken relative to the root.
  std::string cwd = getcwd(buf, sizeof buf) ? buf : "/";
  return PathJoin({cwd, path});
}

namespace {

// The texts of the errors a file, socket or process call can give here, as
// glibc words them: the same on every build, whichever C library it links
// (musl words several differently, e.g. "Address in use").
const char* KnownErrnoText(int err) {
  switch (err) {
    case EPERM: return "operation not permitted";
    case ENOENT: return "no such file or directory";
    case ESRCH: return "no such process";
    case EINTR: return "interrupted system call";
    case EIO: return "input/output error";
    case ENXIO: return "no such device or address";
    case E2BIG: return "argument list too long";
    case ENOEXEC: return "exec format error";
    case EBADF: return "bad file descriptor";
    case ECHILD: return "no child processes";
    case EAGAIN: return "resource temporarily unavailable";
    case ENOMEM: return "cannot allocate memory";
    case EACCES: return "permission denied";
    case EFAULT: return "bad address";
    case EBUSY: return "device or resource busy";
    case EEXIST: return "file exists";
    case EXDEV: return "invalid cross-device link";
    case ENODEV: return "no such device";
    case ENOTDIR: return "not a directory";
    case EISDIR: return "is a directory";
    case EINVAL: return "invalid argument";
    case ENFILE: return "too many open files in system";
    case EMFILE: return "too many open files";
    case ETXTBSY: return "text file busy";
    case EFBIG: return "file too large";
    case ENOSPC: return "no space left on device";
    case ESPIPE: return "illegal seek";
    case EROFS: return "read-only file system";
    case EMLINK: return "too many links";
    case EPIPE: return "broken pipe";
    case ERANGE: return "numerical result out of range";
    case ENAMETOOLONG: return "file name too long";
    case ENOSYS: return "function not implemented";
    case ENOTEMPTY: return "directory not empty";
    case ELOOP: return "too many levels of symbolic links";
    case EDQUOT: return "disk quota exceeded";
    case ENOTSOCK: return "socket operation on non-socket";
    case EADDRINUSE: return "address already in use";
    case EADDRNOTAVAIL: return "cannot assign requested address";
    case ENETDOWN: return "network is down";
    case ENETUNREACH: return "network is unreachable";
    case ECONNABORTED: return "software caused connection abort";
    case ECONNRESET: return "connection reset by peer";
    case ENOBUFS: return "no buffer space available";
    case ENOTCONN: return "transport endpoint is not connected";
    case ETIMEDOUT: return "connection timed out";
    case ECONNREFUSED: return "connection refused";
    case EHOSTUNREACH: return "no route to host";
    case EAFNOSUPPORT: return "address family not supported by protocol";
    // Null sends ErrnoText to the C library's own wording.
    default: return nullptr;
  }
}

}  // namespace

std::string ErrnoText(int err) {
  if (const char* known = KnownErrnoText(err)) return known;
  std::string text = err ? strerror(err) : "unknown error";
  // Lowers the first letter to match the table above, unless the second is a capital too, as in an
  // abbreviation.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && (text.size() < 2 || !(text[1] >= 'A' && text[1] <= 'Z'))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

// Returns the bytes written and an errno value, 0 on success. One write may take only part of the
// data, so the loop goes on from off; on an error the count tells how much got out.
std::pair<size_t, int> WriteAll(int fd, std::string_view data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {off, errno};
    }
    // A write of nothing is reported as EIO, since retrying could loop forever.
    if (n == 0) return {off, EIO};
    off += static_cast<size_t>(n);
  }
  return {off, 0};
}

Error SysError(std::string_view op, std::string_view path, int err) {
  return Error{std::string(op) + " " + std::string(path) + ": " + ErrnoText(err)};
}

Status MkdirAll(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return SysError("stat", path, errno);
  // Cleaning removes doubled slashes and inner "." parts, and never returns an empty string, so
  // clean[0] below is valid.
  std::string clean = PathClean(path);
  // Create each missing component in turn.
  size_t pos = clean[0] == '/' ? 1 : 0;
  // Each round makes a longer prefix: "/a/b" tries "/a", then "/a/b". Starting at 1 for a rooted
  // path avoids an empty first prefix.
  while (pos <= clean.size()) {
    size_t next = clean.find('/', pos);
    if (next == std::string::npos) next = clean.size();
    std::string prefix = clean.substr(0, next);
    if (!prefix.empty() && mkdir(prefix.c_str(), 0777) != 0) {
      int e = errno;
      // EEXIST is the normal answer for parents already present, and also covers another process
      // creating one meanwhile. The stat then makes sure it is a directory, as the next component
      // could not be created under anything else.
      if (e != EEXIST) return SysError("mkdir", prefix, e);
      struct stat pst;
      if (stat(prefix.c_str(), &pst) != 0) return SysError("stat", prefix, errno);
      if (!S_ISDIR(pst.st_mode)) return SysError("mkdir", prefix, ENOTDIR);
    }
    pos = next + 1;
  }
  return {};
}

Status MkdirFile(const std::string& dir, const std::string& name) {
  if (auto s = MkdirAll(dir); !s) return s;
  std::string path = PathJoin({dir, name});
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return {};
  if (errno != ENOENT) return {};
  // O_EXCL lets this call only create a file, so it never opens one that is already there.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return SysError("open", path, errno);
  close(fd);
  return {};
}

// False means that stat failed, not just that nothing is there: *err tells ENOENT from, say,
// EACCES. It is left unset on success and may be null. A link whose target is missing counts as
// absent.
bool Exists(const std::string& path, int* err) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  if (err) *err = errno;
  return false;
}

Result<std::string> ReadFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return SysError("open", path, errno);
  std::string out;
  char buf[65536];
  while (true) {
    // Reads to the end of the file instead of relying on a size from stat, so files that report no
    // size, such as those in /proc, also work.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first because close may change errno.
      int e = errno;
      close(fd);
      return SysError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

Status WriteFile(const std::string& path, std::string_view data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return SysError("open", path, errno);
  if (int e = WriteAll(fd, data).second) {
    close(fd);
    return SysError("write", path, e);
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (close(fd) != 0) return SysError("close", path, errno);
  return {};
}

}  // namespace base
