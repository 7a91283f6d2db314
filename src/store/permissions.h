#pragma once
// Owner-only access to the store. The service runs with the file-creation
// mask 077, so what it creates is its user's alone; a store made by an older
// version (mask 022: files 0644, folders 0755) is tightened at start, since
// the database holds the key that signs every login token.
#include <string>

#include "base/result.h"

namespace store {

// The file-creation mask the service runs with.
inline constexpr unsigned kServiceUmask = 077;

// Takes group and other bits away from: the store folder, the database
// folder, the database file with its -wal and -shm files, and the log and
// script folders with everything below them. Symbolic links are neither
// followed nor changed; paths that do not exist are skipped. Owner bits are
// kept (files end up 0600, folders 0700). An error names the first path
// that could not be changed; the others are still tried.
base::Status TightenStore(const std::string& store_dir, const std::string& db_path,
                          const std::string& log_dir, const std::string& script_dir);

}  // namespace store
