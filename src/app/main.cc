// vennick: the service and its maintenance commands.
#include <malloc.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/routes.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/rand.h"
#include "base/task.h"
#include "base/text.h"
#include "config/config.h"
#include "controller/backup.h"
#include "controller/login/token.h"
#include "controller/user.h"
#include "logs/logger.h"
#include "schedule/crons.h"
#include "server/server.h"
#include "store/permissions.h"
#include "store/store.h"

namespace {

// Steps that run on every way out, in reverse order of registration.
class CloseSteps {
 public:
  void Add(std::function<void()> step) { steps_.push_back(std::move(step)); }
  ~CloseSteps() {
    for (auto it = steps_.rbegin(); it != steps_.rend(); ++it) (*it)();
  }

 private:
  std::vector<std::function<void()>> steps_;
};

int Fatal(const base::Error& error) {
  base::LogLine(error.message);
  return 1;
}

base::Status RunStart() {
  (void)controller::StartRunTask();
  base::LogLine("success");
  return {};
}

base::Status OutUsers() {
  auto users = store::Find<store::User>({});
  if (!users) return users.error();
  for (const store::User& u : users.value()) std::printf("id:%lld,name:%s\n", static_cast<long long>(u.id), u.name.c_str());
  std::fflush(stdout);
  return {};
}

// Resets the password (and the login generation) of the users matched by
// where; an empty where means every user.
base::Status ResetPassword(const std::string& password, const store::Where<store::User>& where) {
  auto hash = store::HashPassword(base::TrimSpace(password));
  if (!hash) return hash.error();
  std::string token = base::Rand(4);
  auto updated =
      store::Update<store::User>(where.empty() ? store::Where<store::User>{store::NotNull(&store::User::id)} : where,
                                 {{&store::User::password, hash.value()}, {&store::User::token, token}});
  if (!updated) return updated.error();
  std::printf("success\n");
  std::fflush(stdout);
  return {};
}

base::Status SetUserPassword(const std::string& value) {
  std::vector<std::string> pieces = base::Split(value, ":");
  if (pieces.size() == 1) return ResetPassword(pieces[0], {});
  return ResetPassword(pieces[1], {store::Eq(&store::User::name, base::TrimSpace(pieces[0]))});
}

}  // namespace

int main(int argc, char** argv) {
  // The C library gives each busy thread a heap of its own, up to eight per
  // core, and keeps what they once held. With 48 request threads that
  // multiplies the memory the service keeps on a small device; two heaps
  // are plenty for its short requests.
#ifdef M_ARENA_MAX
  mallopt(M_ARENA_MAX, 2);
#endif
  // Blocks of 128 KiB and more (a run's log read for its push and its
  // history record, a long answer) always get pages of their own, which go
  // back to the system when freed. By default the C library raises that
  // bound after the first such free, and the next burst of runs then
  // leaves its big buffers as holes in the heaps.
#ifdef M_MMAP_THRESHOLD
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
  // Everything the service creates (database, logs, scripts, uploads) is
  // its user's alone: the database holds the key that signs login tokens.
  ::umask(store::kServiceUmask);
  if (!config::Open(argc, argv)) return 0;
  const config::Flag& flag = config::Get();
  if (flag.version) {
    std::printf("%s\n", config::kVersion);
    return 0;
  }
  if (auto s = base::MkdirAll(config::LogDir()); !s) return Fatal(s.error());
  if (auto s = base::MkdirAll(config::ScriptDir()); !s) return Fatal(s.error());
  if (auto s = base::MkdirAll(config::TempDir()); !s) return Fatal(s.error());
  if (auto s = base::MkdirFile(config::DbDir(), "db.db"); !s) return Fatal(s.error());
  if (auto s = store::NewSqlite3(base::PathJoin({config::DbDir(), "db.db"}), flag.debug); !s) {
    return Fatal(s.error());
  }
  // A store made by an older version is owner-only from now on.
  if (auto s = store::TightenStore(config::StoreDir(), base::PathJoin({config::DbDir(), "db.db"}), config::LogDir(),
                                   config::ScriptDir());
      !s) {
    base::LogLine(s.error().message);
  }

  CloseSteps close;
  close.Add([] { (void)store::Close(); });
  close.Add([] { (void)logs::Close(); });

  base::Status result;
  if (flag.start) {
    result = RunStart();
  } else if (flag.users) {
    result = OutUsers();
  } else if (!flag.repwd.empty()) {
    result = SetUserPassword(flag.repwd);
  } else if (!flag.backup.empty() || !flag.restore.empty()) {
    result = flag.backup.empty() ? controller::RestoreStore(flag.restore) : controller::BackupStore(flag.backup);
    if (result) std::printf("success\n");
  } else {
    // Nothing runs yet that could use a temporary file: whatever is there
    // was left by an interrupted upload, backup or restore.
    if (auto s = controller::ClearTemporaryFiles(); !s) base::LogLine(s.error().message);
    controller::CreatedSessionKey();
    base::Go([] { controller::StartCronsTask(); });
    close.Add([] { (void)schedule::Close(); });
    result = server::NewRouter(config::ServerAddr(), flag.debug, &api::RouteTable(), api::UseSession);
  }
  if (!result) return Fatal(result.error());
  return 0;
}
