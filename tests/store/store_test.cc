#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/fs.h"
#include "store/runs.h"
#include "store/store.h"
#include "testing/env.h"
#include "testing/testing.h"

namespace {

using testing_util::TempDir;

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("db.db");
    ASSERT_TRUE(store::NewSqlite3(path_, false));
  }
  void TearDown() override { (void)store::Close(); }

  TempDir dir_;
  std::string path_;
};

std::vector<std::string> SqliteNames(const std::string& path, const char* type) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  std::string sql = std::string("SELECT name FROM sqlite_master WHERE type='") + type + "' AND name LIKE '%qd_%' ORDER BY name";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
  std::vector<std::string> names;
  while (sqlite3_step(st) == SQLITE_ROW) names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  sqlite3_close(db);
  return names;
}

// The six tables of the original layout and the run history after them.
TEST_F(StoreTest, FreshDatabaseHasItsTablesAndNamedIndexes) {
  EXPECT_EQ(SqliteNames(path_, "table"),
            (std::vector<std::string>{"qd_option", "qd_user", "qd_user_custom", "qd_user_meta", "qd_user_repo",
                                      "qd_user_run", "qd_user_template"}));
  auto indexes = SqliteNames(path_, "index");
  for (const char* want : {"idx_qd_user_meta_user_id", "idx_qd_user_meta_meta_key", "idx_qd_user_level",
                           "idx_qd_user_token", "idx_qd_user_template_use_name", "idx_qd_user_repo_repo_name"}) {
    EXPECT_NE(std::find(indexes.begin(), indexes.end(), want), indexes.end()) << want;
  }
  // Migrating again changes nothing.
  ASSERT_TRUE(store::Close());
  ASSERT_TRUE(store::NewSqlite3(path_, false));
  EXPECT_EQ(SqliteNames(path_, "index"), indexes);
}

TEST_F(StoreTest, MigrationAddsMissingColumnsAndKeepsRows) {
  ASSERT_TRUE(store::Close());
  sqlite3* db = nullptr;
  sqlite3_open(path_.c_str(), &db);
  sqlite3_exec(db, "DROP TABLE qd_user_repo; CREATE TABLE qd_user_repo (id integer PRIMARY KEY, user_id integer);"
                   "INSERT INTO qd_user_repo (user_id) VALUES (7);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  ASSERT_TRUE(store::NewSqlite3(path_, false));
  auto rows = store::Find<store::UserRepo>({store::Eq(&store::UserRepo::user_id, int64_t{7})});
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).repo_value, "");
}

TEST_F(StoreTest, RecordOperations) {
  store::UserTemplate a{0, 1, "v2ex", "a", "c1"}, b{0, 1, "hostloc", "b", "c2"}, other{0, 2, "v2ex", "x", "c3"};
  ASSERT_TRUE(store::Create(a));
  ASSERT_TRUE(store::Create(b));
  ASSERT_TRUE(store::Create(other));
  EXPECT_EQ(a.id, 1);
  EXPECT_EQ(b.id, 2);

  auto first = store::First<store::UserTemplate>({store::Eq(&store::UserTemplate::user_id, int64_t{1})});
  ASSERT_TRUE(first);
  EXPECT_EQ(first->use_name, "a");
  auto missing = store::First<store::UserTemplate>(
      {store::Eq(&store::UserTemplate::user_id, int64_t{1}), store::Eq(&store::UserTemplate::id, int64_t{3})});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "record not found");

  EXPECT_EQ(store::Count<store::UserTemplate>().value(), 3);
  EXPECT_EQ(store::Count<store::UserTemplate>({store::Eq(&store::UserTemplate::user_id, int64_t{2})}).value(), 1);

  // Writing the value a row already holds still counts the row.
  auto same = store::Update<store::UserTemplate>({store::Eq(&store::UserTemplate::id, a.id)},
                                                 {{&store::UserTemplate::use_value, std::string("c1")}});
  ASSERT_TRUE(same);
  EXPECT_EQ(same.value(), 1);
  EXPECT_FALSE(store::Update<store::UserTemplate>({}, {{&store::UserTemplate::use_value, std::string("x")}}));

  EXPECT_EQ(store::Delete<store::UserTemplate>(
                {store::Eq(&store::UserTemplate::user_id, int64_t{1}), store::Eq(&store::UserTemplate::id, other.id)})
                .value(),
            0);
  EXPECT_EQ(store::Delete<store::UserTemplate>({store::Eq(&store::UserTemplate::user_id, int64_t{2})}).value(), 1);
  auto left = store::Find<store::UserTemplate>({store::NotNull(&store::UserTemplate::id)});
  ASSERT_TRUE(left);
  ASSERT_EQ(left->size(), 2u);
  EXPECT_LT(left->at(0).id, left->at(1).id);
}

TEST_F(StoreTest, ValuesAreBoundNotSpliced) {
  std::string hostile = "x' OR '1'='1";
  store::UserMeta meta{0, 1, "k", hostile};
  ASSERT_TRUE(store::Create(meta));
  EXPECT_FALSE(store::First<store::UserMeta>({store::Eq(&store::UserMeta::meta_key, hostile)}));
  EXPECT_EQ(store::First<store::UserMeta>({store::Eq(&store::UserMeta::meta_value, hostile)})->id, meta.id);
}

TEST_F(StoreTest, UserIsStoredHashedWithToken) {
  store::User u{0, "admin", "secret", 9, ""};
  ASSERT_TRUE(store::Create(u));
  auto row = store::First<store::User>({store::Eq(&store::User::name, std::string("admin"))});
  ASSERT_TRUE(row);
  EXPECT_EQ(row->password.size(), 60u);
  EXPECT_EQ(row->password.substr(0, 7), "$2a$10$");
  EXPECT_EQ(row->token.size(), 4u);
  EXPECT_TRUE(store::CheckPassword("secret", row->password));
  EXPECT_FALSE(store::CheckPassword("secreT", row->password));

  store::User dup{0, "admin", "x", 0, ""};
  EXPECT_FALSE(store::Create(dup));  // UNIQUE name

  store::User empty{0, "e", "", 0, ""};
  ASSERT_TRUE(store::Create(empty));
  EXPECT_TRUE(
      store::CheckPassword("", store::First<store::User>({store::Eq(&store::User::name, std::string("e"))})->password));

  store::User long_pw{0, "l", std::string(73, 'a'), 0, ""};
  auto s = store::Create(long_pw);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "bcrypt: password length exceeds 72 bytes");
  EXPECT_EQ(store::Count<store::User>({store::Eq(&store::User::name, std::string("l"))}).value(), 0);
  EXPECT_TRUE(store::HashPassword(std::string(72, 'a')));
}

// The data version stays while nothing is committed, reads included, and
// moves with every commit: this process's, another connection's (as another
// process would write), and a rolled-back transaction changes nothing.
TEST_F(StoreTest, DataVersionMovesWithEveryCommit) {
  auto v0 = store::DataVersion();
  ASSERT_TRUE(v0);
  ASSERT_TRUE(store::Count<store::User>());
  EXPECT_EQ(store::DataVersion().value(), v0.value());

  store::Option o{0, "k", "v"};
  ASSERT_TRUE(store::Create(o));
  auto v1 = store::DataVersion();
  ASSERT_TRUE(v1);
  EXPECT_NE(v1.value(), v0.value());

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "UPDATE qd_option SET option_value='w'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  auto v2 = store::DataVersion();
  ASSERT_TRUE(v2);
  EXPECT_NE(v2.value(), v1.value());

  EXPECT_FALSE(store::Transaction([] { return base::Status(base::Error{"stop"}); }));
  EXPECT_EQ(store::DataVersion().value(), v2.value());

  // Reopened, the store starts another series; closed, there is none.
  ASSERT_TRUE(store::Close());
  EXPECT_FALSE(store::DataVersion());
  ASSERT_TRUE(store::NewSqlite3(path_, false));
  auto v3 = store::DataVersion();
  ASSERT_TRUE(v3);
  EXPECT_NE(v3.value(), v2.value());
}

TEST_F(StoreTest, TransactionRollsBack) {
  auto s = store::Transaction([] {
    store::Option o{0, "session_key", "v"};
    if (auto c = store::Create(o); !c) return c;
    return base::Status(base::Error{"stop"});
  });
  ASSERT_FALSE(s);
  EXPECT_EQ(store::Count<store::Option>().value(), 0);
}

TEST_F(StoreTest, ConcurrentWritersOnManyThreads) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto s = store::Transaction([&] {
          store::UserMeta m{0, t, "k" + std::to_string(i), "v"};
          return store::Create(m);
        });
        if (!s) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(store::Count<store::UserMeta>().value(), 200);
}

// The history of the whole store stays within its budget: the oldest runs
// of any user go first, and the newest run stays even when it alone is
// over the budget.
TEST_F(StoreTest, HistoryKeepsWithinItsBudgetOldestFirst) {
  testing_util::ScopedEnv budget("VENNICK_MAX_HISTORY", "3500");
  auto insert = [](int64_t user, size_t log_bytes) {
    store::UserRun run;
    run.user_id = user;
    run.trigger = "manual";
    run.kind = "all";
    run.tasks = "[]";
    run.log = std::string(log_bytes, 'x');
    EXPECT_TRUE(store::InsertRun(run));
    return run.id;
  };
  std::vector<int64_t> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(insert(i % 2 + 1, 1000));  // 1002 bytes each
  auto ids_left = [] {
    std::vector<int64_t> out;
    auto rows = store::Find<store::UserRun>({});
    EXPECT_TRUE(rows);
    if (rows) {
      for (const auto& r : rows.value()) out.push_back(r.id);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  EXPECT_EQ(ids_left(), (std::vector<int64_t>{ids[2], ids[3], ids[4]}));
  EXPECT_EQ(store::HistoryBytes().value(), 3 * 1002);

  const int64_t big = insert(2, 5000);
  EXPECT_EQ(ids_left(), std::vector<int64_t>{big});
  EXPECT_EQ(store::HistoryBytes().value(), 5002);
  // Multi-byte text counts in bytes.
  const int64_t wide = insert(1, 0);
  store::UserRun chinese;
  chinese.user_id = 1;
  chinese.tasks = "[]";
  chinese.log = std::string(500, 'x');
  for (int i = 0; i < 300; ++i) chinese.log += "签";  // 900 bytes
  ASSERT_TRUE(store::InsertRun(chinese));
  EXPECT_EQ(ids_left(), (std::vector<int64_t>{wide, chinese.id}));
  EXPECT_EQ(store::HistoryBytes().value(), 2 + 1402);
}

// Pruning the history reads every run's log; the pooled connections'
// page caches must not keep those pages (with SQLite's default 2 MiB per
// connection, a few MiB of history stayed in each idle connection).
TEST_F(StoreTest, ReadingTheWholeHistoryKeepsSqliteMemorySmall) {
  for (int i = 0; i < 12; ++i) {
    store::UserRun run;
    run.user_id = 1 + i % 3;
    run.trigger = "schedule";
    run.kind = "all";
    run.tasks = "[]";
    run.log = std::string(300 * 1024, static_cast<char>('a' + i));
    ASSERT_TRUE(store::InsertRun(run));
  }
  ASSERT_GT(store::HistoryBytes().value(), 3 * 1024 * 1024);
  EXPECT_LT(sqlite3_memory_used(), 1024 * 1024);
}

TEST(StoreRepair, OldLayoutDirectoryIsMovedIntoPlace) {
  TempDir dir;
  std::string outer = dir.File("db.db");
  ASSERT_EQ(mkdir(outer.c_str(), 0777), 0);
  ASSERT_TRUE(store::NewSqlite3(outer + "/db.db", false));
  store::User u{0, "old", "pw", 1, ""};
  ASSERT_TRUE(store::Create(u));
  ASSERT_TRUE(store::Close());

  ASSERT_TRUE(store::NewSqlite3(outer, false));
  struct stat st;
  ASSERT_EQ(stat(outer.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_FALSE(base::Exists(dir.File("tmpdb")));
  EXPECT_EQ(store::First<store::User>({store::Eq(&store::User::name, std::string("old"))})->level, 1);
  ASSERT_TRUE(store::Close());
}

TEST(StoreRepair, EmptyDirectoryIsReplacedAndForeignContentIsKept) {
  TempDir dir;
  std::string outer = dir.File("db.db");
  ASSERT_EQ(mkdir(outer.c_str(), 0777), 0);
  ASSERT_TRUE(store::NewSqlite3(outer, false));
  EXPECT_EQ(store::Count<store::User>().value(), 0);
  ASSERT_TRUE(store::Close());

  TempDir other;
  std::string foreign = other.File("db.db");
  ASSERT_EQ(mkdir(foreign.c_str(), 0777), 0);
  testing_util::WriteAll(foreign + "/keep.txt", "data");
  EXPECT_FALSE(store::NewSqlite3(foreign, false));
  EXPECT_EQ(testing_util::ReadAll(foreign + "/keep.txt"), "data");
}

TEST(StoreOpen, CorruptFileFailsAndIsLeftAlone) {
  TempDir dir;
  std::string path = dir.File("db.db");
  std::string junk(4096, 'x');
  testing_util::WriteAll(path, junk);
  auto s = store::NewSqlite3(path, false);
  ASSERT_FALSE(s);
  EXPECT_FALSE(s.error().message.empty());
  EXPECT_EQ(testing_util::ReadAll(path), junk);
}

}  // namespace
