#pragma once
// Addresses of the outside services. Each has a built-in default (HTTPS and
// the real host) that the environment variable VENNICK_BASE_<NAME> replaces
// when the value is first read (scheme://host[:port], no trailing slash).
#include <string>

namespace config {

enum class Site {
  kV2ex,
  kSmzdm,
  kSmzdmUser,
  kTieba,
  kBaiduWap,
  kAcfun,
  kBilibiliLive,
  kMusic163,
  kHao4k,
  kHao4ksj,
  kMydigit,
  kPojie52,
  kHostloc,
  kChiphell,
  kServerChan,
  kDingTalk,
  kNpmRegistry,
};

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
