#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/fs.h"
#include "config/config.h"
#include "logs/logger.h"
#include "testing/testing.h"

namespace {

using testing_util::ReadAll;
using testing_util::TempDir;

constexpr size_t kPrefix = 20;  // "2023/02/17 08:00:05 "

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("7.txt");
    auto log = logs::OpenLog(path_);
    ASSERT_TRUE(log);
    log_ = log.value();
  }
  TempDir dir_;
  std::string path_;
  logs::LoggerPtr log_;
};

TEST_F(LogTest, EntriesHavePrefixAndOneLineBreak) {
  log_->Println("a", 5);
  log_->Print("a", 5);
  log_->Printf("no break %v", "x");
  log_->Printf("has break\n");
  std::string text = ReadAll(path_);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  ASSERT_EQ(lines.size(), 4u);
  for (const auto& line : lines) {
    ASSERT_GE(line.size(), kPrefix);
    EXPECT_EQ(line[4], '/');
    EXPECT_EQ(line[19], ' ');
  }
  EXPECT_EQ(lines[0].substr(kPrefix), "a 5");
  EXPECT_EQ(lines[1].substr(kPrefix), "a5");
  EXPECT_EQ(lines[2].substr(kPrefix), "no break x");
  EXPECT_EQ(lines[3].substr(kPrefix), "has break");
}

TEST_F(LogTest, RemoveThenWriteStartsTheFile) {
  log_->Println("old");
  ASSERT_TRUE(log_->Remove());
  ASSERT_TRUE(log_->Write("abc"));
  EXPECT_EQ(ReadAll(path_), "abc");
  auto n = log_->END();
  ASSERT_TRUE(n);
  EXPECT_EQ(n.value(), 12u);
  EXPECT_EQ(ReadAll(path_), "abc\nq===END===d");
}

TEST_F(LogTest, ReopeningAppends) {
  log_->Println("first");
  auto again = logs::OpenLog(path_);
  ASSERT_TRUE(again);
  again.value()->Println("second");
  std::string text = ReadAll(path_);
  EXPECT_NE(text.find("first\n"), std::string::npos);
  EXPECT_NE(text.find("second\n"), std::string::npos);
}

TEST_F(LogTest, ConcurrentEntriesNeverMixInsideALine) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 200; ++i) log_->Println(std::string(100, static_cast<char>('a' + t)));
    });
  }
  for (auto& th : threads) th.join();
  std::string text = ReadAll(path_);
  size_t start = 0, count = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    std::string body = text.substr(start + kPrefix, end - start - kPrefix);
    EXPECT_EQ(body.size(), 100u);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos);
    start = end + 1;
    ++count;
  }
  EXPECT_EQ(count, 800u);
}

TEST(Fileless, WritesFailWithEofAndCreateNothing) {
  auto log = logs::NewFilelessLog();
  auto n = log->END();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "EOF");
  EXPECT_FALSE(log->Write("x"));
  EXPECT_TRUE(log->Remove());
  EXPECT_TRUE(log->Close());
}

TEST(Registry, OneLogPerUserEvenWhenRacing) {
  TempDir dir;
  config::SetStore(dir.path());
  ASSERT_TRUE(base::MkdirAll(config::LogDir()));
  std::vector<logs::LoggerPtr> got(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { got[i] = logs::GetLogs(42).value(); });
  }
  for (auto& th : threads) th.join();
  for (const auto& g : got) EXPECT_EQ(g.get(), got[0].get());
  EXPECT_EQ(logs::Get(42).get(), got[0].get());
  EXPECT_TRUE(base::Exists(config::FormatLogPath(42)));
  (void)logs::GetLogs(43);
  std::set<int64_t> keys;
  for (int64_t k : logs::Keys()) keys.insert(k);
  EXPECT_TRUE(keys.count(42) && keys.count(43));
  EXPECT_TRUE(logs::Close());
  EXPECT_TRUE(logs::Keys().empty());
}

TEST(Registry, MissingDirectoryRegistersNothing) {
  TempDir dir;
  config::SetStore(dir.path() + "/absent");
  auto log = logs::GetLogs(5);
  ASSERT_FALSE(log);
  EXPECT_EQ(logs::Get(5), nullptr);
}

}  // namespace
