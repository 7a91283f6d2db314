// The six record operations, for every table through its one description
// (store/schema.h): the column lists, the reading of a row and the values
// bound for an insert all walk the same column list in the same order.
#include <optional>

#include "base/rand.h"
#include "store/pool.h"
#include "store/rows.h"
#include "store/schema.h"
#include "store/store.h"

namespace store {
namespace {

// The record's values in the description's column order.
template <typename T>
std::vector<Value> Values(const T& record) {
  // The description leaves out `id`, so the list has no value for it and an insert lets SQLite
  // assign one.
  std::vector<Value> values;
  for (const Column<T>& c : TableOf<T>().columns) {
    std::visit(
        [&](auto field) {
          using F = std::remove_cv_t<std::remove_reference_t<decltype(record.*field)>>;
          if constexpr (std::is_same_v<F, std::string>) {
            values.emplace_back(record.*field);
          } else {
            // int and int64_t fields both widen to int64_t, the one integer type BindValue
            // handles.
            values.emplace_back(static_cast<int64_t>(record.*field));
          }
        },
        c.field);
  }
  return values;
}

// The column a field holds: `id`, or the one T's description ties it to;
// nullptr for a field the description leaves out.
template <typename T>
const char* ColumnOf(const Field<T>& field) {
  // `id` is tested apart because no description lists it; without this a condition on it would end
  // in kNoColumn.
  if (field == Field<T>(&T::id)) return "id";
  for (const Column<T>& c : TableOf<T>().columns) {
    if (c.field == field) return c.name;
  }
  return nullptr;
}

constexpr const char* kNoColumn = "store: a field without a column";

// Builds the clause and its parameters in one pass, so the nth `?` belongs to the nth value
// pushed. user_id = 7 and meta_key = "x" give " WHERE `user_id` = ? AND `meta_key` = ?" with 7 and
// "x" appended. Values already in params stay in front, which Update relies on.
template <typename T>
base::Result<std::string> WhereClause(const Where<T>& where, std::vector<Value>& params) {
  if (where.empty()) return std::string();
  std::string sql = " WHERE ";
  for (size_t i = 0; i < where.size(); ++i) {
    const char* column = ColumnOf<T>(where[i].field);
    // An unmapped field fails the whole call; skipping the condition would widen an update or
    // delete to more rows.
    if (!column) return base::Error{kNoColumn};
    if (i > 0) sql += " AND ";
    sql += '`';
    sql += column;
    sql += '`';
    if (where[i].value) {
      sql += " = ?";
      params.push_back(*where[i].value);
    } else {
      // A condition without a value adds no `?`, so nothing may be pushed to params here.
      sql += " IS NOT NULL";
    }
  }
  return sql;
}

template <typename T>
base::Status BeforeCreate(T&) {
  return {};
}
// Runs before Create reads the values, so the row gets the hash and a fresh token, and the
// caller's record is changed too. Update has no such hook: it stores a password exactly as given.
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
base::Result<T> First(const Where<T>& where) {
  std::vector<Value> params;
  auto clause = WhereClause(where, params);
  if (!clause) return clause.error();
  std::string sql =
      "SELECT " + SelectList<T>() + " FROM `" + TableOf<T>().name + "`" + clause.value() + " ORDER BY `id` LIMIT 1";
  // The optional tells "no row" from a row whose fields all hold defaults; Run itself succeeds in
  // both cases.
  std::optional<T> found;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { found = ReadRow<T>(st); });
  if (!r) return r.error();
  if (!found) return base::Error{kNotFound};
  return std::move(*found);
}

// No match is a success with an empty vector, unlike First, which returns kNotFound.
template <typename T>
base::Result<std::vector<T>> Find(const Where<T>& where) {
  std::vector<Value> params;
  auto clause = WhereClause(where, params);
  if (!clause) return clause.error();
  std::string sql =
      "SELECT " + SelectList<T>() + " FROM `" + TableOf<T>().name + "`" + clause.value() + " ORDER BY `id`";
  std::vector<T> rows;
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { rows.push_back(ReadRow<T>(st)); });
  if (!r) return r.error();
  return rows;
}

template <typename T>
base::Result<int64_t> Count(const Where<T>& where) {
  std::vector<Value> params;
  auto clause = WhereClause(where, params);
  if (!clause) return clause.error();
  std::string sql = std::string("SELECT count(*) FROM `") + TableOf<T>().name + "`" + clause.value();
  int64_t count = 0;
  // The figure comes from the row's only column; Run's own result would be 1, the number of rows
  // read.
  auto r = Run(sql, params, [&](sqlite3_stmt* st) { count = sqlite3_column_int64(st, 0); });
  if (!r) return r.error();
  return count;
}

template <typename T>
base::Status Create(T& record) {
  if (auto s = BeforeCreate(record); !s) return s;
  std::string cols, marks;
  for (const Column<T>& c : TableOf<T>().columns) {
    // cols is empty only on the first pass, so one test places the commas of both lists. Option
    // gives (`option_key`,`option_value`) VALUES (?,?).
    if (!cols.empty()) {
      cols += ",";
      marks += ",";
    }
    cols += std::string("`") + c.name + "`";
    marks += "?";
  }
  std::string sql = std::string("INSERT INTO `") + TableOf<T>().name + "` (" + cols + ") VALUES (" + marks + ")";
  int64_t id = 0;
  // Run reads the new id on the connection that did the insert, so inserts on other connections
  // cannot alter it. record.id is set only on success.
  auto r = Run(sql, Values(record), nullptr, &id);
  if (!r) return r.error();
  record.id = id;
  return {};
}

template <typename T>
base::Result<int64_t> Update(const Where<T>& where, const Set<T>& set) {
  // An empty list would produce no WHERE and rewrite the whole table, so it is refused.
  if (where.empty()) return base::Error{"WHERE conditions required"};
  if (set.empty()) return int64_t{0};
  std::vector<Value> params;
  std::string sql = std::string("UPDATE `") + TableOf<T>().name + "` SET ";
  for (size_t i = 0; i < set.size(); ++i) {
    if (i > 0) sql += ",";
    const char* column = ColumnOf<T>(set[i].first);
    if (!column) return base::Error{kNoColumn};
    sql += std::string("`") + column + "` = ?";
    // SET values go in before WhereClause adds its own, matching the order of the marks: level = 2
    // where id = 5 binds 2, then 5.
    params.push_back(set[i].second);
  }
  auto clause = WhereClause(where, params);
  if (!clause) return clause.error();
  return Run(sql + clause.value(), params);
}

template <typename T>
base::Result<int64_t> Delete(const Where<T>& where) {
  // Same guard as in Update. A condition on `id` without a value passes it and matches every row,
  // since the primary key is not NULL.
  if (where.empty()) return base::Error{"WHERE conditions required"};
  std::vector<Value> params;
  auto clause = WhereClause(where, params);
  if (!clause) return clause.error();
  return Run(std::string("DELETE FROM `") + TableOf<T>().name + "`" + clause.value(), params);
}

// Only operations that fn makes on the calling thread join the transaction. A Transaction inside
// fn gets the same pinned connection, where SQLite rejects the second BEGIN.
base::Status Transaction(const std::function<base::Status()>& fn) { return RunTransaction(fn); }

base::Status Exec(const std::string& sql) { return ExecPooled(sql); }

// The templates are defined in this source file, so other files can link only to the
// instantiations made here; a new record type needs its own line below.
#define VENNICK_INSTANTIATE(T)                                              \
  template base::Result<T> First<T>(const Where<T>&);                       \
  template base::Result<std::vector<T>> Find<T>(const Where<T>&);           \
  template base::Result<int64_t> Count<T>(const Where<T>&);                 \
  template base::Status Create<T>(T&);                                      \
  template base::Result<int64_t> Update<T>(const Where<T>&, const Set<T>&); \
  template base::Result<int64_t> Delete<T>(const Where<T>&);
VENNICK_INSTANTIATE(Option)
VENNICK_INSTANTIATE(User)
VENNICK_INSTANTIATE(UserMeta)
VENNICK_INSTANTIATE(UserTemplate)
VENNICK_INSTANTIATE(UserCustom)
VENNICK_INSTANTIATE(UserRepo)
VENNICK_INSTANTIATE(UserRun)
#undef VENNICK_INSTANTIATE

}  // namespace store
