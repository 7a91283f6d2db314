#pragma once
// The connection pool under the record operations: one SQLite connection
// per statement or transaction, borrowed from a small pool, and the helpers
// that run a statement on it. Internal to store/.
#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "store/store.h"

namespace store {

// Opens one connection (WAL journal, synchronous=NORMAL, 5 s busy timeout).
base::Result<sqlite3*> OpenHandle(const std::string& path);
// Makes path the database the pool opens connections to; with debug, every
// statement is logged (see NewSqlite3).
void OpenPool(const std::string& path, bool debug);
// The path given to OpenPool ("" before).
std::string PoolPath();
// Closes idle connections now and busy ones when they are given back.
void ClosePool();

// Runs one SQL text without parameters on handle.
base::Status ExecRaw(sqlite3* handle, const std::string& sql);
// Column i of the current row as text ("" for NULL).
std::string ColumnText(sqlite3_stmt* st, int i);

// Runs sql with params on a pooled connection (this thread's transaction's,
// if one is open) and calls on_row for each row. Returns the rows changed
// (for writes) or the rows read; last_insert_id receives the new row id.
base::Result<int64_t> Run(const std::string& sql, const std::vector<Value>& params,
                          const std::function<void(sqlite3_stmt*)>& on_row = nullptr,
                          int64_t* last_insert_id = nullptr);

// Runs fn with this thread's statements pinned to one connection inside
// BEGIN IMMEDIATE ... COMMIT.
base::Status RunTransaction(const std::function<base::Status()>& fn);
// Runs sql on a pooled connection.
base::Status ExecPooled(const std::string& sql);

}  // namespace store
