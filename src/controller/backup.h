#pragma once
// Backup and restore of the whole store: one .tar.gz with a manifest
// ("manifest.json": app, format, version, time), the database ("db.db",
// copied consistently while the service runs) and every user's script
// folder ("scripts/<id>/...", node_modules left out). Repository folders
// are not in it; their records and variables are, in the database.
#include <string>

#include "base/result.h"

namespace controller {

// Writes the archive to path; the database or file-system error.
base::Status BackupStore(const std::string& path);

// Checks the archive at path and, only when every check passes, puts its
// database and script folders in place of the store's and rebuilds every
// user's schedule. Refusals, with nothing changed: the archive's reading
// error ("not a gzip archive", "archive truncated", ...), "not a vennick
// backup: <why>", the database check's error.
base::Status RestoreStore(const std::string& path);

}  // namespace controller
