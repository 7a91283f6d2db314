/*
 * Strips group and other permissions from a store's folders, database files and the log and script
 * trees. One error string is passed through all the steps: it keeps the first chmod failure while
 * the remaining paths are still tried, and becomes the returned status at the end.
 */
#include "store/permissions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace store {
namespace {

// Removes group and other bits from one path (not following a link); adds
// the first failure to first_error.
void Tighten(const std::string& path, std::string* first_error) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return;
  // Links are skipped because chmod() would change their target.
  if (S_ISLNK(st.st_mode) || (st.st_mode & 077) == 0) return;
  // The mask also drops the file type bits: 0644 becomes 0600, 0755 becomes 0700. chmod() stands
  // first in the condition so that it runs even after an earlier failure.
  if (::chmod(path.c_str(), st.st_mode & 07700) != 0 && first_error->empty()) {
    *first_error = "chmod " + path + ": " + std::strerror(errno);
  }
}

void TightenTree(const std::string& root, std::string* first_error) {
  Tighten(root, first_error);
  std::error_code ec;
  namespace fs = std::filesystem;
  // By default this iterator does not descend into linked directories.
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    Tighten(it->path().string(), first_error);
  }
}

}  // namespace

base::Status TightenStore(const std::string& store_dir, const std::string& db_path, const std::string& log_dir,
                          const std::string& script_dir) {
  std::string first_error;
  Tighten(store_dir, &first_error);
  Tighten(std::filesystem::path(db_path).parent_path().string(), &first_error);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) Tighten(db_path + suffix, &first_error);
  TightenTree(log_dir, &first_error);
  TightenTree(script_dir, &first_error);
  if (!first_error.empty()) return base::Error{first_error};
  return {};
}

}  // namespace store
