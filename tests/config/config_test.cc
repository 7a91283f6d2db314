/*
 * Runs config::Open on made-up command lines and reads the outcome through config::Get and the
 * path functions, which share the state Open leaves behind. The address tests replace PATH with a
 * temporary folder of small shell scripts, so the lookup runs real child processes without
 * touching the machine's own tools. The last test covers base addresses, which can be replaced at
 * run time.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "config/config.h"
#include "config/settings.h"
#include "testing/testing.h"

namespace {

base::Status OpenWith(std::vector<const char*> args) {
  // The program name comes first, as in a real argv, so the options start at index 1.
  args.insert(args.begin(), "vennick");
  return config::Open(static_cast<int>(args.size()), args.data());
}

TEST(Config, DefaultsAndDerivedPaths) {
  ASSERT_TRUE(OpenWith({}));
  EXPECT_EQ(config::Get().port, 9930);
  EXPECT_EQ(config::StoreDir(), "qd_store");
  EXPECT_EQ(config::DbDir(), "qd_store/db");
  EXPECT_EQ(config::FormatLogPath(3), "qd_store/logs/3.txt");
  EXPECT_EQ(config::FormatScriptPath(3, {"a.js"}), "qd_store/scripts/3/a.js");
  EXPECT_EQ(config::FormatScriptPath(3), "qd_store/scripts/3");
}

TEST(Config, StoreOption) {
  ASSERT_TRUE(OpenWith({"--store", "/srv/x/"}));
  EXPECT_EQ(config::DbDir(), "/srv/x/qd_store/db");
  EXPECT_EQ(config::LogDir(), "/srv/x/qd_store/logs");
  EXPECT_EQ(config::ScriptDir(), "/srv/x/qd_store/scripts");
  // An empty value counts as no folder given, and the store is again relative to the working
  // directory.
  ASSERT_TRUE(OpenWith({"--store="}));
  EXPECT_EQ(config::StoreDir(), "qd_store");
}

TEST(Config, ModesAndValues) {
  ASSERT_TRUE(OpenWith({"--debug", "-v", "--port=8080", "--repwd", "a:b", "--users", "--start"}));
  const config::Flag& f = config::Get();
  EXPECT_TRUE(f.debug && f.version && f.users && f.start);
  EXPECT_EQ(f.port, 8080);
  EXPECT_EQ(f.repwd, "a:b");
  // A value that is no number and an unknown option both fail Open.
  EXPECT_FALSE(OpenWith({"--port", "abc"}));
  EXPECT_FALSE(OpenWith({"--nope"}));
}

TEST(Config, ServerAddr) {
  EXPECT_EQ(config::ServerHost("localhost"), "localhost");
  ASSERT_TRUE(OpenWith({"--addr", "127.0.0.1", "--port", "8000"}));
  EXPECT_EQ(config::ServerAddr(), "127.0.0.1:8000");
}

// Fake uci/nvram programs on PATH decide the LAN address.
class RouterAddr : public ::testing::Test {
 protected:
  void SetUp() override {
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    // PATH now holds this folder alone, so a real uci or nvram cannot be found. The scripts still
    // run, since they name /bin/sh in full and use only what the shell has built in.
    setenv("PATH", dir_.path().c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }
  void Program(const std::string& name, const std::string& body) {
    std::string path = dir_.File(name);
    testing_util::WriteAll(path, "#!/bin/sh\n" + body + "\n");
    // Without the execute bit the script could not be started by name.
    chmod(path.c_str(), 0755);
  }
  testing_util::TempDir dir_;
  std::string old_path_;
};

TEST_F(RouterAddr, Cases) {
  EXPECT_EQ(config::ServerHost(""), "0.0.0.0");
  Program("nvram", "echo 10.0.0.1");
  EXPECT_EQ(config::ServerHost(""), "10.0.0.1");
  Program("uci", "echo 192.168.8.1/24");
  EXPECT_EQ(config::ServerHost(""), "192.168.8.1");
  Program("uci", "printf '192.168.1.1\\n'");
  EXPECT_EQ(config::ServerHost(""), "192.168.1.1");
  Program("uci", "echo 1.2.3.4; exit 1");
  EXPECT_EQ(config::ServerHost(""), "10.0.0.1");
  // nvram's output is used even when it fails; uci's is not.
  Program("nvram", "echo 192.168.50.1; exit 1");
  EXPECT_EQ(config::ServerHost(""), "192.168.50.1");
  // The address is picked out of the surrounding words, not taken as the whole output.
  Program("nvram", "echo 'lan 192.168.50.1'; exit 3");
  EXPECT_EQ(config::ServerHost(""), "192.168.50.1");
  Program("nvram", "echo nothing; exit 1");
  EXPECT_EQ(config::ServerHost(""), "0.0.0.0");
}

TEST(Settings, EnvironmentAndOverride) {
  // A setting of a site's own, as a site row holds it.
  constexpr config::Site kSite{"V2EX", "https://www.v2ex.com"};
  EXPECT_EQ(config::BaseUrlVariable(config::Site::kNpmRegistry), "VENNICK_BASE_NPM_REGISTRY");
  EXPECT_EQ(config::BaseUrl(kSite).rfind("https://", 0), 0u);
  config::SetBaseUrl(kSite, "http://127.0.0.1:1/");
  // The closing slash is gone, so a path that begins with a slash can be appended without doubling
  // it.
  EXPECT_EQ(config::BaseUrl(kSite), "http://127.0.0.1:1");
  EXPECT_EQ(config::TiebaAutoFallbackTbs().size(), 26u);
  EXPECT_EQ(config::TiebaWebFallbackTbs().size(), 26u);
}

}  // namespace
