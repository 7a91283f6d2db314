#pragma once
// The one SQLite database of the service and the six record operations
// (first, find, count, create, update, delete) that every other module uses.
//
// The handle is process-wide and safe for concurrent use: each statement or
// transaction borrows a connection from a small pool (pool.h; WAL journal,
// synchronous=NORMAL, 5 s busy timeout). Conditions and values are always bound as parameters; column
// names come from the table descriptions, named in the code by record field,
// never from a request.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/result.h"
#include "store/records.h"

namespace store {

inline constexpr const char* kNotFound = "record not found";

// Repairs the old layout if needed, opens (creating) the database at path,
// migrates the seven tables and makes it the process-wide database. With
// debug, every statement is logged on standard output with its duration and
// row count (statement text with placeholders, never the bound values).
base::Status NewSqlite3(const std::string& path, bool debug);
// Closes every connection. Later operations fail.
base::Status Close();

// A figure that changes whenever a change to the database is committed, by
// this process or any other (and when the store is opened anew): what was
// read from the store while it stays the same is still current.
base::Result<int64_t> DataVersion();

// The old layout kept the database file inside a directory named db.db.
// Moves it into place; an empty directory is removed. Returns path.
base::Result<std::string> RenameDb(const std::string& path);
// Renames from to to (both made absolute); falls back to `mv from to`.
base::Status Move(const std::string& from, const std::string& to);

// Password-hash rule: bcrypt at cost 10, version 2a, 60 characters.
// Passwords over 72 bytes fail with "bcrypt: password length exceeds 72 bytes".
base::Result<std::string> HashPassword(const std::string& password);
// Constant-time check of a password against a stored hash.
bool CheckPassword(const std::string& password, const std::string& hash);

using Value = std::variant<int64_t, std::string>;

// One term of a condition on T's table: the field's column = value, or the
// field's column IS NOT NULL. A field of another record does not compile.
template <typename T>
struct Term {
  Field<T> field;
  std::optional<Value> value;
};
template <typename T>
using Where = std::vector<Term<T>>;
template <typename T, typename F>
Term<T> Eq(F T::*field, Value v) {
  return Term<T>{field, std::move(v)};
}
template <typename T, typename F>
Term<T> NotNull(F T::*field) {
  return Term<T>{field, std::nullopt};
}

// Field assignments of an update: {&User::token, value}.
template <typename T>
using Set = std::vector<std::pair<Field<T>, Value>>;

// The matching row with the lowest id, or kNotFound.
template <typename T>
base::Result<T> First(const Where<T>& where);
// Every matching row in ascending id order.
template <typename T>
base::Result<std::vector<T>> Find(const Where<T>& where);
// The number of matching rows (no terms: all rows).
template <typename T>
base::Result<int64_t> Count(const Where<T>& where = {});
// Inserts one record and writes its new id back. A User is hashed and given
// a fresh token first (BeforeCreate); a hashing error stops the insert.
template <typename T>
base::Status Create(T& record);
// Sets columns in every matching row (where must not be empty); returns the
// number of matching rows written.
template <typename T>
base::Result<int64_t> Update(const Where<T>& where, const Set<T>& set);
// Removes every matching row; returns how many.
template <typename T>
base::Result<int64_t> Delete(const Where<T>& where);

// Runs fn inside BEGIN IMMEDIATE ... COMMIT on this thread's connection;
// rolls back when fn fails. The record operations above may be used inside.
base::Status Transaction(const std::function<base::Status()>& fn);

// Runs one SQL text without parameters (tests and tools).
base::Status Exec(const std::string& sql);

}  // namespace store
