// A store written before the run history existed opens with its tables,
// indexes and rows as they were, and gains the run table.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "store/runs.h"
#include "store/store.h"
#include "testing/testing.h"

namespace {

// The layout and some rows of a store from before the run history.
constexpr const char* kOlderStore = R"(
CREATE TABLE `qd_option` (`id` integer PRIMARY KEY,`option_key` text UNIQUE,`option_value` longtext);
CREATE TABLE `qd_user` (`id` integer PRIMARY KEY,`name` text UNIQUE,`password` text,`level` integer,`token` text);
CREATE INDEX `idx_qd_user_level` ON `qd_user`(`level`);
CREATE INDEX `idx_qd_user_token` ON `qd_user`(`token`);
CREATE TABLE `qd_user_meta` (`id` integer PRIMARY KEY,`user_id` integer,`meta_key` text,`meta_value` longtext);
CREATE INDEX `idx_qd_user_meta_user_id` ON `qd_user_meta`(`user_id`);
CREATE INDEX `idx_qd_user_meta_meta_key` ON `qd_user_meta`(`meta_key`);
CREATE TABLE `qd_user_template` (`id` integer PRIMARY KEY,`user_id` integer,`type` text,`use_name` text,`use_value` longtext);
CREATE INDEX `idx_qd_user_template_user_id` ON `qd_user_template`(`user_id`);
CREATE INDEX `idx_qd_user_template_type` ON `qd_user_template`(`type`);
CREATE INDEX `idx_qd_user_template_use_name` ON `qd_user_template`(`use_name`);
CREATE TABLE `qd_user_custom` (`id` integer PRIMARY KEY,`user_id` integer,`custom_key` text,`custom_value` longtext);
CREATE INDEX `idx_qd_user_custom_user_id` ON `qd_user_custom`(`user_id`);
CREATE INDEX `idx_qd_user_custom_custom_key` ON `qd_user_custom`(`custom_key`);
CREATE TABLE `qd_user_repo` (`id` integer PRIMARY KEY,`user_id` integer,`repo_name` text,`repo_path` text,`repo_value` longtext);
CREATE INDEX `idx_qd_user_repo_user_id` ON `qd_user_repo`(`user_id`);
CREATE INDEX `idx_qd_user_repo_repo_name` ON `qd_user_repo`(`repo_name`);
INSERT INTO qd_option VALUES (1,'secret','s3cr3t');
INSERT INTO qd_user VALUES (1,'admin','$2a$10$abcdefghijklmnopqrstuu5ZJ0gHqvFg0u1c8S3ZyqQ9GkFZ6n1S',9,'tok');
INSERT INTO qd_user_meta VALUES (1,1,'push','{"ftqq":{"enable":false,"key":""}}');
INSERT INTO qd_user_template VALUES (1,1,'v2ex','me','A2=abc');
INSERT INTO qd_user_custom VALUES (1,1,'c','{"url":"http://127.0.0.1:9/"}');
INSERT INTO qd_user_repo VALUES (1,1,'r','/tmp/r','{}');
)";

// Every schema statement, then every row of every table, as text.
std::string Dump(const std::string& path, std::vector<std::string>* tables = nullptr) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  std::string out;
  std::vector<std::string> names;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &st,
                     nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    if (type == "table") names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)));
    out += reinterpret_cast<const char*>(sqlite3_column_text(st, 2));
    out += "\n";
  }
  sqlite3_finalize(st);
  for (const std::string& table : names) {
    sqlite3_prepare_v2(db, ("SELECT * FROM `" + table + "` ORDER BY id").c_str(), -1, &st, nullptr);
    while (sqlite3_step(st) == SQLITE_ROW) {
      out += table;
      for (int i = 0; i < sqlite3_column_count(st); ++i) {
        const unsigned char* v = sqlite3_column_text(st, i);
        out += std::string("|") + (v ? reinterpret_cast<const char*>(v) : "NULL");
      }
      out += "\n";
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  if (tables) *tables = names;
  return out;
}

TEST(OlderStore, OpensUnchangedAndGainsTheRunTable) {
  testing_util::TempDir dir;
  const std::string path = dir.File("db.db");
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, kOlderStore, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_close(db);
  }
  const std::string before = Dump(path);

  ASSERT_TRUE(store::NewSqlite3(path, false));
  // The store is usable as it was, and the runs go into the new table.
  auto tpl = store::First<store::UserTemplate>({store::Eq(&store::UserTemplate::user_id, int64_t{1})});
  ASSERT_TRUE(tpl) << tpl.error().message;
  EXPECT_EQ(tpl->use_value, "A2=abc");
  auto none = store::RecentRuns(1, 10);
  ASSERT_TRUE(none) << none.error().message;
  EXPECT_TRUE(none->empty());
  store::UserRun run;
  run.user_id = 1;
  run.trigger = "cli";
  run.kind = "template";
  run.tasks = "[]";
  run.log = "log";
  ASSERT_TRUE(store::Create(run));
  ASSERT_TRUE(store::Close());

  std::vector<std::string> tables;
  const std::string after = Dump(path, &tables);
  // Everything of before, in its place, then the run table, its index and its row.
  ASSERT_GE(after.size(), before.size());
  const std::string schema_before = before.substr(0, before.find("qd_option|"));
  EXPECT_EQ(after.substr(0, schema_before.size()), schema_before);
  EXPECT_NE(after.find(before.substr(schema_before.size())), std::string::npos) << after;
  const std::string added = after.substr(schema_before.size(), after.find("qd_option|") - schema_before.size());
  EXPECT_EQ(added,
            "CREATE TABLE `qd_user_run` (`id` integer PRIMARY KEY,`user_id` integer,`run_trigger` text,`kind` text,"
            "`start_time` text,`start_unix` integer,`end_time` text,`end_unix` integer,`tasks` longtext,"
            "`log` longtext)\n"
            "CREATE INDEX `idx_qd_user_run_user_id` ON `qd_user_run`(`user_id`)\n");
  EXPECT_EQ(tables.back(), "qd_user_run");
  EXPECT_NE(after.find("qd_user_run|1|1|cli|template|"), std::string::npos) << after;

  // Opening it again changes nothing.
  ASSERT_TRUE(store::NewSqlite3(path, false));
  ASSERT_TRUE(store::Close());
  EXPECT_EQ(Dump(path), after);
}

}  // namespace
