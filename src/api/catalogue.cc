#include "api/catalogue.h"

#include "config/settings.h"

namespace api {

std::map<std::string, models::ApiAvailableTemplate> AvailableTemplates() {
  using config::BaseUrl;
  using config::Site;
  const std::string tieba = BaseUrl(Site::kTieba);
  const std::string hao4k = BaseUrl(Site::kHao4k);
  return {
      {"tieba", {"百度贴吧（wrap）", "", tieba}},
      {"tieba_web", {"百度贴吧（网页版）", "", tieba}},
      {"tieba_webauto", {"百度贴吧（网页一键签到）", "", tieba}},
      {"smzdm", {"什么值得买（网页版）", "", BaseUrl(Site::kSmzdm)}},
      {"v2ex", {"V2EX", "", BaseUrl(Site::kV2ex)}},
      {"hostloc", {"HostLoc", "", BaseUrl(Site::kHostloc) + "/forum.php"}},
      {"acfun", {"AcFun弹幕视频网", "", BaseUrl(Site::kAcfun)}},
      {"bilibili", {"哔哩哔哩 (゜-゜)つロ 干杯~", "", BaseUrl(Site::kBilibiliLive)}},
      {"music163", {"网易云音乐", "", BaseUrl(Site::kMusic163)}},
      {"pojie52", {"吾爱破解论坛", "", BaseUrl(Site::kPojie52)}},
      {"mydigit", {"数码之家", "", BaseUrl(Site::kMydigit) + "/plugin.php?id=k_misign:sign"}},
      {"hao4k", {"好4K", "", hao4k}},
      {"hao4ksj", {"4K世界", "", hao4k}},
      {"chiphell", {"Chiphell", "", BaseUrl(Site::kChiphell)}},
  };
}

}  // namespace api
