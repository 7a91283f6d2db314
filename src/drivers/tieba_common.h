#pragma once
// What the three Tieba drivers share: the verification page Baidu shows to
// suspected robots, the line and pause of every forum signed one by one,
// and the small address helpers.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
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

// One forum's sign-in as its line shows it: "√" when signed, else why not.
struct ForumSign {
  enum class Kind {
    kSigned,
    kSiteWords,     // the site refused in words of its own (or gave none: "x")
    kBroken,        // a request failed or an answer was unreadable
    kVerification,  // the verification page came instead
  };
  Kind kind;
  std::string text;
};
inline ForumSign Signed() { return {ForumSign::Kind::kSigned, "√"}; }
inline ForumSign SiteWords(std::string words) { return {ForumSign::Kind::kSiteWords, std::move(words)}; }
inline ForumSign Broken(const base::Error& error) { return {ForumSign::Kind::kBroken, error.message}; }
inline ForumSign Verification(std::string why) { return {ForumSign::Kind::kVerification, std::move(why)}; }

// The drivers that sign forum by forum.
class ForumRuner : public Runer {
 public:
  using Runer::Runer;

 protected:
  // Writes the forum's line "\t<name>\t<text>" and records what it tells:
  // failed after the verification page, what the site's words tell
  // (JudgeSiteWords) after a refusal. A forum's failed request or
  // unreadable answer costs that forum only: nothing is recorded. After a
  // signed forum waits kForumPause. Returns whether the forum was signed.
  bool ForumLine(const std::string& name, const ForumSign& sign);
};

// The two drivers of the web site start alike: the site's address, with the
// headers its pages want.
class WebRuner : public ForumRuner {
 public:
  using ForumRuner::ForumRuner;

 protected:
  std::string OpenSite() {
    const std::string site = SiteUrl();
    AddHeader("Upgrade-Insecure-Requests", "1");
    AddHeader("Referer", site + "/index.html");
    return site;
  }
};

}  // namespace drivers::tieba
