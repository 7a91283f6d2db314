/*
 * Examines the device and turns each result into a DeviceCheck with a level, a text and sometimes
 * a fix. CheckDevice runs the checks one after another on the caller's thread, then works out the
 * installation kind and the commands for resetting a password. A check that cannot get its answer
 * reports that as its finding, so one broken tool does not hide the rest. StartDeviceFix looks for
 * the missing packages again before it starts npm in the background, and MoveRepo gives a
 * repository record a new folder.
 */
#include "controller/device.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "base/clock.h"
#include "base/fs.h"
#include "base/text.h"
#include "config/config.h"
#include "config/settings.h"
#include "config/limits.h"
#include "controller/runs/run.h"
#include "controller/repo_path.h"
#include "logs/logger.h"
#include "reqkit/reqkit.h"
#include "runner/terminal.h"
#include "store/runs.h"
#include "store/store.h"

namespace controller {
namespace {

std::string Megabytes(int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

// "812 KB", "3.4 MB": a size for people.
std::string Size(int64_t bytes) {
  // Below 1 MiB the size is rounded up to whole KB, so 1 byte shows as "1 KB" and only 0 as "0
  // KB"; 1572864 bytes show as "1.5 MB".
  if (bytes < (int64_t{1} << 20)) return std::to_string((bytes + 1023) / 1024) + " KB";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / (1 << 20));
  return text;
}

// The packages scripts commonly require, checked and installed globally.
const std::vector<std::string>& ScriptPackages() {
  // Each name serves twice: as an argument to npm and as the folder looked for under npm's global
  // root.
  static const std::vector<std::string> kPackages = {"node-fetch", "axios"};
  return kPackages;
}

// npm's global module folder; the error when npm cannot tell.
base::Result<std::string> GlobalModules() {
  auto out = runner::Shell("npm", {"root", "-g"});
  if (!out) return out.error();
  std::string root = base::TrimSpace(out.value());
  if (root.empty()) return base::Error{"npm root -g 没有输出"};
  return root;
}

// The script packages missing from npm's global module folder.
base::Result<std::vector<std::string>> MissingPackages() {
  auto root = GlobalModules();
  if (!root) return root.error();
  std::vector<std::string> missing;
  for (const std::string& p : ScriptPackages()) {
    // A package counts as installed when its folder exists; its version is not looked at.
    if (!base::Exists(root.value() + "/" + p)) missing.push_back(p);
  }
  return missing;
}

std::vector<std::string> InstallArgs(const std::vector<std::string>& packages) {
  std::vector<std::string> args = {"i", "-g"};
  args.insert(args.end(), packages.begin(), packages.end());
  // Given on the command line, the registry applies to this one command and npm's own
  // configuration stays as it is.
  args.push_back("--registry=" + config::BaseUrl(config::Site::kNpmRegistry));
  return args;
}

std::string Joined(const std::vector<std::string>& parts, const std::string& sep) {
  std::string out;
  for (const std::string& p : parts) out += (out.empty() ? "" : sep) + p;
  return out;
}

// The text shown and StartDeviceFix both build the command with InstallArgs, so the user reads the
// command that will run, unless the set of missing packages changes in between. Keep the two on
// the same function.
DeviceCheck PackagesCheck() {
  auto missing = MissingPackages();
  if (!missing) return {"packages", "脚本常用依赖", "bad", "无法查看全局依赖(" + missing.error().message + ")", "", ""};
  if (missing->empty()) return {"packages", "脚本常用依赖", "ok", Joined(ScriptPackages(), "、") + " 已安装", "", ""};
  return {"packages",
          "脚本常用依赖",
          "warn",
          "未安装:" + Joined(missing.value(), "、") + "(脚本引用它们时会失败)",
          kFixScriptPackages,
          "将在后台运行 npm " + Joined(InstallArgs(missing.value()), " ") +
              ",把 " + Joined(missing.value(), "、") + " 全局安装;不会创建或修改任何 package.json,过程显示在日志窗口。"};
}

DeviceCheck DatabaseCheck() {
  const std::string path = base::PathJoin({config::DbDir(), "db.db"});
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    return {"database", "数据库", "bad", path + ":" + base::ErrnoText(errno), "", ""};
  }
  int64_t bytes = static_cast<int64_t>(st.st_size);
  // SQLite's write-ahead log holds changes not yet moved into the main file, so it counts toward
  // the size. When it does not exist, nothing is added.
  if (::stat((path + "-wal").c_str(), &st) == 0) bytes += static_cast<int64_t>(st.st_size);
  auto history = store::HistoryBytes();
  std::string detail = path + ":" + Size(bytes);
  // A failed history query only leaves this part out; the check stays "ok".
  if (history) {
    detail += "(运行历史 " + Size(history.value()) + ",上限 " + Size(config::MaxHistoryBytes()) +
              ",VENNICK_MAX_HISTORY)";
  }
  return {"database", "数据库", "ok", detail, "", ""};
}

DeviceCheck ClockCheck() {
  base::ServiceTime now = base::NewTime();
  std::string shown = base::FormatServiceTime(now);
  if (now.unix_seconds < config::kEarliestPlausibleUnix) {
    return {"clock", "设备时间", "bad", shown + ":时间不可信,定时任务与登录有效期都会出错,请校准时间(NTP)", "", ""};
  }
  return {"clock", "设备时间", "ok", shown, "", ""};
}

DeviceCheck DiskCheck(const std::string& label, const std::string& path) {
  struct statvfs st;
  if (::statvfs(path.c_str(), &st) != 0) {
    return {"disk", label + " 剩余空间", "bad", path + ":" + base::ErrnoText(errno), "", ""};
  }
  // f_bavail counts the blocks open to unprivileged processes, in units of f_frsize. With
  // 4096-byte units, 12800 blocks are 52428800 bytes, exactly kLowDiskBytes, which is not yet a
  // warning.
  int64_t free_bytes = static_cast<int64_t>(st.f_bavail) * static_cast<int64_t>(st.f_frsize);
  std::string detail = path + ":剩余 " + Megabytes(free_bytes);
  if (free_bytes < kLowDiskBytes) return {"disk", label + " 剩余空间", "warn", detail + "(不足 50 MB)", "", ""};
  return {"disk", label + " 剩余空间", "ok", detail, "", ""};
}

DeviceCheck ToolCheck(const std::string& program, const std::vector<std::string>& args) {
  auto out = runner::Shell(program, args);
  if (!out) return {program, program, "bad", "未安装(" + out.error().message + ")", "", ""};
  std::string version = base::TrimSpace(out.value());
  return {program, program, "ok", version.empty() ? "已安装" : version, "", ""};
}

DeviceCheck RegistryCheck() {
  const std::string url = config::BaseUrl(config::Site::kNpmRegistry);
  reqkit::RequestConfig request;
  request.timeout_ms = kRegistryTimeoutMs;
  reqkit::Reqkit client;
  // The steady clock keeps the measured time right even if the device's time is adjusted during
  // the request.
  auto started = std::chrono::steady_clock::now();
  auto got = client.GET(url, &request);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  // Only a request error is "bad". Once there is an answer, its status code is shown but does not
  // change the level.
  if (!got) {
    return {"registry", "npm registry", "bad", "registry 不可达:" + url + "(" + got.error().message + ")", "", ""};
  }
  return {"registry", "npm registry", "ok",
          url + " HTTP " + std::to_string(got->StatusCode()) + "," + std::to_string(ms) + " ms", "", ""};
}

DeviceCheck ListenCheck() {
  std::string addr = config::ServerAddr();
  // Cuts at the last colon, since an IPv6 host has colons of its own: "[::]:8080" gives "[::]" and
  // ":8080" gives an empty host, both meaning all interfaces.
  std::string host = addr.substr(0, addr.rfind(':'));
  if (host.empty() || host == "0.0.0.0" || host == "::" || host == "[::]") {
    return {"listen", "监听地址", "warn", addr + ":在所有网卡上监听,外网可能访问到本服务;可用 --addr 指定局域网地址", "",
            ""};
  }
  return {"listen", "监听地址", "ok", addr, "", ""};
}

std::string SelfPath() {
  char buf[4096];
  // readlink does not terminate the text, so the string is built from the returned length. If the
  // link cannot be read, the bare program name is used.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string("vennick");
}

}  // namespace

DeviceReport CheckDevice(int64_t user_id) {
  DeviceReport report;
  report.checks.push_back(ClockCheck());
  report.checks.push_back(DiskCheck("数据目录", config::StoreDir()));
  report.checks.push_back(DatabaseCheck());
  // If this query fails, the report simply has no repository entries.
  auto repos = store::Find<store::UserRepo>({store::Eq(&store::UserRepo::user_id, user_id)});
  if (repos) {
    for (const store::UserRepo& r : repos.value()) {
      // A folder that is gone goes into its own list with the record's id, which MoveRepo needs,
      // instead of becoming a failed disk check.
      if (!base::Exists(r.repo_path)) {
        report.missing_repos.push_back({r.id, r.repo_name, r.repo_path});
        continue;
      }
      report.checks.push_back(DiskCheck("仓库 " + r.repo_name, r.repo_path));
    }
  }
  report.checks.push_back(ToolCheck("node", {"-v"}));
  report.checks.push_back(ToolCheck("npm", {"-v"}));
  // Looks at the check pushed just before, so the npm check must stay directly above this line.
  // Without npm, the packages check could only repeat the same failure.
  if (report.checks.back().level == "ok") report.checks.push_back(PackagesCheck());
  report.checks.push_back(ToolCheck("git", {"version"}));
  report.checks.push_back(RegistryCheck());
  report.checks.push_back(ListenCheck());

  const std::string self = SelfPath();
  // The first match wins; the deb case needs both the program's path and the data folder.
  if (self == "/usr/bin/vennick" && base::Exists("/var/lib/vennick")) {
    report.installation = "deb";
  } else if (base::Exists("/etc/openwrt_release")) {
    report.installation = "openwrt";
  } else if (base::Exists("/koolshare")) {
    report.installation = "merlin";
  } else {
    report.installation = "other";
  }
  // The --store option is the parent of the store directory.
  std::string store = config::StoreDir();
  while (store.size() > 1 && store.back() == '/') store.pop_back();
  // Trailing slashes are already gone: "/data/store/" gives the parent "/data", "/store" gives "/"
  // and a bare "store" gives ".".
  size_t slash = store.rfind('/');
  std::string parent = slash == std::string::npos ? "." : (slash == 0 ? "/" : store.substr(0, slash));
  report.reset_commands.push_back(self + " --store \"" + parent + "\" --repwd=\"用户名:新密码\"");
  report.reset_commands.push_back(self + " --store \"" + parent + "\" --users");
  return report;
}

base::Status StartDeviceFix(int64_t user_id, const std::string& fix) {
  if (fix != kFixScriptPackages) return base::Error{"没有这个修复"};
  // Checked again here, because packages may have been installed since the report was shown; only
  // those missing now are passed to npm.
  auto missing = MissingPackages();
  if (!missing) return missing.error();
  if (missing->empty()) return base::Error{"检查已通过,无需修复"};
  auto log = logs::GetLogs(user_id);
  if (!log) return log.error();
  std::vector<std::string> args = InstallArgs(missing.value());
  // args is captured by value, since the task outlives this call.
  Run::Background(log.value(), {user_id, Trigger::kManual, "device-fix"}, [args](Run& run) {
    run.Task("device-fix", 0, "安装脚本常用依赖", [&](logs::Logger& out) -> std::optional<Outcome> {
      out.Println("npm " + Joined(args, " "));
      (void)runner::NodeJS(out, "npm", args);
      return std::nullopt;
    });
  });
  return {};
}

base::Status MoveRepo(int64_t user_id, int64_t id, const std::string& path) {
  if (id == 0) return base::Error{"需要 id 与 path"};
  // Looked up by user and id together, so another user's repository id finds no row. The update
  // below repeats both conditions.
  auto row = store::First<store::UserRepo>(
      {store::Eq(&store::UserRepo::user_id, user_id), store::Eq(&store::UserRepo::id, id)});
  if (!row) return row.error();
  auto checked = CheckMovedRepoPath(base::TrimSpace(path));
  if (!checked) return checked.error();
  auto updated = store::Update<store::UserRepo>(
      {store::Eq(&store::UserRepo::user_id, user_id), store::Eq(&store::UserRepo::id, id)},
      {{&store::UserRepo::repo_path, checked.value()}});
  if (!updated) return updated.error();
  return {};
}

}  // namespace controller
