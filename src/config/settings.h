#pragma once
// Addresses of the outside services. Each has a built-in default (HTTPS and
// the real host) that the environment variable VENNICK_BASE_<NAME> replaces
// when the value is first read (scheme://host[:port], no trailing slash).
#include <string>

namespace config {

// One outside address setting: the variable VENNICK_BASE_<name> replaces
// default_url. A sign-in site's settings are in its row (drivers/sites.cc);
// the ones below belong to the pushes and the package registry.
struct Site {
  const char* name;
  const char* default_url;

  static const Site kServerChan;
  static const Site kDingTalk;
  static const Site kNpmRegistry;
  static const Site kWeCom;
  static const Site kTelegram;
  static const Site kNtfy;
  static const Site kBark;
};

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
