#include "controller/backup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "archive/targz.h"
#include "base/clock.h"
#include "base/fs.h"
#include "base/rand.h"
#include "config/config.h"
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
constexpr int kFormat = 1;
// Bound of what a restore reads into memory.
constexpr size_t kMaxArchive = 512u << 20;

// Removes path (a file or a tree) on scope exit unless released.
struct Cleanup {
  std::string path;
  ~Cleanup() {
    if (path.empty()) return;
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

base::Status AddScripts(std::vector<archive::Entry>& entries) {
  std::error_code ec;
  const fs::path root = config::ScriptDir();
  if (!fs::exists(root, ec)) return {};
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec) && it->path().filename() == "node_modules") {
      it.disable_recursion_pending();
      continue;
    }
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string rel = fs::relative(it->path(), root, ec).generic_string();
    if (ec) return base::Error{"read " + it->path().string() + ": " + ec.message()};
    auto data = base::ReadFile(it->path().string());
    if (!data) return data.error();
    struct stat st;
    unsigned mode = ::stat(it->path().c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    entries.push_back({kScripts + rel, std::move(data.value()), mode});
  }
  if (ec) return base::Error{"read " + root.string() + ": " + ec.message()};
  return {};
}

}  // namespace

base::Status BackupStore(const std::string& path) {
  std::vector<archive::Entry> entries;
  nlohmann::ordered_json manifest = {{"app", "vennick"},
                                     {"format", kFormat},
                                     {"version", config::kVersion},
                                     {"time", base::FormatServiceTime(base::NewTime())}};
  entries.push_back({kManifest, manifest.dump(2) + "\n", 0644});

  std::string copy = base::PathJoin({config::DbDir(), "backup-" + base::Rand(12) + ".db"});
  Cleanup drop{copy};
  if (auto s = store::CopyDatabase(copy); !s) return s;
  auto db = base::ReadFile(copy);
  if (!db) return db.error();
  entries.push_back({kDatabase, std::move(db.value()), 0600});
  if (auto s = AddScripts(entries); !s) return s;
  return archive::WriteTarGz(path, entries);
}

base::Status RestoreStore(const std::string& path) {
  auto entries = archive::ReadTarGz(path, kMaxArchive);
  if (!entries) return entries.error();
  const archive::Entry* manifest = nullptr;
  const archive::Entry* db = nullptr;
  for (const archive::Entry& e : entries.value()) {
    if (e.name == kManifest) manifest = &e;
    if (e.name == kDatabase) db = &e;
  }
  if (!manifest) return base::Error{"not a vennick backup: manifest.json missing"};
  auto m = nlohmann::json::parse(manifest->data, nullptr, false);
  if (!m.is_object() || m.value("app", "") != "vennick" || !m.contains("format") || !m["format"].is_number_integer()) {
    return base::Error{"not a vennick backup: manifest.json is not this service's"};
  }
  if (m["format"].get<int>() > kFormat) return base::Error{"not a vennick backup: format too new"};
  if (!db) return base::Error{"not a vennick backup: db.db missing"};

  // The database copy is checked and brought up to date beside the live one.
  const std::string tag = base::Rand(12);
  std::string db_copy = base::PathJoin({config::DbDir(), "restore-" + tag + ".db"});
  Cleanup drop_db{db_copy};
  if (auto s = base::WriteFile(db_copy, db->data); !s) return s;
  if (auto s = store::CheckDatabase(db_copy); !s) return base::Error{"not a vennick backup: " + s.error().message};

  // The script folders are written out whole before anything is replaced.
  const std::string scripts = config::ScriptDir();
  std::string fresh = scripts + ".restore-" + tag;
  Cleanup drop_fresh{fresh};
  if (auto s = base::MkdirAll(fresh); !s) return s;
  for (const archive::Entry& e : entries.value()) {
    if (e.name.rfind(kScripts, 0) != 0) continue;
    fs::path target = fs::path(fresh) / e.name.substr(std::char_traits<char>::length(kScripts));
    if (auto s = base::MkdirAll(target.parent_path().string()); !s) return s;
    if (auto s = base::WriteFile(target.string(), e.data); !s) return s;
    ::chmod(target.c_str(), e.mode & 0777);
  }

  std::vector<int64_t> before;
  if (auto users = store::Find<store::User>({})) {
    for (const store::User& u : users.value()) before.push_back(u.id);
  }
  // Swap the script folders, then the database; a failing database swap
  // puts the old folders back.
  std::string old = scripts + ".old-" + tag;
  bool had_scripts = base::Exists(scripts);
  if (had_scripts && ::rename(scripts.c_str(), old.c_str()) != 0) {
    return base::SysError("rename", scripts, errno);
  }
  if (::rename(fresh.c_str(), scripts.c_str()) != 0) {
    int err = errno;
    if (had_scripts) (void)::rename(old.c_str(), scripts.c_str());
    return base::SysError("rename", fresh, err);
  }
  drop_fresh.path.clear();
  if (auto s = store::ReplaceDatabase(db_copy); !s) {
    std::error_code ec;
    fs::remove_all(scripts, ec);
    if (had_scripts) (void)::rename(old.c_str(), scripts.c_str());
    return s;
  }
  Cleanup drop_old{had_scripts ? old : ""};

  // Every schedule follows the restored data, without a restart.
  for (int64_t id : before) schedule::Registry().Del(id);
  if (auto users = store::Find<store::User>({})) {
    for (const store::User& u : users.value()) User(u.id).UpdateCronContext();
  }
  return {};
}

}  // namespace controller
