#pragma once
// What the three Tieba drivers share: the verification page Baidu shows to
// suspected robots, the pause after every forum that was signed, and the
// small address helpers.
#include <chrono>
#include <string>
#include <string_view>

#include "config/settings.h"
#include "drivers/base.h"
#include "reqkit/reqkit.h"

namespace drivers::tieba {

// Baidu answers with this page title instead of the requested page when it
// suspects a robot.
inline constexpr std::string_view kVerifyTitle = "百度安全验证";

// True when the answer is Baidu's verification page.
inline bool IsVerifyPage(const reqkit::Response& resp) { return resp.Title() == kVerifyTitle; }

// The pause after every forum that was signed in (through Runer::Pause).
inline constexpr std::chrono::seconds kForumPause{1};

// "tieba.baidu.com" of "https://tieba.baidu.com" (the port stays, if any).
std::string HostOf(std::string_view base_url);
// "https" of "https://wapp.baidu.com"; "https" when the address has none.
std::string SchemeOf(std::string_view base_url);

// The two drivers of the web site start alike: the site's address, with the
// headers its pages want.
class WebRuner : public Runer {
 public:
  using Runer::Runer;

 protected:
  std::string OpenSite() {
    const std::string site = SiteUrl();
    AddHeader("Upgrade-Insecure-Requests", "1");
    AddHeader("Referer", site + "/index.html");
    return site;
  }
};

}  // namespace drivers::tieba
