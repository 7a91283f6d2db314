#include <gtest/gtest.h>

#include <cstdlib>

#include "config/settings.h"

namespace {

// A site's own address setting, not among the shared ones, is read from its
// variable at first use and can be replaced like the others.
TEST(Settings, OwnSettingReadFromItsVariable) {
  const config::Site own{"UNIT_OWN_SITE", "https://own.example/"};
  ::setenv("VENNICK_BASE_UNIT_OWN_SITE", "http://127.0.0.1:5/", 1);
  EXPECT_EQ(config::BaseUrl(own), "http://127.0.0.1:5");
  EXPECT_EQ(config::BaseUrlVariable(own), "VENNICK_BASE_UNIT_OWN_SITE");
  config::SetBaseUrl(own, "http://127.0.0.1:6");
  EXPECT_EQ(config::BaseUrl(own), "http://127.0.0.1:6");
  const config::Site unset{"UNIT_UNSET_SITE", "https://unset.example/"};
  EXPECT_EQ(config::BaseUrl(unset), "https://unset.example");
}

}  // namespace
