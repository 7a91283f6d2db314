// The six record operations, for every table through its one description
// (store/schema.h): the column lists, the reading of a row and the values
// bound for an insert all walk the same column list in the same order.
#include <optional>

#include "base/rand.h"
#include "store/pool.h"
#include "store/schema.h"
#include "store/store.h"

namespace store {
namespace {

// "`id`,`a`,`b`": the id, then every column of the description.
template <typename T>
std::string SelectList() {
  std::string cols = "`id`";
  for (const Column<T>& c : TableOf<T>().columns) cols += std::string(",`") + c.name + "`";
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

// The record's values in the description's column order.
template <typename T>
std::vector<Value> Values(const T& record) {
  std::vector<Value> values;
  for (const Column<T>& c : TableOf<T>().columns) {
    std::visit(
        [&](auto field) {
          using F = std::remove_cv_t<std::remove_reference_t<decltype(record.*field)>>;
          if constexpr (std::is_same_v<F, std::string>) {
            values.emplace_back(record.*field);
          } else {
            values.emplace_back(static_cast<int64_t>(record.*field));
          }
        },
        c.field);
  }
  return values;
}

std::string WhereClause(const Where& where, std::vector<Value>& params) {
  if (where.empty()) return "";
  std::string sql = " WHERE ";
  for (size_t i = 0; i < where.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += '`';
    sql += where[i].column;
    sql += '`';
    if (where[i].value) {
      sql += " = ?";
      params.push_back(*where[i].value);
    } else {
      sql += " IS NOT NULL";
    }
  }
  return sql;
}

template <typename T>
base::Status BeforeCreate(T&) {
  return {};
}
template <>
base::Status BeforeCreate<User>(User& user) {
  auto hash = HashPassword(user.password);
  if (!hash) return hash.error();
  user.password = hash.value();
  user.token = base::Rand(4);
  return {};
}

}  // namespace

template <typename T>
base::Result<T> First(const Where& where) {
  std::vector<Value> params;
  std::string sql = "SELECT " + SelectList<T>() + " FROM `" + TableOf<T>().name + "`" +
                    WhereClause(where, params) + " ORDER BY `id` LIMIT 1";
  std::optional<T> found;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { found = ReadRow<T>(st); });
  if (!r) return r.error();
  if (!found) return base::Error{kNotFound};
  return std::move(*found);
}

template <typename T>
base::Result<std::vector<T>> Find(const Where& where) {
  std::vector<Value> params;
  std::string sql = "SELECT " + SelectList<T>() + " FROM `" + TableOf<T>().name + "`" +
                    WhereClause(where, params) + " ORDER BY `id`";
  std::vector<T> rows;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { rows.push_back(ReadRow<T>(st)); });
  if (!r) return r.error();
  return rows;
}

template <typename T>
base::Result<int64_t> Count(const Where& where) {
  std::vector<Value> params;
  std::string sql = std::string("SELECT count(*) FROM `") + TableOf<T>().name + "`" + WhereClause(where, params);
  int64_t count = 0;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { count = sqlite3_column_int64(st, 0); });
  if (!r) return r.error();
  return count;
}

template <typename T>
base::Status Create(T& record) {
  if (auto s = BeforeCreate(record); !s) return s;
  std::string cols, marks;
  for (const Column<T>& c : TableOf<T>().columns) {
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += std::string("`") + c.name + "`";
    marks += "?";
  }
  std::string sql = std::string("INSERT INTO `") + TableOf<T>().name + "` (" + cols + ") VALUES (" + marks + ")";
  int64_t id = 0;
  auto r = Run(sql, Values(record), nullptr, &id);
  if (!r) return r.error();
  record.id = id;
  return {};
}

template <typename T>
base::Result<int64_t> Update(const Where& where, const Set& set) {
  if (where.empty()) return base::Error{"WHERE conditions required"};
  if (set.empty()) return int64_t{0};
  std::vector<Value> params;
  std::string sql = std::string("UPDATE `") + TableOf<T>().name + "` SET ";
  for (size_t i = 0; i < set.size(); ++i) {
    if (i > 0) sql += ",";
    sql += std::string("`") + set[i].first + "` = ?";
    params.push_back(set[i].second);
  }
  sql += WhereClause(where, params);
  return Run(sql, params);
}

template <typename T>
base::Result<int64_t> Delete(const Where& where) {
  if (where.empty()) return base::Error{"WHERE conditions required"};
  std::vector<Value> params;
  std::string sql = std::string("DELETE FROM `") + TableOf<T>().name + "`" + WhereClause(where, params);
  return Run(sql, params);
}

base::Status Transaction(const std::function<base::Status()>& fn) { return RunTransaction(fn); }

base::Status Exec(const std::string& sql) { return ExecPooled(sql); }

#define VENNICK_INSTANTIATE(T)                                        \
  template base::Result<T> First<T>(const Where&);                    \
  template base::Result<std::vector<T>> Find<T>(const Where&);        \
  template base::Result<int64_t> Count<T>(const Where&);              \
  template base::Status Create<T>(T&);                                \
  template base::Result<int64_t> Update<T>(const Where&, const Set&); \
  template base::Result<int64_t> Delete<T>(const Where&);
VENNICK_INSTANTIATE(Option)
VENNICK_INSTANTIATE(User)
VENNICK_INSTANTIATE(UserMeta)
VENNICK_INSTANTIATE(UserTemplate)
VENNICK_INSTANTIATE(UserCustom)
VENNICK_INSTANTIATE(UserRepo)
VENNICK_INSTANTIATE(UserRun)
#undef VENNICK_INSTANTIATE

}  // namespace store
