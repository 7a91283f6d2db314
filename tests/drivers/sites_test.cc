// Properties every site row has, whatever the number of sites: a driver
// that signs in at the row's own address, an address setting with its
// variable, and cookie help; keys are unique. Adding a site adds a row and
// changes none of these tests.
#include "drivers/sites.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "base/regex.h"
#include "drivers/drivers.h"
#include "drivers/sites_fixture.h"

namespace drivers_test {
namespace {

class DriverCheck : public SitesTest {
 public:
  using ForumTest::Expect;
  using ForumTest::server;
};

// An address setting as the variables need it: a name of capitals, digits
// and underscores, and an HTTPS default without a trailing slash.
void ExpectSetting(const config::Site& site, std::map<std::string, std::string>& defaults) {
  ASSERT_NE(site.name, nullptr);
  ASSERT_NE(site.default_url, nullptr);
  const std::string name = site.name;
  EXPECT_NE(base::RegexFindString("^[A-Z0-9_]+$", name), "") << name;
  EXPECT_EQ(config::BaseUrlVariable(site), "VENNICK_BASE_" + name);
  const std::string url = site.default_url;
  EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
  EXPECT_NE(url.back(), '/') << url;
  // Rows that share a setting share its default.
  auto [it, fresh] = defaults.emplace(name, url);
  EXPECT_TRUE(fresh || it->second == url) << name << ": " << it->second << " and " << url;
}

TEST(Sites, EveryRowIsWhole) {
  ASSERT_FALSE(drivers::Sites().empty());
  std::set<std::string> keys;
  std::map<std::string, std::string> defaults;
  for (const drivers::SiteRow& site : drivers::Sites()) {
    SCOPED_TRACE(site.key);
    EXPECT_TRUE(keys.insert(site.key).second) << "key listed twice";
    EXPECT_EQ(drivers::SiteOf(site.key), &site);
    EXPECT_NE(std::string(site.display_name), "");
    EXPECT_NE(std::string(site.name), "");
    EXPECT_NE(site.make, nullptr);
    ExpectSetting(site.address, defaults);
    if (site.second.name) ExpectSetting(site.second, defaults);
    if (site.catalogue_as) EXPECT_NE(drivers::SiteOf(site.catalogue_as), nullptr) << site.catalogue_as;
    // Help: the cookies, and a page or a note that says where.
    EXPECT_FALSE(site.help.cookies.empty());
    EXPECT_TRUE(site.help.path || std::string(site.help.note).find('.') != std::string::npos);
    if (site.help.on_second) EXPECT_NE(site.second.name, nullptr);
  }
  // The catalogue is the table, in its order.
  std::vector<std::string> catalogue, rows;
  for (const auto& e : drivers::Catalogue()) catalogue.push_back(e.key);
  for (const auto& s : drivers::Sites()) rows.push_back(s.key);
  EXPECT_EQ(catalogue, rows);
  EXPECT_EQ(drivers::SiteOf("nosuchsite"), nullptr);
  EXPECT_EQ(drivers::SiteOf("V2EX"), nullptr);
}

// Each row's driver writes its start line and sends its requests to its
// row's addresses: pointed at one fake site answering "ok" everywhere, the
// driver reaches it.
TEST(Sites, EachDriverSignsInAtItsRowsAddress) {
  for (const drivers::SiteRow& row : drivers::Sites()) {
    SCOPED_TRACE(row.key);
    Fresh<DriverCheck> t;
    t.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/html"); });
    t.server().Post(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/html"); });
    const config::Site before = row.address, before_second = row.second;
    const std::string url = config::BaseUrl(row.address);
    const std::string second = row.second.name ? config::BaseUrl(row.second) : "";
    if (row.second.name) {
      t.ServeSites({row.address, row.second});
    } else {
      t.ServeSites({row.address});
    }
    t.RunDriver(row.key);
    config::SetBaseUrl(before, url);
    if (before_second.name) config::SetBaseUrl(before_second, second);
    EXPECT_EQ(t.Log().rfind(DriverCheck::Expect(row.display_name, ""), 0), 0u) << t.Log();
    EXPECT_FALSE(t.site_.requests().empty()) << t.Log();
  }
}

// Help pages follow the address setting they are under.
TEST(Sites, CookieHelpPageFollowsTheAddressSetting) {
  const drivers::SiteRow& v2ex = *drivers::SiteOf("v2ex");
  const std::string before = config::BaseUrl(v2ex.address);
  config::SetBaseUrl(v2ex.address, "http://127.0.0.1:9");
  EXPECT_EQ(drivers::CookieHelpPage(v2ex), "http://127.0.0.1:9/mission/daily");
  config::SetBaseUrl(v2ex.address, before);
  for (const drivers::SiteRow& site : drivers::Sites()) {
    SCOPED_TRACE(site.key);
    if (!site.help.path) {
      EXPECT_EQ(drivers::CookieHelpPage(site), "");
      continue;
    }
    const config::Site& under = site.help.on_second ? site.second : site.address;
    EXPECT_EQ(drivers::CookieHelpPage(site), config::BaseUrl(under) + site.help.path);
  }
}

}  // namespace
}  // namespace drivers_test
