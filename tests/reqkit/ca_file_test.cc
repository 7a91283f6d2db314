#include "reqkit/ca_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

namespace reqkit {
namespace {

// Sets or clears VENNICK_CA_FILE for one test and restores it after.
class CaFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv("VENNICK_CA_FILE");
    had_ = old != nullptr;
    if (had_) old_ = old;
  }
  void TearDown() override {
    if (had_) {
      setenv("VENNICK_CA_FILE", old_.c_str(), 1);
    } else {
      unsetenv("VENNICK_CA_FILE");
    }
  }
  bool had_ = false;
  std::string old_;
};

TEST_F(CaFileTest, SettingWinsEvenWhenTheFileIsMissing) {
  // A missing file is still handed on: the request then fails naming it.
  setenv("VENNICK_CA_FILE", "/nonexistent/test-ca.pem", 1);
  CaSource ca = FindCaSource();
  EXPECT_EQ(ca.path, "/nonexistent/test-ca.pem");
  EXPECT_FALSE(ca.directory);
}

TEST_F(CaFileTest, WithoutSettingTheSystemPlacesAreSearched) {
  for (const char* value : {static_cast<const char*>(nullptr), ""}) {
    if (value) {
      setenv("VENNICK_CA_FILE", value, 1);
    } else {
      unsetenv("VENNICK_CA_FILE");
    }
    CaSource ca = FindCaSource();
    struct stat st {};
    if (ca.directory) {
      EXPECT_EQ(ca.path, "/etc/ssl/certs");
      ASSERT_EQ(stat(ca.path.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    } else if (stat(ca.path.c_str(), &st) == 0) {
      EXPECT_TRUE(ca.path == "/etc/ssl/certs/ca-certificates.crt" || ca.path == "/etc/ssl/cert.pem") << ca.path;
    } else {
      // Nothing found: the first place is named.
      EXPECT_EQ(ca.path, "/etc/ssl/certs/ca-certificates.crt");
    }
  }
}

}  // namespace
}  // namespace reqkit
