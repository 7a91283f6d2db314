/*
 * Checks how an expiry date inside a cookie string is turned into a state, a sentence and an
 * instant, with the current time passed in so that no clock is involved. One cookie is judged at
 * several moments around its date, then two odd cookies follow: one without a date and one without
 * a name.
 */
#include "controller/runs/cookie_expiry.h"

#include <gtest/gtest.h>

#include "base/clock.h"

namespace {

// The warning starts three days before the date, to the second, and the
// cookie counts as expired from the date itself on.
TEST(CookieExpiry, ThreeDayWarningAndExpiryBoundaries) {
  const std::string cookie = "A2=abc; expires=Wed, 21 Oct 2026 07:28:00 GMT; path=/";
  const int64_t at = base::FromServiceTime(2026, 10, 21, 15, 28, 0);  // the same instant in UTC+8
  struct Case {
    int64_t now;
    const char* state;
    const char* text;
  };
  // Both boundaries are tested from each side: one second before the warning period is still valid
  // and its first second is soon, while at - 1 is soon and at itself is expired.
  const Case cases[] = {
      {at - 30 * 86400, controller::kCookieValid, "Cookie A2 有效期至 2026-10-21 15:28:00"},
      {at - controller::kCookieWarnSeconds - 1, controller::kCookieValid, "Cookie A2 有效期至 2026-10-21 15:28:00"},
      {at - controller::kCookieWarnSeconds, controller::kCookieSoon, "Cookie A2 将于 2026-10-21 15:28:00 过期"},
      {at - 1, controller::kCookieSoon, "Cookie A2 将于 2026-10-21 15:28:00 过期"},
      {at, controller::kCookieExpired, "Cookie A2 已于 2026-10-21 15:28:00 过期"},
      {at + 86400, controller::kCookieExpired, "Cookie A2 已于 2026-10-21 15:28:00 过期"},
  };
  for (const Case& c : cases) {
    auto status = controller::CookieExpiryOf(cookie, c.now);
    ASSERT_TRUE(status) << c.now;
    EXPECT_EQ(status->state, c.state) << (c.now - at);
    EXPECT_EQ(status->text, c.text) << (c.now - at);
    EXPECT_EQ(status->unix, at);
    EXPECT_EQ(status->cookie, "A2");
  }
  // Without an expires attribute there is no status at all, rather than a valid one.
  EXPECT_FALSE(controller::CookieExpiryOf("A2=abc; PB3_SESSION=x", at));
  EXPECT_EQ(controller::CookieExpiryOf("expires=2026-10-21T07:28:00Z", at)->text, "Cookie 已于 2026-10-21 15:28:00 过期");
}

}  // namespace
