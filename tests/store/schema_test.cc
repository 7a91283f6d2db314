// Rows are read by the column names of each table's one description, not
// by the physical column order: a store whose tables hold their columns in
// another order, or with a column the service does not know between them,
// reads every field right.
#include "store/schema.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>

#include "store/runs.h"
#include "store/store.h"
#include "testing/testing.h"

namespace {

using testing_util::TempDir;

void RawExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << msg;
}

// Each table laid out with its columns reversed and a foreign column in the
// middle; one row in each, written by name.
constexpr const char* kShuffledLayout = R"sql(
CREATE TABLE qd_option (id integer PRIMARY KEY, option_value longtext, extra text, option_key text UNIQUE);
INSERT INTO qd_option (option_key, option_value, extra) VALUES ('k', 'v', 'junk');
CREATE TABLE qd_user (id integer PRIMARY KEY, token text, level integer, extra text, password text, name text UNIQUE);
INSERT INTO qd_user (name, password, level, token, extra) VALUES ('ann', 'hash', 7, 'tk01', 'junk');
CREATE TABLE qd_user_meta (id integer PRIMARY KEY, meta_value longtext, extra integer, meta_key text, user_id integer);
INSERT INTO qd_user_meta (user_id, meta_key, meta_value, extra) VALUES (3, 'mk', 'mv', 99);
CREATE TABLE qd_user_template (id integer PRIMARY KEY, use_value longtext, use_name text, extra text, type text, user_id integer);
INSERT INTO qd_user_template (user_id, type, use_name, use_value, extra) VALUES (4, 'v2ex', 'un', 'uv', 'junk');
CREATE TABLE qd_user_custom (id integer PRIMARY KEY, custom_value longtext, extra text, custom_key text, user_id integer);
INSERT INTO qd_user_custom (user_id, custom_key, custom_value, extra) VALUES (5, 'ck', 'cv', 'junk');
CREATE TABLE qd_user_repo (id integer PRIMARY KEY, repo_value longtext, repo_path text, extra text, repo_name text, user_id integer);
INSERT INTO qd_user_repo (user_id, repo_name, repo_path, repo_value, extra) VALUES (6, 'rn', 'rp', 'rv', 'junk');
CREATE TABLE qd_user_run (id integer PRIMARY KEY, log longtext, tasks longtext, end_unix integer, end_time text,
  extra text, start_unix integer, start_time text, kind text, run_trigger text, user_id integer);
INSERT INTO qd_user_run (user_id, run_trigger, kind, start_time, start_unix, end_time, end_unix, tasks, log, extra)
  VALUES (8, 'schedule', 'all', 'st', 11, 'et', 12, '[]', 'the log', 'junk');
)sql";

class ShuffledColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("db.db");
    RawExec(path_, kShuffledLayout);
    ASSERT_TRUE(store::NewSqlite3(path_, false));
  }
  void TearDown() override { (void)store::Close(); }

  TempDir dir_;
  std::string path_;
};

TEST_F(ShuffledColumns, ExistingRowsReadByName) {
  auto o = store::First<store::Option>({});
  ASSERT_TRUE(o);
  EXPECT_EQ(o->option_key, "k");
  EXPECT_EQ(o->option_value, "v");

  auto u = store::First<store::User>({});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->name, "ann");
  EXPECT_EQ(u->password, "hash");
  EXPECT_EQ(u->level, 7);
  EXPECT_EQ(u->token, "tk01");

  auto m = store::First<store::UserMeta>({});
  ASSERT_TRUE(m);
  EXPECT_EQ(m->user_id, 3);
  EXPECT_EQ(m->meta_key, "mk");
  EXPECT_EQ(m->meta_value, "mv");

  auto t = store::First<store::UserTemplate>({});
  ASSERT_TRUE(t);
  EXPECT_EQ(t->user_id, 4);
  EXPECT_EQ(t->type, "v2ex");
  EXPECT_EQ(t->use_name, "un");
  EXPECT_EQ(t->use_value, "uv");

  auto c = store::First<store::UserCustom>({});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->user_id, 5);
  EXPECT_EQ(c->custom_key, "ck");
  EXPECT_EQ(c->custom_value, "cv");

  auto r = store::First<store::UserRepo>({});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->user_id, 6);
  EXPECT_EQ(r->repo_name, "rn");
  EXPECT_EQ(r->repo_path, "rp");
  EXPECT_EQ(r->repo_value, "rv");

  // The run history's own listing reads by name too, and leaves the log out.
  auto run = store::First<store::UserRun>({});
  ASSERT_TRUE(run);
  auto listed = store::RecentRuns(8, 10);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  for (const store::UserRun& x : {run.value(), listed->at(0)}) {
    EXPECT_EQ(x.user_id, 8);
    EXPECT_EQ(x.trigger, "schedule");
    EXPECT_EQ(x.kind, "all");
    EXPECT_EQ(x.start_time, "st");
    EXPECT_EQ(x.start_unix, 11);
    EXPECT_EQ(x.end_time, "et");
    EXPECT_EQ(x.end_unix, 12);
    EXPECT_EQ(x.tasks, "[]");
  }
  EXPECT_EQ(run->log, "the log");
  EXPECT_EQ(listed->at(0).log, "");
}

TEST_F(ShuffledColumns, NewRowsRoundTripAndLandInTheirColumns) {
  store::UserRepo repo{0, 61, "name", "path", "value"};
  ASSERT_TRUE(store::Create(repo));
  auto back = store::First<store::UserRepo>({store::Eq(&store::UserRepo::id, repo.id)});
  ASSERT_TRUE(back);
  EXPECT_EQ(back->user_id, 61);
  EXPECT_EQ(back->repo_name, "name");
  EXPECT_EQ(back->repo_path, "path");
  EXPECT_EQ(back->repo_value, "value");
  // Looked up by column, each value is where its name says.
  EXPECT_EQ(store::Count<store::UserRepo>({store::Eq(&store::UserRepo::repo_path, std::string("path")),
                                           store::Eq(&store::UserRepo::repo_name, std::string("name"))})
                .value(),
            1);

  store::User user{0, "bob", "pw", 3, ""};
  ASSERT_TRUE(store::Create(user));
  auto u = store::First<store::User>({store::Eq(&store::User::level, int64_t{3})});
  ASSERT_TRUE(u);
  EXPECT_EQ(u->name, "bob");
  EXPECT_TRUE(store::CheckPassword("pw", u->password));
  EXPECT_EQ(u->token.size(), 4u);
}

// Every description names each column once, and ties each to a field of
// its own: two columns sharing a field would write one and lose the other.
template <typename T>
void ExpectDistinct(const store::Table<T>& table) {
  std::set<std::string> names;
  std::set<size_t> fields;
  for (const auto& c : table.columns) {
    EXPECT_TRUE(names.insert(c.name).second) << table.name << "." << c.name;
    T probe{};
    size_t offset = std::visit(
        [&](auto field) {
          return static_cast<size_t>(reinterpret_cast<const char*>(&(probe.*field)) -
                                     reinterpret_cast<const char*>(&probe));
        },
        c.field);
    EXPECT_TRUE(fields.insert(offset).second) << table.name << "." << c.name;
  }
}

TEST(Schema, ColumnsAndFieldsAreDistinct) {
  ExpectDistinct(store::TableOf<store::Option>());
  ExpectDistinct(store::TableOf<store::User>());
  ExpectDistinct(store::TableOf<store::UserMeta>());
  ExpectDistinct(store::TableOf<store::UserTemplate>());
  ExpectDistinct(store::TableOf<store::UserCustom>());
  ExpectDistinct(store::TableOf<store::UserRepo>());
  ExpectDistinct(store::TableOf<store::UserRun>());
}

// A fresh store's tables and indexes, to the letter: stores written by
// earlier versions open as they are.
TEST(Schema, FreshLayoutIsUnchanged) {
  TempDir dir;
  std::string path = dir.File("db.db");
  ASSERT_TRUE(store::NewSqlite3(path, false));
  ASSERT_TRUE(store::Close());
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT sql FROM sqlite_master WHERE sql IS NOT NULL ORDER BY rowid", -1, &st, nullptr);
  std::vector<std::string> got;
  while (sqlite3_step(st) == SQLITE_ROW) got.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  std::vector<std::string> want = {
      "CREATE TABLE `qd_option` (`id` integer PRIMARY KEY,`option_key` text UNIQUE,`option_value` longtext)",
      "CREATE TABLE `qd_user` (`id` integer PRIMARY KEY,`name` text UNIQUE,`password` text,`level` integer,"
      "`token` text)",
      "CREATE INDEX `idx_qd_user_level` ON `qd_user`(`level`)",
      "CREATE INDEX `idx_qd_user_token` ON `qd_user`(`token`)",
      "CREATE TABLE `qd_user_meta` (`id` integer PRIMARY KEY,`user_id` integer,`meta_key` text,"
      "`meta_value` longtext)",
      "CREATE INDEX `idx_qd_user_meta_user_id` ON `qd_user_meta`(`user_id`)",
      "CREATE INDEX `idx_qd_user_meta_meta_key` ON `qd_user_meta`(`meta_key`)",
      "CREATE TABLE `qd_user_template` (`id` integer PRIMARY KEY,`user_id` integer,`type` text,`use_name` text,"
      "`use_value` longtext)",
      "CREATE INDEX `idx_qd_user_template_user_id` ON `qd_user_template`(`user_id`)",
      "CREATE INDEX `idx_qd_user_template_type` ON `qd_user_template`(`type`)",
      "CREATE INDEX `idx_qd_user_template_use_name` ON `qd_user_template`(`use_name`)",
      "CREATE TABLE `qd_user_custom` (`id` integer PRIMARY KEY,`user_id` integer,`custom_key` text,"
      "`custom_value` longtext)",
      "CREATE INDEX `idx_qd_user_custom_user_id` ON `qd_user_custom`(`user_id`)",
      "CREATE INDEX `idx_qd_user_custom_custom_key` ON `qd_user_custom`(`custom_key`)",
      "CREATE TABLE `qd_user_repo` (`id` integer PRIMARY KEY,`user_id` integer,`repo_name` text,`repo_path` text,"
      "`repo_value` longtext)",
      "CREATE INDEX `idx_qd_user_repo_user_id` ON `qd_user_repo`(`user_id`)",
      "CREATE INDEX `idx_qd_user_repo_repo_name` ON `qd_user_repo`(`repo_name`)",
      "CREATE TABLE `qd_user_run` (`id` integer PRIMARY KEY,`user_id` integer,`run_trigger` text,`kind` text,"
      "`start_time` text,`start_unix` integer,`end_time` text,`end_unix` integer,`tasks` longtext,`log` longtext)",
      "CREATE INDEX `idx_qd_user_run_user_id` ON `qd_user_run`(`user_id`)",
  };
  EXPECT_EQ(got, want);
}

}  // namespace
