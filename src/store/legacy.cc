// The move of the old layout, which kept the database file inside a
// directory named db.db.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"
#include "base/process.h"
#include "store/store.h"

namespace store {

base::Status Move(const std::string& from, const std::string& to) {
  std::string a = base::PathAbs(from), b = base::PathAbs(to);
  if (::rename(a.c_str(), b.c_str()) == 0) return {};
  // rename() cannot cross file systems, for one; mv can copy and delete instead.
  auto r = base::RunCapture({"mv", {a, b}, "", {}});
  if (!r) return r.error();
  return {};
}

// Returns path unchanged on every success, and moves or removes something only when path is a
// directory.
base::Result<std::string> RenameDb(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return path;
  std::string dir = base::PathClean(path);
  size_t slash = dir.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : dir.substr(0, slash));
  std::string inner = base::PathJoin({parent, "db.db", "db.db"});
  struct stat ist;
  if (::stat(inner.c_str(), &ist) == 0) {
    std::string outer = base::PathJoin({parent, "db.db"});
    std::string tmp = base::PathJoin({parent, "tmpdb"});
    // The directory has to step aside first because the file takes over its name: /data/db.db
    // becomes /data/tmpdb, then /data/tmpdb/db.db becomes /data/db.db.
    if (auto s = Move(outer, tmp); !s) return s.error();
    if (auto s = Move(base::PathJoin({tmp, "db.db"}), outer); !s) return s.error();
    // A journal left beside the file belongs to it: move it along.
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::string side = base::PathJoin({tmp, std::string("db.db") + suffix});
      if (base::Exists(side)) {
        if (auto s = Move(side, outer + suffix); !s) return s.error();
      }
    }
    // rmdir() takes only an empty directory, so an unexpected leftover gives an error instead of
    // being deleted.
    if (::rmdir(tmp.c_str()) != 0) return base::SysError("remove", tmp, errno);
    return path;
  }
  // errno is still that of stat() on inner, so no call may come in between. A directory without
  // the file is removed, if empty, which frees the name.
  if (errno == ENOENT) {
    std::string outer = base::PathJoin({parent, "db.db"});
    if (::rmdir(outer.c_str()) != 0) return base::SysError("remove", outer, errno);
  }
  return path;
}

}  // namespace store
