#pragma once
// Addresses of the outside services. Each has a built-in default (HTTPS and
// the real host) that the environment variable VENNICK_BASE_<NAME> replaces
// when the value is first read (scheme://host[:port], no trailing slash).
#include <string>

namespace config {

// One outside address setting: the variable VENNICK_BASE_<name> replaces
// default_url. A site of its own defines its setting where it is described
// (drivers/sites.cc); the ones below are shared or named in several places.
struct Site {
  const char* name;
  const char* default_url;

  static const Site kV2ex;
  static const Site kSmzdm;
  static const Site kSmzdmUser;
  static const Site kTieba;
  static const Site kBaiduWap;
  static const Site kAcfun;
  static const Site kBilibiliLive;
  static const Site kMusic163;
  static const Site kHao4k;
  static const Site kHao4ksj;
  static const Site kMydigit;
  static const Site kPojie52;
  static const Site kHostloc;
  static const Site kChiphell;
  static const Site kServerChan;
  static const Site kDingTalk;
  static const Site kNpmRegistry;
  static const Site kWeCom;
  static const Site kTelegram;
  static const Site kNtfy;
  static const Site kBark;
};

inline constexpr Site Site::kV2ex{"V2EX", "https://www.v2ex.com"};
inline constexpr Site Site::kSmzdm{"SMZDM", "https://www.smzdm.com"};
inline constexpr Site Site::kSmzdmUser{"SMZDM_USER", "https://zhiyou.smzdm.com"};
inline constexpr Site Site::kTieba{"TIEBA", "https://tieba.baidu.com"};
inline constexpr Site Site::kBaiduWap{"BAIDU_WAP", "https://wapp.baidu.com"};
inline constexpr Site Site::kAcfun{"ACFUN", "https://www.acfun.cn"};
inline constexpr Site Site::kBilibiliLive{"BILIBILI_LIVE", "https://api.live.bilibili.com"};
inline constexpr Site Site::kMusic163{"MUSIC163", "https://music.163.com"};
inline constexpr Site Site::kHao4k{"HAO4K", "https://www.hao4k.cn"};
inline constexpr Site Site::kHao4ksj{"HAO4KSJ", "https://www.4ksj.com"};
inline constexpr Site Site::kMydigit{"MYDIGIT", "https://www.mydigit.cn"};
inline constexpr Site Site::kPojie52{"POJIE52", "https://www.52pojie.cn"};
inline constexpr Site Site::kHostloc{"HOSTLOC", "https://hostloc.com"};
inline constexpr Site Site::kChiphell{"CHIPHELL", "https://www.chiphell.com"};
inline constexpr Site Site::kServerChan{"SERVERCHAN", "https://sctapi.ftqq.com"};
inline constexpr Site Site::kDingTalk{"DINGTALK", "https://oapi.dingtalk.com"};
inline constexpr Site Site::kNpmRegistry{"NPM_REGISTRY", "https://registry.npmmirror.com"};
inline constexpr Site Site::kWeCom{"WECOM", "https://qyapi.weixin.qq.com"};
inline constexpr Site Site::kTelegram{"TELEGRAM", "https://api.telegram.org"};
inline constexpr Site Site::kNtfy{"NTFY", "https://ntfy.sh"};
inline constexpr Site Site::kBark{"BARK", "https://api.day.app"};


// The base address of a site. Thread-safe.
std::string BaseUrl(Site site);
// The environment variable that overrides a site, for example
// "VENNICK_BASE_V2EX".
std::string BaseUrlVariable(Site site);
// Replaces a base address (tests point sites at fake servers).
void SetBaseUrl(Site site, std::string url);

// The page tokens the Tieba drivers fall back to when a page holds none
// (VENNICK_TIEBA_TBS_AUTO and VENNICK_TIEBA_TBS_WEB override them).
std::string TiebaAutoFallbackTbs();
std::string TiebaWebFallbackTbs();

}  // namespace config
