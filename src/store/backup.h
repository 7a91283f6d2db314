#pragma once
// Whole-database copies of the running service: a consistent copy while
// other connections write, the check a copy must pass before it may come
// back, and putting a checked copy in place of the live data.
#include <string>

#include "base/result.h"

namespace store {

// Writes a consistent copy of the open database to path (which must not
// exist); the database error.
base::Status CopyDatabase(const std::string& path);

// Checks a database file as a restore source and brings its tables up to
// date in place: "integrity check failed: ..." , "not a vennick database"
// (no qd_user table), or the migration's error.
base::Status CheckDatabase(const std::string& path);

// Replaces the open database's whole content with the file's, in one
// transaction (other connections see either all old or all new rows); the
// database error, the live data unchanged.
base::Status ReplaceDatabase(const std::string& path);

}  // namespace store
