// The catalogue's answer to the letter: names, hints, addresses (with the
// page some sites add) and key order, all read from the site rows.
#include "api/catalogue.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/settings.h"
#include "drivers/sites.h"

namespace {

TEST(CatalogueText, EveryRowToTheLetter) {
  const std::pair<const char*, const char*> addresses[] = {
      {"v2ex", "http://v2ex"},     {"smzdm", "http://smzdm"},     {"tieba", "http://tieba"},
      {"acfun", "http://acfun"},   {"bilibili", "http://bili"},   {"music163", "http://music"},
      {"hao4k", "http://hao4k"},   {"hao4ksj", "http://4ksj"},    {"mydigit", "http://mydigit"},
      {"pojie52", "http://pojie"}, {"hostloc", "http://hostloc"}, {"chiphell", "http://chiphell"},
  };
  for (const auto& [key, url] : addresses) config::SetBaseUrl(drivers::SiteOf(key)->address, url);
  // The sites the service has always offered, each to the letter; a site
  // added later has its own row and does not change these.
  const std::set<std::string> original = {"acfun",   "bilibili",  "chiphell",      "hao4k",   "hao4ksj",
                                          "hostloc", "music163",  "mydigit",       "pojie52", "smzdm",
                                          "tieba",   "tieba_web", "tieba_webauto", "v2ex"};
  base::json::Ordered out = base::json::Ordered::object();
  for (const auto& [key, entry] : api::AvailableTemplates()) {
    if (original.count(key)) out[key] = models::ToJson(entry);
  }
  EXPECT_EQ(base::json::Dump(out),
            R"({"acfun":{"name":"AcFun弹幕视频网","msg":"","url":"http://acfun"},)"
            R"("bilibili":{"name":"哔哩哔哩 (゜-゜)つロ 干杯~","msg":"","url":"http://bili"},)"
            R"("chiphell":{"name":"Chiphell","msg":"","url":"http://chiphell"},)"
            R"("hao4k":{"name":"好4K","msg":"","url":"http://hao4k"},)"
            R"("hao4ksj":{"name":"4K世界","msg":"","url":"http://hao4k"},)"
            R"("hostloc":{"name":"HostLoc","msg":"","url":"http://hostloc/forum.php"},)"
            R"("music163":{"name":"网易云音乐","msg":"","url":"http://music"},)"
            R"("mydigit":{"name":"数码之家","msg":"","url":"http://mydigit/plugin.php?id=k_misign:sign"},)"
            R"("pojie52":{"name":"吾爱破解论坛","msg":"","url":"http://pojie"},)"
            R"("smzdm":{"name":"什么值得买（网页版）","msg":"","url":"http://smzdm"},)"
            R"("tieba":{"name":"百度贴吧（wrap）","msg":"","url":"http://tieba"},)"
            R"("tieba_web":{"name":"百度贴吧（网页版）","msg":"","url":"http://tieba"},)"
            R"("tieba_webauto":{"name":"百度贴吧（网页一键签到）","msg":"","url":"http://tieba"},)"
            R"("v2ex":{"name":"V2EX","msg":"","url":"http://v2ex"}})");
}

}  // namespace
