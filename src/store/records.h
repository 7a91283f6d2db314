#pragma once
// The table records. A table's name is "qd_" plus the record's name in
// snake case; every table has the integer primary key `id` (SQLite's row id).
#include <cstdint>
#include <string>
#include <variant>

namespace store {

// A field of record T that holds a column: the id, or a field its table
// description (schema.h) ties to a column.
template <typename T>
using Field = std::variant<int64_t T::*, int T::*, std::string T::*>;

struct Option {
  int64_t id = 0;
  std::string option_key;    // unique
  std::string option_value;  // longtext
};

struct User {
  int64_t id = 0;
  std::string name;      // unique
  std::string password;  // bcrypt hash (plain text only until created)
  int level = 0;         // index
  std::string token;     // index; 4-character login generation
};

struct UserMeta {
  int64_t id = 0;
  int64_t user_id = 0;   // index
  std::string meta_key;  // index
  std::string meta_value;
};

struct UserTemplate {
  int64_t id = 0;
  int64_t user_id = 0;   // index
  std::string type;      // index
  std::string use_name;  // index
  std::string use_value;
};

struct UserCustom {
  int64_t id = 0;
  int64_t user_id = 0;     // index
  std::string custom_key;  // index
  std::string custom_value;
};

struct UserRepo {
  int64_t id = 0;
  int64_t user_id = 0;    // index
  std::string repo_name;  // index
  std::string repo_path;
  std::string repo_value;
};

// One run of a user's tasks: what started it, when, each task's outcome
// (JSON list) and a copy of the run's log text.
struct UserRun {
  int64_t id = 0;
  int64_t user_id = 0;      // index
  std::string trigger;      // "schedule", "manual" or "cli"
  std::string kind;         // "all", a task kind, or the kinds joined by ","
  std::string start_time;   // service time, "2023-2-7 08:05:09"
  int64_t start_unix = 0;   // seconds since the epoch
  std::string end_time;
  int64_t end_unix = 0;
  std::string tasks;        // longtext, JSON list
  std::string log;          // longtext
};

}  // namespace store
