#pragma once
// Whole-database copies for backup and restore. A copy is never the file
// itself: a new database is made from the service's own schema and only
// the known columns of the known tables are copied into it, so nothing
// else a file may carry (triggers, views, other tables, free pages with
// old rows) goes out or comes in. The token-signing key and the users'
// login generations ("token") never leave the store and never come in:
// a restored store gets new ones, and every earlier login ends.
#include <string>

#include "base/result.h"

namespace store {

// Writes a copy of the open database to path (which must not exist),
// consistent while other connections write, without the session key and
// with every user's token empty; the database error.
base::Status ExportDatabase(const std::string& path);

// Checks the database file at source as a restore source and builds a new
// database at built (which must not exist) from its rows. Refusals:
// "integrity check failed: ...", "not a vennick database" (no qd_user
// table), "unexpected <type> \"<name>\"" for any schema entry that is not
// one of the service's tables or their indexes, or the database error of a
// row that does not fit (a duplicate user name). The session key row is
// left out; every user gets a new token.
base::Status ImportDatabase(const std::string& source, const std::string& built);

// Replaces the open database's whole content with the file's, in one
// transaction (other connections see either all old or all new rows); the
// database error, the live data unchanged.
base::Status ReplaceDatabase(const std::string& path);

}  // namespace store
