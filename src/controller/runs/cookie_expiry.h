#pragma once
// Whether a template's stored cookie is about to expire, from the expiry
// date the cookie text itself carries (see reqkit::EarliestCookieExpiry).
#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "models/models.h"

namespace controller {

// How long before the date the template row starts to warn.
inline constexpr int64_t kCookieWarnSeconds = 3 * 86400;

inline constexpr const char* kCookieValid = "ok";        // more than three days left
inline constexpr const char* kCookieSoon = "soon";       // three days or less left
inline constexpr const char* kCookieExpired = "expired"; // the date has passed

struct CookieExpiryStatus {
  std::string cookie;   // the cookie whose date is the earliest
  int64_t unix = 0;     // that date
  std::string time;     // the date in the service zone, "2026-12-18 15:28:00"
  std::string state;    // kCookieValid, kCookieSoon or kCookieExpired
  std::string text;     // what the row shows ("Cookie 将于 ... 过期")
};

// The user's templates whose stored cookie carries a date, with their status.
models::CookieStatusList CookieExpiries(int64_t user, int64_t now_unix);

// For each site (or only the site whose key is `only`, when not ""), which
// cookies matter and where to copy them; "未知的站点: <only>" for an unknown one.
base::Result<models::CookieHelpList> CookieHelpFor(const std::string& only);

// The status of cookie_text at now_unix; nothing when it carries no date.
// Soon from three days before the date on; expired from the date on.
std::optional<CookieExpiryStatus> CookieExpiryOf(const std::string& cookie_text, int64_t now_unix);

}  // namespace controller
