/*
 * Grades a cookie text by the earliest expiry found in it and words the result for the user;
 * without an expiry there is no status.
 */
#include "controller/cookie_expiry.h"

#include "base/clock.h"
#include "reqkit/cookie_date.h"

namespace controller {

std::optional<CookieExpiryStatus> CookieExpiryOf(const std::string& cookie_text, int64_t now_unix) {
  auto found = reqkit::EarliestCookieExpiry(cookie_text);
  if (!found) return std::nullopt;
  CookieExpiryStatus status;
  status.cookie = found->name;
  status.unix = found->unix;
  status.time = base::FormatServiceTime(base::ToServiceTime(found->unix));
  const std::string who = found->name.empty() ? "Cookie" : "Cookie " + found->name;
  // An expiry equal to now counts as expired. The warning window includes its end: exactly
  // kCookieWarnSeconds left is still "soon".
  if (found->unix <= now_unix) {
    status.state = kCookieExpired;
    status.text = who + " 已于 " + status.time + " 过期";
  } else if (found->unix - now_unix <= kCookieWarnSeconds) {
    status.state = kCookieSoon;
    status.text = who + " 将于 " + status.time + " 过期";
  } else {
    status.state = kCookieValid;
    status.text = who + " 有效期至 " + status.time;
  }
  return status;
}

}  // namespace controller
