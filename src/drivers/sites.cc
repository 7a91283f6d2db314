#include "drivers/sites.h"

#include "drivers/makers.h"

namespace drivers {

const std::vector<SiteRow>& Sites() {
  using config::Site;
  static const std::vector<SiteRow> kSites = {
      {"v2ex", "v2ex", "V2EX", "", NewV2ex, Site::kV2ex, ""},
      {"smzdm", "什么值得买(网页版)", "什么值得买（网页版）", "", NewSmzdm, Site::kSmzdm, ""},
      {"tieba", "百度贴吧Wrap版", "百度贴吧（wrap）", "", NewTiebaWrap, Site::kTieba, ""},
      {"tieba_web", "百度贴吧网页版", "百度贴吧（网页版）", "", NewTiebaWeb, Site::kTieba, ""},
      {"tieba_webauto", "百度贴吧网页版一键签到", "百度贴吧（网页一键签到）", "", NewTiebaWebAuto, Site::kTieba, ""},
      {"acfun", "acfun", "AcFun弹幕视频网", "", NewAcfun, Site::kAcfun, ""},
      {"bilibili", "哔哩哔哩直播区", "哔哩哔哩 (゜-゜)つロ 干杯~", "", NewBilibili, Site::kBilibiliLive, ""},
      {"music163", "网易云音乐", "网易云音乐", "", NewMusic163, Site::kMusic163, ""},
      // The catalogue has always shown hao4k's address for 4K世界 too; the
      // driver itself signs in at its own address.
      {"hao4k", "好4K", "好4K", "", NewHao4K, Site::kHao4k, ""},
      {"hao4ksj", "4K世界", "4K世界", "", NewHao4KSJ, Site::kHao4k, ""},
      {"mydigit", "数码之家", "数码之家", "", NewMydigit, Site::kMydigit, "/plugin.php?id=k_misign:sign"},
      {"pojie52", "吾爱破解论坛", "吾爱破解论坛", "", NewPojie52, Site::kPojie52, ""},
      {"hostloc", "hostloc", "HostLoc", "", NewHostLoc, Site::kHostloc, "/forum.php"},
      {"chiphell", "Chiphell", "Chiphell", "", NewChiphell, Site::kChiphell, ""},
  };
  return kSites;
}

}  // namespace drivers
