#pragma once
// Reading rows through a table's one description (schema.h): the column
// list of a SELECT and the reading of each row walk the same columns in the
// same order, so a field cannot be read from another field's column.
// Internal to store/.
#include <sqlite3.h>

#include <string>
#include <type_traits>
#include <variant>

#include "store/pool.h"
#include "store/schema.h"

namespace store {

// "`id`,`a`,`b`": the id, then every column of the description; the column
// of blank, when given, is selected as '' (read as an empty text).
template <typename T>
std::string SelectList(const Field<T>* blank = nullptr) {
  std::string cols = "`id`";
  for (const Column<T>& c : TableOf<T>().columns) {
    cols += (blank && c.field == *blank) ? std::string(",''") : std::string(",`") + c.name + "`";
  }
  return cols;
}

// Reads a row selected with SelectList<T>(): column 0 is the id, column
// i + 1 the description's column i.
template <typename T>
T ReadRow(sqlite3_stmt* st) {
  T record{};
  record.id = sqlite3_column_int64(st, 0);
  const auto& columns = TableOf<T>().columns;
  for (size_t i = 0; i < columns.size(); ++i) {
    int at = static_cast<int>(i + 1);
    std::visit(
        [&](auto field) {
          using F = std::remove_reference_t<decltype(record.*field)>;
          if constexpr (std::is_same_v<F, std::string>) {
            record.*field = ColumnText(st, at);
          } else {
            record.*field = static_cast<F>(sqlite3_column_int64(st, at));
          }
        },
        columns[i].field);
  }
  return record;
}

}  // namespace store
