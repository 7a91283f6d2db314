// Scripts: JavaScript files in the user's script folder, run by node. A
// script is known by its bare file name; nothing a user sends may reach a
// file outside that folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/text.h"
#include "controller/user.h"
#include "runner/terminal.h"

namespace controller {
namespace {

constexpr const char* kBadName = "非法的文件名称";

// The part of name from its last "." on ("" when there is none).
std::string_view Ext(std::string_view name) {
  // The last dot counts: "a.min.js" gives ".js", and "a.js.bak" gives ".bak".
  size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// A name that stays inside the folder when joined to it.
bool PlainName(std::string_view name) {
  // A slash or ".." could lead out of the folder, and a NUL would cut the path short once it is
  // passed on as a C string.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// The final path component of an upload's client-side name; trailing
// separators are dropped first ("a/b/" gives "b").
std::string FinalComponent(std::string_view name) {
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // A name made only of slashes is empty by now and stays empty, which PlainName then refuses.
  size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return std::string(name);
}

bool IsDirEntry(const std::string& dir, const dirent* e) {
  // Some file systems do not report the entry type, so DT_UNKNOWN needs a look at the file itself.
  // lstat does not follow links, so a link to a folder is not taken for a folder.
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  std::string path = base::PathJoin({dir, e->d_name});
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

base::Status WriteAllBytes(int fd, const std::string& path, std::string_view data) {
  if (int err = base::WriteAll(fd, data).second) return base::SysError("write", path, err);
  return {};
}

}  // namespace

std::vector<std::string> User::ScriptFind() {
  std::vector<std::string> names;
  std::string dir = GetUserStore();
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  while (true) {
    // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
    // them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      // A listing that breaks off is dropped whole, so callers get an empty list and not a partial
      // one.
      if (errno != 0) names.clear();
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (IsDirEntry(dir, e) || Ext(name) != ".js") continue;
    names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// Reduces the client's file name to its last component, makes the folder when it is missing, then
// streams the content piece by piece into the file. A file of the same name is truncated on open,
// so a copy that fails later leaves neither the old content nor a complete new one.
base::Status User::ScriptUpload(const Upload& file) {
  std::string name = FinalComponent(file.filename);
  if (!PlainName(name)) return base::Error{kBadName};
  if (!file.read) return base::Error{"open " + name + ": no content"};

  std::string dir = GetUserStore();
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::SysError("stat", dir, errno);
    if (auto s = base::MkdirAll(dir); !s) return s;
  }

  std::string path = base::PathJoin({dir, name});
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return base::SysError("open", path, errno);
  base::Status copied = file.read([&](std::string_view piece) { return WriteAllBytes(fd, path, piece); });
  // Closed before the copy's status is looked at, so the descriptor is released on both paths. A
  // copy error takes precedence over a close error.
  int closed = ::close(fd);
  if (!copied) return copied;
  if (closed != 0) return base::SysError("close", path, errno);
  return {};
}

base::Status User::ScriptDelete(const std::string& raw) {
  std::string name = base::TrimSpace(raw);
  if (name.empty()) return base::Error{"请选择要删除的文件"};
  if (!PlainName(name) || Ext(name) != ".js") return base::Error{kBadName};
  std::string path = GetUserStore({name});
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Error{"该文件不存在"};
    return base::SysError("stat", path, errno);
  }
  if (::unlink(path.c_str()) != 0) {
    // Saved because rmdir may overwrite errno; the error reported is the one from unlink.
    int err = errno;
    // unlink refuses a directory with EISDIR or EPERM, depending on the system. rmdir then removes
    // it only if it is empty.
    if ((err == EISDIR || err == EPERM) && ::rmdir(path.c_str()) == 0) return {};
    return base::SysError("remove", path, err);
  }
  return {};
}

void User::RunScripts(Run& run, const std::vector<std::string>& names) {
  // The conditional yields a temporary list, either the folder's listing or a copy of names, and
  // the reference keeps it alive for the whole loop.
  const std::vector<std::string>& list = names.empty() ? ScriptFind() : names;
  for (const std::string& name : list) {
    // A bad name costs only its own task: it is logged and the rest of the list still runs.
    if (!PlainName(name)) {
      loger_->Println(kBadName);
      continue;
    }
    run.Task(kScript, 0, name, [path = GetUserStore({name})](logs::Logger& log) -> std::optional<Outcome> {
      (void)runner::NodeJS(log, "node", {path});
      return std::nullopt;
    });
  }
}

base::Status User::RunScript(const std::string& name) {
  if (userid_ == 0 || name.empty()) return base::Error{"not found index"};
  if (!PlainName(name)) return base::Error{kBadName};
  // Name and path are captured by value, so the work does not depend on the caller's string or on
  // this object's path lookup later.
  Run::Background(loger_, {userid_, Trigger::kManual, kScript}, [name, path = GetUserStore({name})](Run& run) {
    run.Task(kScript, 0, name, [&path](logs::Logger& log) -> std::optional<Outcome> {
      (void)runner::NodeJS(log, "node", {path});
      return std::nullopt;
    });
  });
  return {};
}

}  // namespace controller
