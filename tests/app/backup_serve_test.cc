// Backup and restore on the running service, watched from outside: its
// peak memory while backups are asked for at once and while hostile
// archives are restored, and the temporary folder at start.
#include <gtest/gtest.h>
#include <httplib.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>

#include "app/app_testing.h"
#include "base/json.h"
#include "controller/backup.h"
#include "testing/testing.h"

namespace {

namespace fs = std::filesystem;
using app_testing::Process;
using testing_util::TempDir;

// Both memory tests allow the service's peak to grow by less than 32 MiB. Six 16 MiB archives held
// in memory together would need 96 MiB, and the false database header claims 500 MiB, so either
// would exceed it.
constexpr long kMaxGrowthKiB = 32 * 1024;

// One tar header block (ustar) for a regular file of the claimed size.
std::string TarHeader(const std::string& name, uint64_t size) {
  // Zeroing the block leaves the unused fields empty and pads the name with NULs.
  char h[512] = {};
  std::snprintf(h, 100, "%s", name.c_str());
  std::snprintf(h + 100, 8, "%07o", 0644u);
  std::snprintf(h + 108, 8, "%07o", 0u);
  std::snprintf(h + 116, 8, "%07o", 0u);
  // Sizes are eleven octal digits and a NUL: 500 MiB is written as 03720000000.
  std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(size));
  std::snprintf(h + 136, 12, "%011o", 0u);
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The ustar checksum is summed with its own field read as eight spaces, so this must follow
  // every other field. The sum then overwrites six spaces with digits and one with a NUL, leaving
  // the last space in place.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  return std::string(h, sizeof h);
}

std::string TarEntry(const std::string& name, const std::string& data) {
  std::string out = TarHeader(name, data.size()) + data;
  // Tar data fills whole 512-byte blocks. The 28-byte manifest gets 484 bytes of padding; the
  // outer modulo keeps data of exactly 512 bytes from gaining an empty block.
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

std::string Gzip(const std::string& data) {
  z_stream z{};
  // The window bits 31 are 15 for the largest window plus 16, which makes zlib write a gzip
  // wrapper instead of its own.
  deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
  // With room for the worst case, one deflate call with Z_FINISH completes the stream; the string
  // is cut to the real length afterwards.
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

const std::string kManifest = R"({"app":"vennick","format":2})";

// Tests call Start themselves, because one of them must fill the store first. LogIn needs a
// started service, and Client sends the token that LogIn saved. As proc_ is declared after dir_,
// it is destroyed before the folder.
class BackupServeTest : public ::testing::Test {
 protected:
  void Start() {
    port_ = app_testing::FreePort();
    proc_ = std::make_unique<Process>(std::vector<std::string>{"--addr", "127.0.0.1", "--port", std::to_string(port_),
                                                               "--store", dir_.path()});
    ASSERT_TRUE(proc_->spawned());
    // Waiting for the banner line keeps the first request from arriving before the service reports
    // its address.
    ASSERT_TRUE(proc_->WaitOutput(" - Local:\thttp://127.0.0.1:" + std::to_string(port_) + "\n"))
        << proc_->out() << proc_->err();
  }
  // Logs in as the first account (an administrator); its id.
  int64_t LogIn() {
    httplib::Client c("127.0.0.1", port_);
    auto res = c.Post("/api/action/login", R"({"login":"admin","password":"pw"})", "application/json");
    EXPECT_TRUE(res);
    if (!res) return 0;
    auto j = base::json::Parse(res->body);
    EXPECT_TRUE(j && j->contains("result")) << res->body;
    if (!j || !j->contains("result")) return 0;
    token_ = j.value()["result"]["token"].get<std::string>();
    return j.value()["result"]["user"]["id"].get<int64_t>();
  }
  // Returns a new client on each call, so threads do not share a connection. The long timeouts
  // leave room for large archives on a slow machine.
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(120, 0);
    c.set_write_timeout(120, 0);
    c.set_default_headers({{"Cookie", "sessionid=" + token_}});
    return c;
  }
  // VmHWM is the kernel's high-water mark of resident memory. It catches a short spike that has
  // already been released by the time it is read.
  long Peak() { return testing_util::MemoryKiB(proc_->pid(), "VmHWM:"); }
  // Returns the answer's message, the raw body when there is none, or "no answer", so a failed
  // comparison shows what came back.
  std::string RestoreMessage(const std::string& archive) {
    auto res = Client().Post("/api/x/restore", httplib::MultipartFormDataItems{
                                                    {"file", archive, "backup.tar.gz", "application/gzip"}});
    if (!res) return "no answer";
    auto j = base::json::Parse(res->body);
    if (!j || !j->contains("message")) return res->body;
    return j.value()["message"].get<std::string>();
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
  std::string token_;
};

TEST_F(BackupServeTest, BackupsAskedAtOnceRunOneAtATimeFromFiles) {
  Start();
  const int64_t id = LogIn();
  ASSERT_GT(id, 0);
  // 16 MiB of scripts that do not compress.
  const std::string folder = dir_.path() + "/qd_store/scripts/" + std::to_string(id);
  fs::create_directories(folder);
  // A fixed seed gives the same incompressible bytes on each run.
  std::mt19937_64 random(7);
  for (int f = 0; f < 4; ++f) {
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i + 8 <= data.size(); i += 8) {
      uint64_t v = random();
      std::memcpy(&data[i], &v, 8);
    }
    testing_util::WriteAll(folder + "/blob" + std::to_string(f) + ".bin", data);
  }
  // Taken after start and login, so their memory is not counted as growth.
  const long before = Peak();
  ASSERT_GT(before, 0);

  constexpr int kAsks = 6;
  std::vector<std::thread> threads;
  // Sized before the threads start: each thread writes only its own element, so no lock is needed,
  // and the joins make the results visible here.
  std::vector<int> status(kAsks, 0);
  std::vector<std::string> bodies(kAsks);
  for (int i = 0; i < kAsks; ++i) {
    threads.emplace_back([&, i] {
      auto res = Client().Get("/api/x/backup");
      // A missing answer leaves status 0, which fails the check for 200 below.
      if (!res) return;
      status[i] = res->status;
      bodies[i] = res->body;
    });
  }
  for (std::thread& t : threads) t.join();
  const long peak = Peak();

  int archives = 0, busy = 0;
  for (int i = 0; i < kAsks; ++i) {
    EXPECT_EQ(status[i], 200) << i;
    // Random data does not shrink under gzip, so a complete archive is larger than its 16 MiB of
    // scripts, while a refusal is a short message.
    if (bodies[i].size() > (16u << 20)) ++archives;
    if (bodies[i].find(controller::kBackupBusy) != std::string::npos) ++busy;
  }
  EXPECT_GE(archives, 1);
  EXPECT_GE(busy, 1) << "a second backup while one runs is refused";
  // Rules out a third outcome, such as a cut-off archive or another error.
  EXPECT_EQ(archives + busy, kAsks);
  EXPECT_LT(peak - before, kMaxGrowthKiB) << "peak KiB " << before << " -> " << peak;
  // Nothing stays behind.
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/qd_store/tmp"));
}

TEST_F(BackupServeTest, HostileArchivesAreRefusedWithinBoundedMemory) {
  Start();
  ASSERT_GT(LogIn(), 0);
  const long before = Peak();
  ASSERT_GT(before, 0);

  // A few hundred bytes that claim 500 MiB of database.
  const std::string liar = Gzip(TarEntry("manifest.json", kManifest) + TarHeader("db.db", uint64_t{500} << 20));
  // Even uncompressed this is 1536 bytes: two headers and one padded manifest block. No database
  // bytes follow the second header.
  ASSERT_LT(liar.size(), 1024u);
  EXPECT_EQ(RestoreMessage(liar), "archive truncated");

  // Empty entries past the limit.
  std::string many = TarEntry("manifest.json", kManifest);
  // The inclusive bound adds 100001 entries to the manifest, 100002 in all. With size 0, a header
  // alone is a complete entry.
  for (int i = 0; i <= 100000; ++i) many += TarHeader("x/" + std::to_string(i), 0);
  // Two zero blocks end a tar archive properly, so the refusal concerns the count and not a
  // truncated file.
  many.append(1024, '\0');
  EXPECT_EQ(RestoreMessage(Gzip(many)), "archive has more than 100000 entries");

  const long peak = Peak();
  EXPECT_LT(peak - before, kMaxGrowthKiB) << "peak KiB " << before << " -> " << peak;
  EXPECT_TRUE(fs::is_empty(dir_.path() + "/qd_store/tmp"));
  // The service must still run and accept the same login after both refusals.
  auto info = Client().Get("/api/user/info");
  ASSERT_TRUE(info);
  EXPECT_NE(info->body.find("\"success\":0"), std::string::npos) << info->body;
}

TEST_F(BackupServeTest, TemporaryFilesLeftBehindAreRemovedAtStart) {
  const std::string store = dir_.path() + "/qd_store";
  fs::create_directories(store + "/tmp/restore-abc/scripts/1");
  fs::create_directories(store + "/db");
  fs::create_directories(store + "/scripts.restore-abcdefabcdef/1");
  testing_util::WriteAll(store + "/tmp/restore-abc/db.db", "copy");
  testing_util::WriteAll(store + "/tmp/upload-Ab12Cd", "upload");
  // What older versions left beside the data.
  testing_util::WriteAll(store + "/db/backup-abcdefabcdef.db", "copy");
  testing_util::WriteAll(store + "/db/restore-abcdefabcdef.db", "copy");
  testing_util::WriteAll(store + "/backup-abcdefabcdef.tar.gz", "archive");
  testing_util::WriteAll(store + "/upload-Ab12Cd", "upload");
  // Not temporary.
  testing_util::WriteAll(store + "/notes.txt", "mine");
  // The leftovers must exist before this call, since the cleanup under test happens at start.
  Start();
  EXPECT_TRUE(fs::is_directory(store + "/tmp"));
  EXPECT_TRUE(fs::is_empty(store + "/tmp"));
  for (const char* gone : {"/db/backup-abcdefabcdef.db", "/db/restore-abcdefabcdef.db", "/backup-abcdefabcdef.tar.gz",
                           "/upload-Ab12Cd", "/scripts.restore-abcdefabcdef"}) {
    EXPECT_FALSE(fs::exists(store + gone)) << gone;
  }
  // Cleanup must spare a file it does not recognise, and the database must exist although its
  // temporary neighbours in the same folder are gone.
  EXPECT_TRUE(fs::exists(store + "/notes.txt"));
  EXPECT_TRUE(fs::exists(store + "/db/db.db"));
}

}  // namespace
