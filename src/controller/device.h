#pragma once
// The device check: what a user needs to know about the device the service
// runs on, each item with a result and, where there is one, its fix.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace controller {

struct DeviceCheck {
  std::string key;     // "clock", "disk", "node", "npm", "git", "registry", "listen"
  std::string name;    // what is checked, for people
  std::string level;   // "ok", "warn" or "bad"
  std::string detail;  // the finding
  std::string fix;     // an action that fixes it ("init-script"), "" for none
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

// Points the user's repository id at path, under the rules of adding one;
// kNotFound, a path error or the store error.
base::Status MoveRepo(int64_t user_id, int64_t id, const std::string& path);

}  // namespace controller
