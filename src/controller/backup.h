#pragma once
// Backup and restore of the whole store: one .tar.gz with a manifest
// ("manifest.json": app, format, version, time), the database ("db.db", a
// copy of the service's tables without the token-signing key and the
// users' login generations) and every user's script folder
// ("scripts/<id>/...", node_modules left out). Repository folders are not
// in it; their records and variables are, in the database.
//
// Both stream between files: neither holds an entry in memory. Their
// temporary files live under config::TempDir(). One backup or restore runs
// at a time.
#include <string>

#include "base/result.h"

namespace controller {

// The refusal while another backup or restore runs.
inline constexpr const char* kBackupBusy = "已有备份或恢复正在进行，请稍后再试";

// Writes the archive to path (created or truncated; removed again when the
// backup fails). kBackupBusy, or the database or file-system error.
base::Status BackupStore(const std::string& path);

// Checks the archive at path while unpacking it into the temporary folder
// and, only when every check passes, puts its database and script folders
// in place of the store's, draws a new session key (every login ends) and
// rebuilds every user's schedule. Refusals, with nothing changed:
// kBackupBusy, the archive's reading error ("not a gzip archive", "archive
// truncated", "archive has more than <n> entries", ...), "not a vennick
// backup: <why>" (the database check's error among them), "not enough free
// space: ...".
base::Status RestoreStore(const std::string& path);

// Empties the temporary folder and removes what older versions left in
// the store after an interrupted backup or restore. Call at start, before
// serving; the first removal error.
base::Status ClearTemporaryFiles();

}  // namespace controller
