#pragma once
// The device check: what a user needs to know about the device the service
// runs on, each item with a result and, where there is one, its fix.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace controller {

struct DeviceCheck {
  std::string key;       // "clock", "disk", "database", "node", "npm", "packages", "git", "registry", "listen"
  std::string name;      // what is checked, for people
  std::string level;     // "ok", "warn" or "bad"
  std::string detail;    // the finding
  std::string fix;       // the fix of a failed check (StartDeviceFix), "" for none
  std::string fix_text;  // exactly what the fix will do, shown before it runs
};

struct MissingRepo {
  int64_t id = 0;
  std::string name;
  std::string path;
};

struct DeviceReport {
  std::vector<DeviceCheck> checks;
  std::vector<MissingRepo> missing_repos;  // the caller's repositories whose directory is gone
  std::string installation;                // "deb", "openwrt", "merlin" or "other"
  std::vector<std::string> reset_commands;  // password reset and user list, for this installation
};

// Free space under which a disk is reported (50 MiB).
inline constexpr int64_t kLowDiskBytes = 50LL << 20;
// How long the registry may take to answer.
inline constexpr int64_t kRegistryTimeoutMs = 3000;

// Runs every check for the user; never fails (a failed check is a finding).
DeviceReport CheckDevice(int64_t user_id);

// The fix of the packages check: installs the missing ones of the packages
// scripts commonly require (node-fetch, axios) globally with npm from the
// configured registry (VENNICK_BASE_NPM_REGISTRY). It never creates or
// changes a package.json.
inline constexpr const char* kFixScriptPackages = "script-packages";

// Starts fix for the user in the background, its output in the user's log
// as a run's (emptied first, the end marker last), and returns at once.
// Only a fix that a check offers now is started: "没有这个修复" for an
// unknown one, "检查已通过,无需修复" when the check no longer fails, or the
// user's log error.
base::Status StartDeviceFix(int64_t user_id, const std::string& fix);

// Points the user's repository id at path (trimmed, then cleaned): only an
// absolute path of an existing directory other than the root
// (CheckMovedRepoPath); kNotFound, a path error or the store error.
base::Status MoveRepo(int64_t user_id, int64_t id, const std::string& path);

}  // namespace controller
