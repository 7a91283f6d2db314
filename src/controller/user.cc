/*
 * Runs a user's tasks kind by kind into that user's log, and keeps small named values per user in
 * the store. A full run passes from RunAll, which opens and finishes the run, through RunKinds,
 * which hands each kind to the method that adds its tasks. The tool check and the script-folder
 * set-up start as background runs instead, so their results show up in the log and not in the
 * returned status. The lock guards meta reads and writes only, not runs.
 */
#include "controller/user.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "config/config.h"
#include "runner/terminal.h"
#include "store/store.h"

namespace controller {

// The lock sits behind a shared_ptr because a shared_mutex cannot be copied, while scheduled jobs
// keep copies of a User. Copies share one lock; another User built for the same id has its own.
User::User(int64_t id) : userid_(id), mx_(std::make_shared<std::shared_mutex>()) {
  auto log = logs::GetLogs(id);
  loger_ = log ? log.value() : logs::NewFilelessLog();
}

base::Status User::RunAll(const std::vector<std::string>& kinds, Trigger trigger) {
  std::string joined;
  // The kinds "a" and "b" give the label "a,b". It is built before unknown kinds are dropped, so
  // their names still appear in it.
  for (const std::string& kind : kinds) joined += (joined.empty() ? "" : ",") + kind;
  std::shared_ptr<Run> run = Run::Begin(loger_, {userid_, trigger, kinds.empty() ? config::kAllKinds : joined});
  RunKinds(*run, kinds);
  run->Finish();
  return {};
}

void User::RunKinds(Run& run, const std::vector<std::string>& kinds) {
  auto run_kind = [this, &run](const std::string& kind) {
    if (kind == kTemplate) {
      RunTemplates(run);
    } else if (kind == kCustom) {
      RunCustoms(run);
    } else if (kind == kScript) {
      RunScripts(run);
    } else if (kind == kRepo) {
      RunRepos(run);
    }
  };
  // An exception skips the kinds still to come, but it ends here as a log line, so RunAll still
  // reaches Finish.
  try {
    if (kinds.empty()) {
      for (const char* kind : config::kTaskKinds) run_kind(kind);
    } else {
      for (const std::string& kind : kinds) run_kind(kind);
    }
  } catch (const std::exception& e) {
    loger_->Println(e.what());
  }
}

base::Status StartRunTask() {
  auto users = store::Find<store::User>({});
  if (!users) return {};
  for (const store::User& u : users.value()) {
    base::LogLine(base::Sprintf("执行用户 %v 的签到任务\n", {u.name}));
    (void)User(u.id).RunAll({}, Trigger::kCli);
  }
  return {};
}

namespace {

// The tool check: node, npm, the two script libraries and git.
std::optional<Outcome> CheckTools(logs::Logger& log) {
  struct Check {
    const char* question;
    const char* program;
    std::vector<std::string> args;
  };
  // node has to stay the first entry, because the loop below treats index 0 as the one that ends
  // the check.
  const Check checks[] = {
      {"正在检测是否安装 nodejs \t", "node", {"-v"}},
      {"正在检测是否安装 npm \t", "npm", {"-v"}},
      {"正在检测是否安装 axios ", "npm", {"list", "axios", "-g"}},
      {"正在检测是否安装 node-fetch ", "npm", {"list", "node-fetch", "-g"}},
      {"正在检测是否安装 git ", "git", {"version"}},
  };
  for (size_t i = 0; i < std::size(checks); ++i) {
    log.Printf(checks[i].question);
    auto out = runner::Shell(checks[i].program, checks[i].args);
    if (out) {
      log.Println(out.value());
    } else {
      log.Println("未安装");
      // Without node the other checks are pointless. Any other missing tool is only noted: if npm
      // fails at index 1, axios is still tried at index 2.
      if (i == 0) break;
    }
  }
  return std::nullopt;
}

// The script-folder set-up: package.json, then node-fetch and axios.
std::optional<Outcome> SetUpScriptFolder(logs::Logger& log, const std::string& dir, const std::string& package) {
  log.Printf("正在检测是 package.json 是否存在");
  struct stat st;
  // Only a missing file or folder leads to creation; another stat error, such as denied access,
  // leaves the folder as it is.
  if (::stat(package.c_str(), &st) != 0 && errno == ENOENT) {
    log.Println("开始创建 package.json");
    (void)base::MkdirAll(dir);
    auto s = runner::Repo(log, dir, "npm init es6 -y");
    if (!s) {
      log.Println(s.error().message);
    } else {
      log.Println("开创建 package.json success");
    }
  }
  // Both packages are looked up and installed globally (-g), so they do not depend on the
  // package.json above. A failed install is logged and the next package still gets its turn.
  for (const char* package_name : {"node-fetch", "axios"}) {
    log.Printf(std::string("正在检测是否安装 ") + package_name + " ");
    auto listed = runner::Shell("npm", {"list", package_name, "-g"});
    if (listed) {
      log.Println("已安装:", listed.value());
      continue;
    }
    auto installed = runner::Shell("npm", {"i", package_name, "-g"});
    if (installed) {
      log.Println("已安装:", installed.value());
    } else {
      log.Println(installed.error().message);
    }
  }
  return std::nullopt;
}

}  // namespace

base::Status User::Load() {
  Run::Background(loger_, {userid_, Trigger::kManual, "load-node"},
                  [](Run& run) { run.Task("load-node", 0, "检测 node、npm 与 git", CheckTools); });
  return {};
}

base::Status User::InitScript() {
  // The paths are worked out now and held by value, since the task can outlive this User.
  Run::Background(loger_, {userid_, Trigger::kManual, "init-script"},
                  [dir = GetUserStore(), package = GetUserStore({"package.json"})](Run& run) {
                    run.Task("init-script", 0, "初始化脚本目录",
                             [&](logs::Logger& log) { return SetUpScriptFolder(log, dir, package); });
                  });
  return {};
}

base::Status User::UpdateLastLoad() { return UpdateMeta("lastLoad", base::FormatServiceTime(base::NewTime())); }

std::string User::QueryLastLoad() { return QueryMeta("lastLoad"); }

std::string User::QueryMeta(const std::string& key) {
  std::shared_lock lock(*mx_);
  auto row = store::First<store::UserMeta>(
      {store::Eq(&store::UserMeta::user_id, userid_), store::Eq(&store::UserMeta::meta_key, key)});
  // A stored empty value reads the same as a missing one; QueryCrons relies on "" meaning that no
  // list is stored.
  return row ? row->meta_value : std::string();
}

base::Status User::UpdateMeta(const std::string& key, const std::string& value) {
  std::unique_lock lock(*mx_);
  return store::Transaction([&]() -> base::Status {
    auto updated = store::Update<store::UserMeta>(
        {store::Eq(&store::UserMeta::user_id, userid_), store::Eq(&store::UserMeta::meta_key, key)},
        {{&store::UserMeta::meta_value, value}});
    // The first save of a key changes 0 rows and goes on to the insert; the next one changes 1 row
    // and stops here.
    if (updated && updated.value() > 0) return {};
    store::UserMeta row{0, userid_, key, value};
    return store::Create(row);
  });
}

std::string User::LogPATh() const { return config::FormatLogPath(userid_); }

// Reads the file by its path, not through loger_, so what a file-less log received is not found
// here.
base::Result<std::string> User::LogContext() const { return base::ReadFile(LogPATh()); }

std::string User::GetUserStore(std::initializer_list<std::string_view> parts) const {
  return config::FormatScriptPath(userid_, parts);
}

int64_t CountUsers() {
  auto users = store::Count<store::User>();
  return users ? users.value() : 0;
}

}  // namespace controller
