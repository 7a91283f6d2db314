#pragma once
// Each table described once: its name and its columns in order (name, SQL
// type, index), each tied to the record field it holds. Migration, the
// SELECT and INSERT column lists, row reading and value binding are all
// derived from this one description, so a column's position in a statement
// and the field it fills cannot drift apart.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "store/records.h"

struct sqlite3;

namespace store {

enum class Key { kNone, kIndex, kUnique };

template <typename T>
struct Column {
  const char* name;
  const char* sql_type;
  Key key;
  Field<T> field;
};

// Column makers: the SQL type follows from the field's C++ type, so an
// integer column cannot be tied to a text field.
template <typename T>
Column<T> Integer(const char* name, int64_t T::*field, Key key = Key::kNone) {
  return {name, "integer", key, field};
}
template <typename T>
Column<T> Integer(const char* name, int T::*field, Key key = Key::kNone) {
  return {name, "integer", key, field};
}
template <typename T>
Column<T> Text(const char* name, std::string T::*field, Key key = Key::kNone) {
  return {name, "text", key, field};
}
template <typename T>
Column<T> LongText(const char* name, std::string T::*field, Key key = Key::kNone) {
  return {name, "longtext", key, field};
}

// A table: every table also has the integer primary key `id` (record.id),
// which is not listed among the columns.
template <typename T>
struct Table {
  const char* name;
  std::vector<Column<T>> columns;
};

// The description of T's table (defined for the seven records).
template <typename T>
const Table<T>& TableOf();

// A table's name, its columns ("id" first) and the names of the indexes
// migration makes for it.
struct TableShape {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::string> indexes;
};
// Every table of the service, in migration order.
const std::vector<TableShape>& TableShapes();

// Creates missing tables, adds missing columns and indexes, inside one
// transaction on handle. Existing rows and columns are never touched.
base::Status Migrate(sqlite3* handle);

}  // namespace store
