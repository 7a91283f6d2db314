#include "drivers/cookie_help.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "drivers/sites.h"

namespace {

// Every site has help, with at least one cookie and a page or a note that
// says where; no help is left for a site that is gone.
TEST(CookieHelp, EverySiteAndNoOther) {
  std::set<std::string> keys;
  for (const drivers::SiteRow& site : drivers::Sites()) {
    const drivers::CookieHelp* help = drivers::CookieHelpOf(site.key);
    ASSERT_NE(help, nullptr) << site.key;
    EXPECT_FALSE(help->cookies.empty()) << site.key;
    EXPECT_TRUE(help->site || std::string(help->note).find(".") != std::string::npos) << site.key;
    keys.insert(site.key);
  }
  EXPECT_EQ(drivers::CookieHelps().size(), keys.size());
  EXPECT_EQ(drivers::CookieHelpOf("nosuchsite"), nullptr);
}

// The page follows the site's address setting.
TEST(CookieHelp, PageFollowsTheAddressSetting) {
  const std::string before = config::BaseUrl(config::Site::kV2ex);
  config::SetBaseUrl(config::Site::kV2ex, "http://127.0.0.1:9");
  EXPECT_EQ(drivers::CookieHelpPage(*drivers::CookieHelpOf("v2ex")), "http://127.0.0.1:9/mission/daily");
  config::SetBaseUrl(config::Site::kV2ex, before);
  EXPECT_EQ(drivers::CookieHelpPage(*drivers::CookieHelpOf("bilibili")), "");
}

}  // namespace
