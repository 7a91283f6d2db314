// Backup and restore from the command line, offline, on the real binary:
// --backup FILE writes an archive that --restore FILE brings back whole
// (also into a fresh store, as when moving to another device); a bad
// archive fails with its reason and leaves the store exactly as it was.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "app/app_testing.h"
#include "archive/targz.h"
#include "store/store.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;
using testing_util::ReadAll;
using testing_util::TempDir;
using testing_util::WriteAll;

// Every record of the tables a user sees (login generations aside), and
// every file under the store folder (logs aside: opening the store may
// write them) with its bytes.
std::string Snapshot(const std::string& root) {
  std::string out;
  // The store calls below take no handle and work on whichever database was opened last in this
  // process. It is therefore opened here and closed again before the folder is walked, and callers
  // must not hold it open around a call.
  EXPECT_TRUE(store::NewSqlite3(root + "/qd_store/db/db.db", false));
  // A table that cannot be read adds no lines, and so shows up as a difference from a snapshot in
  // which it was read.
  if (auto rows = store::Find<store::User>({})) {
    for (const auto& r : rows.value()) {
      // The login generation is drawn anew by a restore.
      out += "user " + std::to_string(r.id) + " " + r.name + " " + r.password + " " + std::to_string(r.level) + "\n";
    }
  }
  if (auto rows = store::Find<store::UserMeta>({})) {
    for (const auto& r : rows.value()) out += "meta " + std::to_string(r.user_id) + " " + r.meta_key + "=" + r.meta_value + "\n";
  }
  if (auto rows = store::Find<store::UserTemplate>({})) {
    for (const auto& r : rows.value()) {
      out += "tpl " + std::to_string(r.id) + " " + std::to_string(r.user_id) + " " + r.type + " " + r.use_name + " " +
             r.use_value + "\n";
    }
  }
  if (auto rows = store::Find<store::UserCustom>({})) {
    for (const auto& r : rows.value()) {
      out += "custom " + std::to_string(r.id) + " " + std::to_string(r.user_id) + " " + r.custom_key + " " +
             r.custom_value + "\n";
    }
  }
  if (auto rows = store::Find<store::UserRepo>({})) {
    for (const auto& r : rows.value()) {
      out += "repo " + std::to_string(r.id) + " " + std::to_string(r.user_id) + " " + r.repo_name + " " + r.repo_path +
             " " + r.repo_value + "\n";
    }
  }
  (void)store::Close();
  // A directory walk has no fixed order, so the file lines are gathered apart and sorted before
  // they join the rows.
  std::vector<std::string> files;
  std::error_code ec;
  const fs::path top = fs::path(root) / "qd_store";
  // The error_code forms do not throw. A missing qd_store sets ec, and the loop then ends before
  // its first step with no file lines.
  for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // Names are taken relative to qd_store, so snapshots of two stores in different folders can be
    // equal.
    std::string rel = fs::relative(it->path(), top).generic_string();
    if (rel.rfind("logs", 0) == 0) continue;
    // The database's bytes may change on open (journal mode); its rows are above.
    if (rel.rfind("db/", 0) == 0 || !it->is_regular_file()) {
      // Folders and whatever lies under db/ are listed by name only, so a stray file next to the
      // database still changes the snapshot.
      files.push_back("file " + rel + "\n");
    } else {
      files.push_back("file " + rel + " " + ReadAll(it->path().string()) + "\n");
    }
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) out += f;
  return out;
}

// A gzip-compressed tar of one entry with any name (also the unsafe ones
// the service's own writer refuses).
std::string RawTarGz(const std::string& dir, const std::string& name, const std::string& data) {
  // One ustar header block. Zeroing it ends each text field and leaves the unused ones empty.
  // Offsets: name 0, mode 100, owner 108, group 116, size 124, time 136, checksum 148, type 156,
  // magic 257.
  char h[512] = {};
  // The name goes in as given, with no check. Past 99 bytes it would be cut, as the field also
  // holds the closing NUL.
  std::snprintf(h, 100, "%s", name.c_str());
  std::snprintf(h + 100, 8, "%07o", 0644u);
  std::snprintf(h + 108, 8, "%07o", 0u);
  std::snprintf(h + 116, 8, "%07o", 0u);
  // Numbers in the header are octal text: one byte of data gives 00000000001.
  std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(data.size()));
  std::snprintf(h + 136, 12, "%011o", 0u);
  h[156] = '0';
  // Six bytes, as the NUL after ustar belongs to the magic. The two version digits that follow
  // have none.
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum counts its own field as eight spaces. This has to come after the other fields are
  // filled and before the sum is taken.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  // Bytes are added as unsigned, so that one above 127 in a name raises the sum where char is
  // signed.
  for (unsigned char c : h) sum += c;
  // Six digits and a NUL overwrite seven of the eight spaces; the last space stays, as the format
  // has it.
  std::snprintf(h + 148, 8, "%06o", sum);
  std::string tar(h, sizeof h);
  tar += data;
  // Data is filled up to whole 512-byte blocks. One byte gets 511 zeros; the outer remainder makes
  // a length of 512 get none instead of another block.
  tar.append((512 - data.size() % 512) % 512, '\0');
  // Two zero blocks mark the end of the archive.
  tar.append(1024, '\0');
  std::string path = dir + "/raw.tar.gz";
  gzFile gz = gzopen(path.c_str(), "wb");
  gzwrite(gz, tar.data(), static_cast<unsigned>(tar.size()));
  // Closing writes out what zlib still holds, so the file can only be read back after it.
  gzclose(gz);
  return ReadAll(path);
}

// Each test gets a new fixture object, and with it a fresh folder and store. After SetUp, ids_[0]
// is admin and ids_[1] is bob; the tests build script paths and expected output from these ids.
class BackupCliTest : public ::testing::Test {
 protected:
  std::string Scripts(const std::string& root, int64_t user) const {
    return root + "/qd_store/scripts/" + std::to_string(user);
  }

  // A store with two users and something of every kind, scripts included.
  void SetUp() override {
    // The binary runs once on the still empty folder before this process opens the database in it.
    auto made = app_testing::Run({"--users", "--store", dir_.path()});
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_TRUE(store::NewSqlite3(dir_.path() + "/qd_store/db/db.db", false));
    for (const char* name : {"admin", "bob"}) {
      store::User u;
      u.name = name;
      u.password = "pw-" + std::string(name);
      // The first letter picks the level: admin gets 9, bob gets 0.
      u.level = name[0] == 'a' ? 9 : 0;
      ASSERT_TRUE(store::Create(u));
      // Create fills in the id of the record it is given, so it can be read only now.
      ids_.push_back(u.id);
    }
    // Two templates, so that the round trip can delete one (acfun) while the other stays.
    for (const char* type : {"v2ex", "acfun"}) {
      store::UserTemplate t;
      t.user_id = ids_[0];
      t.type = type;
      t.use_name = std::string(type) + "-account";
      t.use_value = "cookie=" + std::string(type);
      ASSERT_TRUE(store::Create(t));
    }
    store::UserCustom custom;
    custom.user_id = ids_[1];
    custom.custom_key = "ping";
    custom.custom_value = R"({"url":"http://127.0.0.1:1/","method":"GET"})";
    ASSERT_TRUE(store::Create(custom));
    store::UserRepo repo;
    repo.user_id = ids_[1];
    repo.repo_name = "repo";
    // Only the path is recorded. The folder is not created, and it would lie outside qd_store.
    repo.repo_path = dir_.path() + "/repo";
    repo.repo_value = R"([{"name":"K","value":"v"}])";
    ASSERT_TRUE(store::Create(repo));
    store::UserMeta meta;
    meta.user_id = ids_[0];
    meta.meta_key = "crons";
    meta.meta_value = R"([{"hours":1,"minute":2,"type":1}])";
    ASSERT_TRUE(store::Create(meta));
    // Closed before a test starts the binary, which opens the same database file from its own
    // process.
    ASSERT_TRUE(store::Close());
    fs::create_directories(Scripts(dir_.path(), ids_[0]) + "/lib");
    fs::create_directories(Scripts(dir_.path(), ids_[1]) + "/node_modules/dep");
    WriteAll(Scripts(dir_.path(), ids_[0]) + "/a.js", "console.log('a')\n");
    WriteAll(Scripts(dir_.path(), ids_[0]) + "/lib/b.js", "module.exports = 2\n");
    WriteAll(Scripts(dir_.path(), ids_[1]) + "/c.js", "console.log('c')\n");
    WriteAll(Scripts(dir_.path(), ids_[1]) + "/node_modules/dep/index.js", "left out\n");
  }

  TempDir dir_;
  std::vector<int64_t> ids_;
};

TEST_F(BackupCliTest, RoundTripRestoresRecordsAndScripts) {
  const std::string file = dir_.File("store.tar.gz");
  auto backup = app_testing::Run({"--store", dir_.path(), "--backup", file});
  ASSERT_EQ(backup.status, 0) << backup.err;
  EXPECT_EQ(backup.out, "success\n");
  ASSERT_TRUE(fs::exists(file));

  // The archive holds the manifest, the database and the scripts, not
  // node_modules nor anything else of the store.
  auto entries = archive::ReadTarGz(file, 64u << 20);
  ASSERT_TRUE(entries) << entries.error().message;
  std::vector<std::string> names;
  for (const archive::Entry& e : entries.value()) names.push_back(e.name);
  // Both lists are sorted, as the order of entries in the archive is not part of the check.
  std::sort(names.begin(), names.end());
  const std::string a = std::to_string(ids_[0]), b = std::to_string(ids_[1]);
  std::vector<std::string> want = {"db.db", "manifest.json", "scripts/" + a + "/a.js", "scripts/" + a + "/lib/b.js",
                                   "scripts/" + b + "/c.js"};
  std::sort(want.begin(), want.end());
  EXPECT_EQ(names, want);

  // What a restore gives back: everything but node_modules (installed
  // again from package.json).
  fs::remove_all(Scripts(dir_.path(), ids_[1]) + "/node_modules");
  // Taken after the backup, yet it describes what was backed up: only node_modules has gone since.
  const std::string before = Snapshot(dir_.path());

  // The store changes after the backup: a record gone, one added, a script
  // edited, one added, one removed.
  ASSERT_TRUE(store::NewSqlite3(dir_.path() + "/qd_store/db/db.db", false));
  ASSERT_TRUE(store::Delete<store::UserTemplate>({store::Eq(&store::UserTemplate::type, std::string("acfun"))}));
  // Snapshot leaves the token out, so this edit does not show there. The value is a marker that
  // the token check after the restore looks for.
  ASSERT_TRUE(store::Update<store::User>({store::Eq(&store::User::name, std::string("bob"))},
                                         {{&store::User::token, std::string("zzzz")}}));
  store::User later;
  later.name = "later";
  later.password = "x";
  ASSERT_TRUE(store::Create(later));
  ASSERT_TRUE(store::Close());
  WriteAll(Scripts(dir_.path(), ids_[0]) + "/a.js", "edited\n");
  WriteAll(Scripts(dir_.path(), ids_[0]) + "/new.js", "new\n");
  fs::remove(Scripts(dir_.path(), ids_[1]) + "/c.js");
  // Shows that the edits are visible to Snapshot; otherwise a restore that did nothing could pass
  // the comparison below.
  ASSERT_NE(Snapshot(dir_.path()), before);

  ASSERT_TRUE(store::NewSqlite3(dir_.path() + "/qd_store/db/db.db", false));
  // Options are not part of Snapshot, so the session key is compared on its own.
  auto key_before = store::First<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
  ASSERT_TRUE(store::Close());
  auto restore = app_testing::Run({"--store", dir_.path(), "--restore", file});
  ASSERT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(restore.out, "success\n");
  EXPECT_EQ(Snapshot(dir_.path()), before);
  // New login generations and a new session key: no earlier login goes on.
  ASSERT_TRUE(store::NewSqlite3(dir_.path() + "/qd_store/db/db.db", false));
  auto restored_users = store::Find<store::User>({});
  ASSERT_TRUE(restored_users);
  for (const store::User& u : restored_users.value()) {
    EXPECT_EQ(u.token.size(), 4u);
    EXPECT_NE(u.token, "zzzz");
  }
  auto key_after = store::First<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
  ASSERT_TRUE(key_after);
  EXPECT_FALSE(key_after->option_value.empty());
  // The store may have had no session key before the restore. Then it is enough that there is one
  // now.
  if (key_before) {
    EXPECT_NE(key_after->option_value, key_before->option_value);
  }
  ASSERT_TRUE(store::Close());
  // Scripts are replaced as a whole, not merged: a file that the archive lacks goes away.
  EXPECT_FALSE(fs::exists(Scripts(dir_.path(), ids_[0]) + "/new.js"));

  // Into a store that never existed: another device.
  TempDir other;
  auto moved = app_testing::Run({"--store", other.path(), "--restore", file});
  ASSERT_EQ(moved.status, 0) << moved.err;
  // Equal although the folder differs: file names are relative, and the repository's path comes
  // back as recorded, still naming the first folder.
  EXPECT_EQ(Snapshot(other.path()), before);
  auto users = app_testing::Run({"--users", "--store", other.path()});
  // The ids are those of the first store, and the user added after the backup is not listed.
  EXPECT_EQ(users.out, "id:" + a + ",name:admin\nid:" + b + ",name:bob\n");
  ASSERT_TRUE(store::NewSqlite3(other.path() + "/qd_store/db/db.db", false));
  auto bob = store::First<store::User>({store::Eq(&store::User::name, std::string("bob"))});
  ASSERT_TRUE(bob);
  EXPECT_TRUE(store::CheckPassword("pw-bob", bob.value().password));
  ASSERT_TRUE(store::Close());
}

TEST_F(BackupCliTest, BadArchivesFailAndChangeNothing) {
  const std::string good = dir_.File("good.tar.gz");
  ASSERT_EQ(app_testing::Run({"--store", dir_.path(), "--backup", good}).status, 0);
  const std::string bytes = ReadAll(good);
  TempDir tmp;
  // Each call overwrites the same file, which is fine because the bytes are handed back before the
  // next call.
  auto tar_of = [&](const std::vector<archive::Entry>& entries) {
    std::string path = tmp.File("made.tar.gz");
    EXPECT_TRUE(archive::WriteTarGz(path, entries).ok());
    return ReadAll(path);
  };
  // A manifest the service accepts, for the cases that have to get past that check and fail at the
  // database.
  const std::string manifest = R"({"app":"vennick","format":1})";
  // The write flag tells a missing file from an empty one, as bytes is empty for both. The message
  // is the part of standard error that names the reason. The entry leaving the store comes without
  // a manifest and is still refused for its name, so names are checked before the manifest is
  // missed.
  struct Case {
    const char* name;
    std::string bytes;  // the file's content; written only when set
    bool write;
    std::string message;
  } cases[] = {
      {"missing file", "", false, "open " + tmp.File("archive") + ": No such file or directory"},
      {"empty file", "", true, "not a gzip archive"},
      {"truncated", bytes.substr(0, bytes.size() / 2), true, "archive truncated"},
      {"not gzip", "just some text\n", true, "not a gzip archive"},
      {"foreign tar.gz", tar_of({{"README", "hello", 0644}, {"src/main.c", "int main(){}", 0644}}), true,
       "not a vennick backup: manifest.json missing"},
      {"other app's manifest", tar_of({{"manifest.json", R"({"app":"other","format":1})", 0644}}), true,
       "not a vennick backup: manifest.json is not this service's"},
      {"newer format", tar_of({{"manifest.json", R"({"app":"vennick","format":99})", 0644}}), true,
       "not a vennick backup: format too new"},
      {"no database", tar_of({{"manifest.json", manifest, 0644}, {"scripts/1/x.js", "x", 0644}}), true,
       "not a vennick backup: db.db missing"},
      {"garbage database", tar_of({{"manifest.json", manifest, 0644}, {"db.db", std::string(8192, 'x'), 0644}}), true,
       "not a vennick backup: integrity check failed: file is not a database"},
      {"entry leaving the store", RawTarGz(tmp.path(), "../../escape.js", "x"), true,
       "archive entry refused: ../../escape.js"},
  };
  // One snapshot serves all cases, since each must leave the store as it found it. The good
  // archive lies beside qd_store and is not in it.
  const std::string snapshot = Snapshot(dir_.path());
  for (const Case& tc : cases) {
    const std::string path = tmp.File("archive");
    // The path is shared, and the missing file's message names it. Removing it keeps one case's
    // archive from being read by the next.
    fs::remove(path);
    if (tc.write) WriteAll(path, tc.bytes);
    auto r = app_testing::Run({"--store", dir_.path(), "--restore", path});
    EXPECT_NE(r.status, 0) << tc.name;
    EXPECT_EQ(r.out, "") << tc.name;
    EXPECT_NE(r.err.find(tc.message), std::string::npos) << tc.name << ": " << r.err;
    EXPECT_EQ(Snapshot(dir_.path()), snapshot) << tc.name;
  }
  // From qd_store/scripts the name ../../escape.js leads here; the next line looks in the folder
  // above the one that holds the archive.
  EXPECT_FALSE(fs::exists(dir_.path() + "/escape.js"));
  EXPECT_FALSE(fs::exists(tmp.path() + "/../escape.js"));
}

TEST_F(BackupCliTest, LongNamesGoOutAndComeBack) {
  // Longer than the 100 bytes of a tar header's name field.
  const std::string long_name = std::string(147, 'n') + ".js";  // 150 bytes
  // 2 + 121 + 121 + 150 = 394 bytes, more than the 256 that the header's prefix and name fields
  // can hold together, while each single part stays below the usual limit of 255 for a file name.
  const std::string deep = "d/" + std::string(120, 'e') + "/" + std::string(120, 'f') + "/" + long_name;
  WriteAll(Scripts(dir_.path(), ids_[0]) + "/" + long_name, "console.log('long')\n");
  fs::create_directories(fs::path(Scripts(dir_.path(), ids_[0]) + "/" + deep).parent_path());
  WriteAll(Scripts(dir_.path(), ids_[0]) + "/" + deep, "console.log('deep')\n");
  const std::string file = dir_.File("long.tar.gz");
  auto backup = app_testing::Run({"--store", dir_.path(), "--backup", file});
  ASSERT_EQ(backup.status, 0) << backup.err;

  auto entries = archive::ReadTarGz(file, 64u << 20);
  ASSERT_TRUE(entries) << entries.error().message;
  const std::string prefix = "scripts/" + std::to_string(ids_[0]) + "/";
  std::vector<std::string> names;
  for (const archive::Entry& e : entries.value()) names.push_back(e.name);
  // The whole name must be found; one cut to the header's field would not match.
  EXPECT_NE(std::find(names.begin(), names.end(), prefix + long_name), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), prefix + deep), names.end());

  TempDir other;
  auto moved = app_testing::Run({"--store", other.path(), "--restore", file});
  ASSERT_EQ(moved.status, 0) << moved.err;
  // User ids survive the move, so ids_[0] names the script folder in the new store too.
  EXPECT_EQ(ReadAll(Scripts(other.path(), ids_[0]) + "/" + long_name), "console.log('long')\n");
  EXPECT_EQ(ReadAll(Scripts(other.path(), ids_[0]) + "/" + deep), "console.log('deep')\n");
}

TEST_F(BackupCliTest, BackupToUnwritablePlaceFails) {
  const std::string snapshot = Snapshot(dir_.path());
  auto r = app_testing::Run({"--store", dir_.path(), "--backup", dir_.File("no/such/folder/b.tar.gz")});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
  // Compares the names under db/ as well, where a leftover file would show.
  EXPECT_EQ(Snapshot(dir_.path()), snapshot) << "no copy of the database left behind";
}

}  // namespace
