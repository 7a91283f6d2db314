#include "controller/backup.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>

#include "archive/targz.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "config/config.h"
#include "config/limits.h"
#include "controller/login/token.h"
#include "controller/user.h"
#include "schedule/crons.h"
#include "store/backup.h"
#include "store/store.h"

namespace controller {
namespace {

namespace fs = std::filesystem;

constexpr const char* kManifest = "manifest.json";
constexpr const char* kDatabase = "db.db";
constexpr const char* kScripts = "scripts/";
// 2: no session key and no login generations in the database, long names
// as GNU long-name entries. Format 1 archives are read as well.
constexpr int kFormat = 2;

// One backup or restore at a time: each writes whole copies of the store.
std::mutex& BusyMutex() {
  static std::mutex* mu = new std::mutex;
  return *mu;
}

// Removes path (a file or a tree) on scope exit unless released.
struct Cleanup {
  std::string path;
  ~Cleanup() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A new folder of its own under the temporary folder.
base::Result<std::string> NewTempFolder(const char* prefix) {
  if (auto s = base::MkdirAll(config::TempDir()); !s) return s.error();
  std::string pattern = base::PathJoin({config::TempDir(), std::string(prefix) + "XXXXXX"});
  if (!::mkdtemp(pattern.data())) return base::SysError("mkdir", pattern, errno);
  return pattern;
}

base::Status AddScripts(archive::TarGzWriter& writer) {
  std::error_code ec;
  const fs::path root = config::ScriptDir();
  if (!fs::exists(root, ec)) return {};
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && it->path().filename() == "node_modules") {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (ec) return base::Error{"read " + it->path().string() + ": " + ec.message()};
    struct stat st;
    unsigned mode = ::stat(it->path().c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    if (auto s = writer.AddFile(kScripts + rel, it->path().string(), mode); !s) return s;
  }
  if (ec) return base::Error{"read " + root.string() + ": " + ec.message()};
  return {};
}

// Bytes free for the service on the file system of path.
int64_t FreeBytes(const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
}

// Refuses to write `bytes` more when that would leave less than the spare
// space free.
base::Status CheckSpace(const std::string& path, uint64_t bytes) {
  const int64_t available = FreeBytes(path);
  if (available < 0) return {};  // cannot tell; writing will say
  const uint64_t need = bytes + static_cast<uint64_t>(config::kRestoreSpareSpace);
  if (static_cast<uint64_t>(available) >= need) return {};
  return base::Error{"not enough free space: the restore needs " + config::FormatSize(static_cast<int64_t>(need)) +
                     ", " + config::FormatSize(available) + " are free"};
}

// Writes the current entry's content to a new file at path.
base::Status Unpack(archive::TarGzReader& reader, const std::string& path, unsigned mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::SysError("open", path, errno);
  base::Status result = reader.ReadContent([&](std::string_view piece) -> base::Status {
    int err = base::WriteAll(fd, piece).second;
    if (err != 0) return base::SysError("write", path, err);
    return {};
  });
  if (result && ::fchmod(fd, mode & 0777) != 0) result = base::SysError("chmod", path, errno);
  if (::close(fd) != 0 && result) result = base::SysError("close", path, errno);
  return result;
}

// The manifest's check: this service's, in a format this version reads.
base::Status CheckManifest(const std::string& text) {
  auto m = nlohmann::json::parse(text, nullptr, false);
  if (!m.is_object() || m.value("app", "") != "vennick" || !m.contains("format") || !m["format"].is_number_integer()) {
    return base::Error{"not a vennick backup: manifest.json is not this service's"};
  }
  if (m["format"].get<int64_t>() > kFormat) return base::Error{"not a vennick backup: format too new"};
  return {};
}

// What the unpacking of an archive found.
struct Unpacked {
  bool database = false;
};

// Unpacks the archive at path into folder: db.db and scripts/. The
// manifest must come first; other entries are skipped.
base::Result<Unpacked> UnpackArchive(const std::string& path, const std::string& folder) {
  archive::TarGzReader reader({static_cast<size_t>(config::kMaxBackupEntries),
                               static_cast<uint64_t>(config::kMaxBackupBytes)});
  if (auto s = reader.Open(path); !s) return s.error();
  Unpacked found;
  bool first = true;
  const std::string scripts = base::PathJoin({folder, "scripts"});
  if (auto s = base::MkdirAll(scripts); !s) return s.error();
  archive::EntryInfo e;
  while (true) {
    auto more = reader.Next(&e);
    if (!more) return more.error();
    if (!more.value()) break;
    if (first) {
      if (e.name != kManifest || e.directory) return base::Error{"not a vennick backup: manifest.json missing"};
      first = false;
      if (e.size > static_cast<uint64_t>(config::kMaxBackupManifest)) {
        return base::Error{"not a vennick backup: manifest.json is not this service's"};
      }
      std::string text;
      if (auto s = reader.ReadContent([&text](std::string_view piece) {
            text.append(piece);
            return base::Status{};
          });
          !s) {
        return s.error();
      }
      if (auto s = CheckManifest(text); !s) return s.error();
      continue;
    }
    if (e.name == kDatabase && !e.directory) {
      if (auto s = CheckSpace(folder, e.size); !s) return s.error();
      if (auto s = Unpack(reader, base::PathJoin({folder, kDatabase}), 0600); !s) return s.error();
      found.database = true;
      continue;
    }
    if (e.name.rfind(kScripts, 0) != 0) continue;
    const std::string target = base::PathJoin({scripts, e.name.substr(std::char_traits<char>::length(kScripts))});
    if (e.directory) {
      if (auto s = base::MkdirAll(target); !s) return s.error();
      continue;
    }
    if (auto s = CheckSpace(folder, e.size); !s) return s.error();
    if (auto s = base::MkdirAll(fs::path(target).parent_path().string()); !s) return s.error();
    if (auto s = Unpack(reader, target, e.mode); !s) return s.error();
  }
  if (first) return base::Error{"not a vennick backup: manifest.json missing"};
  return found;
}

}  // namespace

base::Status BackupStore(const std::string& path) {
  std::unique_lock<std::mutex> busy(BusyMutex(), std::try_to_lock);
  if (!busy.owns_lock()) return base::Error{kBackupBusy};
  auto folder = NewTempFolder("backup-");
  if (!folder) return folder.error();
  Cleanup drop{folder.value()};
  const std::string db = base::PathJoin({folder.value(), kDatabase});
  if (auto s = store::ExportDatabase(db); !s) return s;

  nlohmann::ordered_json manifest = {{"app", "vennick"},
                                     {"format", kFormat},
                                     {"version", config::kVersion},
                                     {"time", base::FormatServiceTime(base::NewTime())}};
  archive::TarGzWriter writer;
  if (auto s = writer.Open(path); !s) return s;
  Cleanup drop_archive{path};
  if (auto s = writer.AddData(kManifest, manifest.dump(2) + "\n", 0644); !s) return s;
  if (auto s = writer.AddFile(kDatabase, db, 0600); !s) return s;
  if (auto s = AddScripts(writer); !s) return s;
  if (auto s = writer.Close(); !s) return s;
  drop_archive.path.clear();
  return {};
}

base::Status RestoreStore(const std::string& path) {
  std::unique_lock<std::mutex> busy(BusyMutex(), std::try_to_lock);
  if (!busy.owns_lock()) return base::Error{kBackupBusy};
  auto folder = NewTempFolder("restore-");
  if (!folder) return folder.error();
  Cleanup drop{folder.value()};

  auto unpacked = UnpackArchive(path, folder.value());
  if (!unpacked) return unpacked.error();
  if (!unpacked->database) return base::Error{"not a vennick backup: db.db missing"};

  // The database is rebuilt from the archive's rows beside the live one;
  // putting it in place grows the live file by about as much again.
  const std::string source = base::PathJoin({folder.value(), kDatabase});
  struct stat st;
  const uint64_t db_size = ::stat(source.c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (auto s = CheckSpace(folder.value(), 2 * db_size); !s) return s;
  const std::string built = base::PathJoin({folder.value(), "built.db"});
  if (auto s = store::ImportDatabase(source, built); !s) return base::Error{"not a vennick backup: " + s.error().message};

  std::vector<int64_t> before;
  if (auto users = store::Find<store::User>({})) {
    for (const store::User& u : users.value()) before.push_back(u.id);
  }
  // Swap the script folders, then the database; a failing database swap
  // puts the old folders back. The temporary folder is on the store's file
  // system, so each swap is one rename.
  const std::string scripts = config::ScriptDir();
  const std::string fresh = base::PathJoin({folder.value(), "scripts"});
  const std::string old = base::PathJoin({folder.value(), "old-scripts"});
  bool had_scripts = base::Exists(scripts);
  if (had_scripts && ::rename(scripts.c_str(), old.c_str()) != 0) return base::SysError("rename", scripts, errno);
  if (::rename(fresh.c_str(), scripts.c_str()) != 0) {
    int err = errno;
    if (had_scripts) (void)::rename(old.c_str(), scripts.c_str());
    return base::SysError("rename", fresh, err);
  }
  if (auto s = store::ReplaceDatabase(built); !s) {
    (void)::rename(scripts.c_str(), fresh.c_str());
    if (had_scripts) (void)::rename(old.c_str(), scripts.c_str());
    return s;
  }
  // A new key: no login from before the restore, of this store or of the
  // one the archive came from, goes on.
  if (auto s = RenewSessionKey(); !s) base::LogLine("session key: " + s.error().message);

  // Every schedule follows the restored data, without a restart.
  for (int64_t id : before) schedule::Registry().Del(id);
  if (auto users = store::Find<store::User>({})) {
    for (const store::User& u : users.value()) User(u.id).UpdateCronContext();
  }
  return {};
}

base::Status ClearTemporaryFiles() {
  base::Status result;
  auto remove = [&result](const std::string& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec && result) result = base::Error{"remove " + path + ": " + ec.message()};
  };
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(config::TempDir(), ec)) remove(entry.path().string());
  // Older versions kept their temporary copies beside the data.
  struct Leftover {
    std::string folder;
    const char* prefix;
    const char* suffix;
  } leftovers[] = {
      {config::DbDir(), "backup-", ".db"},          {config::DbDir(), "restore-", ".db"},
      {config::StoreDir(), "backup-", ".tar.gz"},   {config::StoreDir(), "restore-", ".tar.gz"},
      {config::StoreDir(), "upload-", ""},          {config::StoreDir(), "scripts.restore-", ""},
      {config::StoreDir(), "scripts.old-", ""},
  };
  for (const Leftover& l : leftovers) {
    for (const auto& entry : fs::directory_iterator(l.folder, ec)) {
      std::string name = entry.path().filename().string();
      std::string_view suffix = l.suffix;
      if (name.rfind(l.prefix, 0) == 0 && name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        remove(entry.path().string());
      }
    }
  }
  if (auto s = base::MkdirAll(config::TempDir()); !s && result) result = s;
  return result;
}

base::Status CheckBackupCaller(int64_t user_id) {
  auto row = store::First<store::User>({store::Eq(&store::User::id, user_id)});
  if (!row || row->level != config::kAdminLevel) return base::Error{kNotAdmin};
  return {};
}

}  // namespace controller
