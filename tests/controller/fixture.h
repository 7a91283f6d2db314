#pragma once
// A fresh store for controller tests: a temporary directory as the store
// option, the database inside it and the log folder created. User logs are
// closed and the database closed again after each test.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "base/fs.h"
#include "config/config.h"
#include "controller/user.h"
#include "logs/logger.h"
#include "store/store.h"
#include "testing/env.h"
#include "testing/testing.h"

namespace controller_test {

class StoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    config::SetStore(dir_.path());
    ASSERT_TRUE(base::MkdirAll(config::LogDir()));
    auto s = store::NewSqlite3(dir_.File("db.db"), false);
    ASSERT_TRUE(s) << s.error().message;
  }
  void TearDown() override {
    (void)logs::Close();
    (void)store::Close();
  }

  const std::string& root() const { return dir_.path(); }
  std::string Path(const std::string& name) const { return dir_.File(name); }

  // The user's log once it ends with the end marker; nullopt when the
  // marker does not come within the bound.
  static std::optional<std::string> WaitLog(controller::User& user, std::chrono::seconds bound = std::chrono::seconds(60)) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
      std::string log = testing_util::ReadAll(user.LogPATh());
      if (log.size() >= logs::kEndMarker.size() &&
          log.compare(log.size() - logs::kEndMarker.size(), std::string::npos, logs::kEndMarker) == 0) {
        return log;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }

 private:
  testing_util::TempDir dir_;
};

// A fresh store holding one level-9 user, "admin", whose id is id_.
class AdminFixture : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    store::User u{0, "admin", "pw", 9, ""};
    ASSERT_TRUE(store::Create(u));
    id_ = u.id;
  }
  int64_t id_ = 0;
};

using testing_util::ScopedEnv;

// The text without the date-time prefixes of entries ("2023/01/02 15:04:05 ").
inline std::string StripPrefixes(const std::string& log) {
  std::string out;
  size_t i = 0;
  while (i < log.size()) {
    size_t end = log.find('\n', i);
    std::string line = log.substr(i, end == std::string::npos ? std::string::npos : end - i + 1);
    if (line.size() >= 20 && line[4] == '/' && line[7] == '/' && line[10] == ' ' && line[13] == ':' &&
        line[16] == ':' && line[19] == ' ') {
      line.erase(0, 20);
    }
    out += line;
    if (end == std::string::npos) break;
    i = end + 1;
  }
  return out;
}

}  // namespace controller_test
