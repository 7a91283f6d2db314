/*
 * Writes through loggers and reads the files back, which pins the form on disk: a time prefix and
 * one line break for an entry, bare bytes for a raw write, then a notice once the size limit is
 * hit and the end marker. The fixture tests work on one log opened by path. The Registry tests go
 * through the process-wide table of logs by user, so they set the store directory first, and those
 * that register logs close the table at the end to leave nothing for the next test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string_view>
#include <thread>

#include "base/fs.h"
#include "config/config.h"
#include "logs/logger.h"
#include "testing/env.h"
#include "testing/testing.h"

namespace {

using testing_util::ReadAll;
using testing_util::TempDir;

// Ten characters of date, a space, eight of time and a space make 20, which puts the first slash
// at index 4 and the last space at index 19.
constexpr size_t kPrefix = 20;  // "2023/02/17 08:00:05 "

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.File("7.txt");
    auto log = logs::OpenLog(path_);
    ASSERT_TRUE(log);
    log_ = log.value();
  }
  // Members are destroyed in reverse order, so the fixture lets go of the log before the directory
  // is removed.
  TempDir dir_;
  std::string path_;
  logs::LoggerPtr log_;
};

// Println puts a space between its arguments and Print puts none between "a" and 5. A missing line
// break is added and one already there is not doubled, so four calls give exactly four lines.
TEST_F(LogTest, EntriesHavePrefixAndOneLineBreak) {
  log_->Println("a", 5);
  log_->Print("a", 5);
  log_->Printf("no break %v", "x");
  log_->Printf("has break\n");
  std::string text = ReadAll(path_);
  std::vector<std::string> lines;
  size_t start = 0;
  // The loop relies on the last entry ending in a line break: then start lands on text.size() and
  // the loop ends.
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

// Write adds neither prefix nor line break. END reports 12 bytes here: the line break after "abc"
// and the 11 characters of the marker.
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

// The first logger is still alive when the same path is opened again, so this also shows that a
// second open does not cut the file.
TEST_F(LogTest, ReopeningAppends) {
  log_->Println("first");
  auto again = logs::OpenLog(path_);
  ASSERT_TRUE(again);
  again.value()->Println("second");
  std::string text = ReadAll(path_);
  EXPECT_NE(text.find("first\n"), std::string::npos);
  EXPECT_NE(text.find("second\n"), std::string::npos);
}

// Every body is 100 copies of its thread's letter. If a prefix, body or line break were written
// separately, threads could slip in between, and a line would show a wrong length or two letters.
// Four threads with 200 entries each must give 800 lines.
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

// The number of times needle occurs in text.
size_t Count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  // The search goes on behind the match, so overlapping matches count once: "aa" is found twice in
  // "aaaa". The needle must not be empty, or the position would not advance.
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

TEST_F(LogTest, OutputPastTheLimitIsDroppedWithOneLinePerRun) {
  // SetUp has already opened the log, so the limit has to take hold on a logger that exists.
  testing_util::ScopedEnv limit("VENNICK_MAX_LOG", "64K");
  const std::string notice = logs::FullNotice(64 << 10);
  EXPECT_EQ(notice, "日志已达 64 KiB 上限 (VENNICK_MAX_LOG),本次运行其余输出不再记录");
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    // Emptying the log also starts the count afresh: the second round must again take 64 KiB and
    // write its own notice.
    ASSERT_TRUE(log_->Remove());
    // A script that prints without end: 1 MiB in 4 KiB writes, every one
    // reported as written so the runner goes on reading.
    const std::string chunk(4096, 'a');
    // The limit of 65536 bytes holds exactly 16 chunks of 4096. The 17th brings the notice and the
    // others vanish, yet each call still reports 4096 bytes.
    for (int i = 0; i < 256; ++i) {
      auto n = log_->Write(chunk);
      ASSERT_TRUE(n);
      EXPECT_EQ(n.value(), chunk.size());
    }
    log_->Println("a line past the limit");
    ASSERT_TRUE(log_->END());
    std::string text = ReadAll(path_);
    // The notice line and the end marker may lie beyond the limit, so the bound adds the prefix,
    // the notice, its line break and the marker to the 64 KiB.
    EXPECT_LE(text.size(), (64u << 10) + kPrefix + notice.size() + 1 + logs::kEndMarker.size());
    EXPECT_EQ(text.substr(0, 16 * 4096), std::string(16 * 4096, 'a'));
    EXPECT_EQ(Count(text, notice), 1u);
    EXPECT_EQ(Count(text, "a line past the limit"), 0u);
    EXPECT_TRUE(text.ends_with(notice + "\n" + std::string(logs::kEndMarker))) << text.substr(text.size() - 200);
  }
  // A run that does not empty the log first gets its own line too.
  log_->Println("next run");
  // END closed the run before, so a new one may write the notice again even though the file is
  // already full. The first round's notice went with the second Remove, which leaves one from the
  // second round and one from here.
  ASSERT_TRUE(log_->END());
  EXPECT_EQ(Count(ReadAll(path_), notice), 2u);
}

// A piece is written whole or not at all: 6000 + 4000 passes 8192, so no "b" appears. After that
// even the 19 bytes that would fit are dropped, as otherwise the log would have a hole in the
// middle with text after it. The notice entry begins right at byte 6000 with its prefix, so its
// text starts at 6020.
TEST_F(LogTest, NothingOfTheRunFollowsTheNoticeButTheEndMarker) {
  testing_util::ScopedEnv limit("VENNICK_MAX_LOG", "8K");
  ASSERT_TRUE(log_->Write(std::string(6000, 'a')));
  ASSERT_TRUE(log_->Write(std::string(4000, 'b')));  // dropped: the notice
  ASSERT_TRUE(log_->Write("small enough to fit"));   // dropped as well
  log_->Println("an entry of the same run");
  ASSERT_TRUE(log_->END());
  const std::string text = ReadAll(path_);
  ASSERT_GT(text.size(), 6000 + kPrefix);
  EXPECT_EQ(text.substr(0, 6000), std::string(6000, 'a'));
  EXPECT_EQ(text.substr(6000 + kPrefix), logs::FullNotice(8 << 10) + "\n" + std::string(logs::kEndMarker));
}

// WritePieces leaves the same bytes as Write for each piece in turn, below,
// across and past the limit, for pieces side by side in memory (a runner's
// batch) and apart.
TEST(WritePieces, SameBytesAsOneWriteForEachPiece) {
  testing_util::ScopedEnv limit("VENNICK_MAX_LOG", "10K");
  struct Case {
    const char* name;
    std::vector<size_t> sizes;
    bool side_by_side;
  };
  // Each run first writes 1000 bytes against a limit of 10240. The first case then reaches 9292,
  // the second exactly 10240 (1000 + 4096 + 4096 + 1048). In the third and fourth the total is
  // 9192 before the piece that does not fit, and the later 10 and 1 byte pieces must be dropped
  // too. The zero size checks that an empty piece changes nothing.
  const Case cases[] = {
      {"below the limit", {4096, 100, 0, 4096}, true},
      {"reaching it exactly", {4096, 4096, 2048 - 1000}, true},
      {"crossing it", {4096, 4096, 4096, 4096}, true},
      {"a smaller piece after the dropped one", {4096, 4096, 4000, 10, 1, 4096}, true},
      {"apart in memory", {3000, 10, 4096, 4096, 7, 5}, false},
      {"one piece over the limit", {20000}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::string buffer;
    // Each piece has its own letter, so a piece lost, repeated or out of order changes the bytes.
    for (size_t i = 0; i < c.sizes.size(); ++i) buffer += std::string(c.sizes[i], static_cast<char>('a' + i));
    std::vector<std::string> apart;
    std::vector<std::string_view> pieces;
    size_t at = 0;
    for (size_t size : c.sizes) {
      if (c.side_by_side) {
        pieces.emplace_back(buffer.data() + at, size);
      } else {
        apart.push_back(buffer.substr(at, size));
      }
      at += size;
    }
    // The views are taken once the vector is complete. Growing it moves the strings, and views
    // taken earlier could point at freed memory.
    if (!c.side_by_side) {
      for (const std::string& a : apart) pieces.emplace_back(a);
    }
    auto one_by_one = logs::OpenLog(dir.File("a.txt")).value();
    auto batched = logs::OpenLog(dir.File("b.txt")).value();
    for (int run = 0; run < 2; ++run) {  // the second run starts past the limit
      for (const auto& log : {one_by_one, batched}) ASSERT_TRUE(log->Write(std::string(1000, 'x')));
      for (std::string_view piece : pieces) {
        auto n = one_by_one->Write(piece);
        ASSERT_TRUE(n);
        EXPECT_EQ(n.value(), piece.size());
      }
      auto n = batched->WritePieces(pieces);
      ASSERT_TRUE(n);
      EXPECT_EQ(n.value(), buffer.size());
      for (const auto& log : {one_by_one, batched}) ASSERT_TRUE(log->END());
    }
    EXPECT_EQ(ReadAll(dir.File("b.txt")), ReadAll(dir.File("a.txt")));
  }
}

// With no file behind it, a logger fails whatever would write, while Remove and Close succeed
// because there is nothing to undo.
TEST(Fileless, WritesFailWithEofAndCreateNothing) {
  auto log = logs::NewFilelessLog();
  auto n = log->END();
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().message, "EOF");
  EXPECT_FALSE(log->Write("x"));
  EXPECT_TRUE(log->Remove());
  EXPECT_TRUE(log->Close());
}

// The result vector has its full size before the threads start, so each thread fills its own slot
// and no lock is needed. GetLogs must create the log once under the race, and the file must exist
// though nothing was written.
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

// The iterator's own descriptor is counted as well. It is there in every call, so it cancels out
// when two counts are compared.
int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++n;
  }
  return n;
}

// Registered logs hold no descriptor until they are written: thousands of
// users cost none. A run holds one from its first line to its end marker,
// and a log that was written, ended and emptied is written again in order.
TEST(Registry, LogsHoldDescriptorsOnlyWhileARunWrites) {
  TempDir dir;
  config::SetStore(dir.path());
  ASSERT_TRUE(base::MkdirAll(config::LogDir()));
  int before = OpenDescriptors();
  for (int64_t id = 1; id <= 2000; ++id) ASSERT_TRUE(logs::GetLogs(id));
  EXPECT_LE(OpenDescriptors(), before + 1);
  EXPECT_TRUE(base::Exists(config::FormatLogPath(2000)));

  auto log = logs::GetLogs(7).value();
  ASSERT_TRUE(log->Write("one\n"));
  ASSERT_TRUE(log->Write("two\n"));
  // Two writes share one descriptor: it stays open between them and is given back at END.
  EXPECT_EQ(OpenDescriptors(), before + 1);
  ASSERT_TRUE(log->END());
  EXPECT_LE(OpenDescriptors(), before);
  EXPECT_EQ(ReadAll(config::FormatLogPath(7)), std::string("one\ntwo\n") + std::string(logs::kEndMarker));

  ASSERT_TRUE(log->Remove());
  EXPECT_EQ(ReadAll(config::FormatLogPath(7)), "");
  ASSERT_TRUE(log->Write("three\n"));
  ASSERT_TRUE(log->END());
  EXPECT_EQ(ReadAll(config::FormatLogPath(7)), std::string("three\n") + std::string(logs::kEndMarker));

  // Closed (the user deleted), it is not opened again.
  ASSERT_TRUE(log->Close());
  EXPECT_FALSE(log->Write("four\n"));
  EXPECT_FALSE(log->END());
  EXPECT_LE(OpenDescriptors(), before);
  EXPECT_TRUE(logs::Close());
}

// A failed open must leave no entry behind, or later calls would get a logger whose file could not
// be made.
TEST(Registry, MissingDirectoryRegistersNothing) {
  TempDir dir;
  config::SetStore(dir.path() + "/absent");
  auto log = logs::GetLogs(5);
  ASSERT_FALSE(log);
  EXPECT_EQ(logs::Get(5), nullptr);
}

}  // namespace
