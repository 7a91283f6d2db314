// The listing of one directory, as the web interface shows a repository.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/fs.h"
#include "controller/user.h"

namespace controller {

// Lists one folder, directories before files and each group sorted by the bytes of the name, so
// "B" comes before "a".
base::Result<std::vector<models::File>> ReadDir(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return base::SysError("open", dir, errno);
  std::vector<models::File> dirs;
  std::vector<models::File> files;
  while (true) {
    // readdir returns null both at the end and on an error. Only errno, cleared before each call,
    // tells the two apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      int err = errno;
      ::closedir(d);
      if (err != 0) return base::SysError("readdirent", dir, err);
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == ".." || name == ".git" || name == ".gitignore" || name == "node_modules") continue;
    models::File f;
    f.name = name;
    f.path = base::PathJoin({dir, name});
    // Some file systems do not report the type, and then lstat decides. A symbolic link to a
    // directory is listed as a file either way, since neither path follows links.
    if (e->d_type != DT_UNKNOWN) {
      f.is_dir = e->d_type == DT_DIR;
    } else {
      struct stat st;
      f.is_dir = ::lstat(f.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    (f.is_dir ? dirs : files).push_back(std::move(f));
  }
  auto by_name = [](const models::File& a, const models::File& b) { return a.name < b.name; };
  std::sort(dirs.begin(), dirs.end(), by_name);
  std::sort(files.begin(), files.end(), by_name);
  dirs.insert(dirs.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  return dirs;
}

}  // namespace controller
