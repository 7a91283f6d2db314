#pragma once
// A fake forum on 127.0.0.1, a user log on a temporary file and a pause that
// returns at once, for the forum driver tests.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <mutex>
#include <string>
#include <vector>

#include "base/regex.h"
#include "config/settings.h"
#include "drivers/base.h"
#include "drivers/drivers.h"
#include "logs/logger.h"
#include "models/models.h"
#include "reqkit/reqkit.h"
#include "testing/gbk.h"
#include "testing/testing.h"

namespace drivers {
inline void PrintTo(const Verdict& v, std::ostream* os) { *os << v.outcome << " \"" << v.line << "\""; }
}  // namespace drivers

namespace drivers_test {

using testing_util::ToGbk;
using namespace config::outcome;  // kOk, kLoggedOut, ...

// What a driver that wrote one outcome line records: that line, or no line
// for ok.
inline drivers::Verdict Told(const std::string& outcome, const std::string& line) {
  return {outcome, outcome == kOk ? "" : line};
}

// An HTML page declaring the GBK charset, its text encoded in GBK.
inline std::string GbkPage(const std::string& body_utf8) {
  return ToGbk("<html><head><meta charset=\"gbk\"><title>t</title></head><body>" + body_utf8 +
               "</body></html>");
}

// A base address where nothing listens (a fake site started and stopped).
inline std::string ClosedAddress() {
  testing_util::FakeSite gone;
  gone.Start();
  return gone.url();
}

// The error text the client gives for a GET of url, for comparing log lines.
inline std::string ErrorOf(const std::string& url) {
  reqkit::Reqkit client;
  auto result = client.GET(url);
  return result ? "(no error)" : result.error().message;
}

class ForumTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto log = logs::OpenLog(dir_.File("log.txt"));
    ASSERT_TRUE(log.ok());
    log_ = log.value();
    previous_pause_ = drivers::SetPause([this](std::chrono::milliseconds d) {
      std::lock_guard lock(mu_);
      pauses_.push_back(d);
    });
  }
  void TearDown() override { drivers::SetPause(previous_pause_); }

  // Points site at the fake forum and starts it (handlers registered first).
  void Serve(config::Site site) {
    site_.Start();
    config::SetBaseUrl(site, site_.url());
  }

  // Runs the driver of type; returns the outcome it recorded.
  drivers::Verdict RunDriver(const std::string& type, const std::string& cookie = "auth=1",
                             const std::string& label = "A") {
    models::ApiUserTemplate tpl;
    tpl.type = type;
    tpl.use_name = label;
    tpl.use_value = cookie;
    return drivers::New(*log_, tpl);
  }

  // The log with the date-time prefix of every entry removed; checks that
  // each entry had one.
  std::string Log() {
    const std::string raw = testing_util::ReadAll(dir_.File("log.txt"));
    const char* kPrefix = R"((?m)^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )";
    return base::RegexpReplaceAllString(kPrefix, raw, "");
  }

  // The start line and its empty line, then the driver's lines.
  static std::string Expect(const std::string& name, const std::string& lines, const std::string& label = "A") {
    return "[" + name + "]" + label + ",开始签到:\n\n" + lines;
  }

  std::vector<std::string> Targets() {
    std::vector<std::string> out;
    for (const auto& r : site_.requests()) out.push_back(r.target);
    return out;
  }

  std::vector<std::chrono::milliseconds> Pauses() {
    std::lock_guard lock(mu_);
    return pauses_;
  }

  httplib::Server& server() { return site_.server(); }

  testing_util::TempDir dir_;
  testing_util::FakeSite site_;
  logs::LoggerPtr log_;

 private:
  drivers::PauseFunc previous_pause_;
  std::mutex mu_;
  std::vector<std::chrono::milliseconds> pauses_;
};

}  // namespace drivers_test
