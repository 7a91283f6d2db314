#pragma once
// The device check: what a user needs to know about the device the service
// runs on, each item with a result and, where there is one, its fix.
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "models/models.h"

namespace controller {

// A check's fix is started by StartDeviceFix.
using DeviceCheck = models::DeviceCheck;
using MissingRepo = models::MissingRepo;
using DeviceReport = models::DeviceReport;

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
// (CheckMovedRepoPath); "需要 id 与 path" for id 0, kNotFound, a path error
// or the store error.
base::Status MoveRepo(int64_t user_id, int64_t id, const std::string& path);

}  // namespace controller
