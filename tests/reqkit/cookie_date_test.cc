/*
 * Checks two functions against tables of texts: ParseCookieDate, which turns one date text into
 * Unix seconds or nothing, and EarliestCookieExpiry, which looks through a whole stored cookie
 * text for the soonest date and the cookie it belongs to. Both tables lean on one known instant,
 * kOct21, so a row that spells this moment differently must still give the same number. Other
 * expected instants come from the Utc helper, which the first test proves against kOct21 before it
 * is used.
 */
#include "reqkit/cookie_date.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/clock.h"

namespace {

// 2026-10-21 07:28:00 UTC.
constexpr int64_t kOct21 = 1792567680;

// FromServiceTime takes the fields as service-zone time, and adding the zone offset cancels that
// shift, so the fields end up read as UTC. For a zone eight hours ahead, 07:28 there is 23:28 UTC
// the day before, and eight hours more make it 07:28 UTC.
int64_t Utc(int y, int mo, int d, int h, int mi, int s) {
  return base::FromServiceTime(y, mo, d, h, mi, s) + base::kServiceZoneOffset;
}

TEST(CookieDate, CommonFormsAndRejectedTexts) {
  ASSERT_EQ(Utc(2026, 10, 21, 7, 28, 0), kOct21);
  struct Case {
    const char* text;
    // An empty optional means the text is refused. Zero can't stand for that, because the 1970 row
    // expects 0 as a real date.
    std::optional<int64_t> want;
  };
  // Two-digit years split between centuries: 69 gives 2069 and 99 gives 1999. A numeric zone
  // counts only in the ISO form, where 15:28 at +08:00 and 02:28 at -0500 both come to 07:28 UTC.
  const Case cases[] = {
      // The forms servers send in Set-Cookie.
      {"Wed, 21 Oct 2026 07:28:00 GMT", kOct21},
      {"Wednesday, 21-Oct-26 07:28:00 GMT", kOct21},
      {"Wed Oct 21 07:28:00 2026", kOct21},
      {"Wed, 21-Oct-2026 07:28:00 GMT", kOct21},
      {"21 oct 2026 7:28:0", kOct21},
      {"  \"Wed, 21 Oct 2026 07:28:00 GMT\"  ", kOct21},
      {"Thu, 01-Jan-1970 00:00:00 GMT", 0},
      {"Sat, 01 Jan 2000 00:00:00 GMT", Utc(2000, 1, 1, 0, 0, 0)},
      {"Fri, 31-Dec-99 23:59:59 GMT", Utc(1999, 12, 31, 23, 59, 59)},
      {"Mon, 01 Jan 69 00:00:00 GMT", Utc(2069, 1, 1, 0, 0, 0)},
      {"Sun, 29 Feb 2032 12:00:00 GMT", Utc(2032, 2, 29, 12, 0, 0)},
      // The zone is always UTC in this form.
      {"Wed, 21 Oct 2026 07:28:00 +0800", kOct21},
      // The ISO form of cookie exports.
      {"2026-10-21T07:28:00Z", kOct21},
      {"2026-10-21T07:28:00.123Z", kOct21},
      {"2026-10-21T15:28:00+08:00", kOct21},
      {"2026-10-21 07:28", kOct21},
      {"2026-10-21T02:28:00-0500", kOct21},
      {"2026-10-21", Utc(2026, 10, 21, 0, 0, 0)},
      // No date.
      {"", std::nullopt},
      {"garbage", std::nullopt},
      {"Wed, 21 Oct 2026 GMT", std::nullopt},              // no time
      {"Wed, 21 2026 07:28:00 GMT", std::nullopt},          // no month
      {"Wed, 31 Feb 2026 07:28:00 GMT", std::nullopt},      // no such day
      {"Wed, 29 Feb 2026 07:28:00 GMT", std::nullopt},      // not a leap year
      {"Wed, 21 Oct 2026 25:28:00 GMT", std::nullopt},      // no such hour
      {"Wed, 21 Oct 2026 07:60:00 GMT", std::nullopt},
      {"Wed, 21 Oct 1500 07:28:00 GMT", std::nullopt},      // before 1601
      {"Wed, 121 Oct 2026 07:28:00 GMT", std::nullopt},     // three-digit day is no day
      {"1792567680", std::nullopt},                          // a bare number is no date
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-10-21T07:28:00+25:00", std::nullopt},
      {"2026-10-21T07:28:00Zjunk", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reqkit::ParseCookieDate(c.text), c.want) << c.text;
  }
}

TEST(CookieDate, EarliestExpiryOfStoredCookieText) {
  struct Case {
    const char* what;
    const char* text;
    std::optional<reqkit::CookieExpiry> want;
  };
  // A date belongs to the cookie pair before it, even with attributes such as domain in between.
  // Max-Age doesn't affect the result. SESSDATA carries its expiry inside the value, as the second
  // comma-separated field, and that name is matched with its exact case, unlike expires.
  const Case cases[] = {
      {"plain Cookie header", "A2=abc; PB3_SESSION=x", std::nullopt},
      {"Set-Cookie form", "A2=abc; expires=Wed, 21 Oct 2026 07:28:00 GMT; Max-Age=100; path=/; HttpOnly",
       reqkit::CookieExpiry{"A2", kOct21}},
      {"pasted header line", "Set-Cookie: A2=abc; Expires=Wed, 21 Oct 2026 07:28:00 GMT",
       reqkit::CookieExpiry{"A2", kOct21}},
      {"the earliest of two, one per line",
       "a=1; expires=Thu, 22 Oct 2026 07:28:00 GMT; path=/\nb=2; domain=.x.com; expires=Wed, 21 Oct 2026 07:28:00 GMT",
       reqkit::CookieExpiry{"b", kOct21}},
      {"bad date ignored, good one kept",
       "a=1; expires=someday; b=2; EXPIRES=2026-10-21T07:28:00Z", reqkit::CookieExpiry{"b", kOct21}},
      {"only bad dates", "a=1; expires=31 Feb 2026 00:00:00", std::nullopt},
      {"date before any pair", "expires=Wed, 21 Oct 2026 07:28:00 GMT; a=1", reqkit::CookieExpiry{"", kOct21}},
      {"SESSDATA, commas encoded", "DedeUserID=1; SESSDATA=0a1b%2C1792567680%2Cc3d4*a1; bili_jct=z",
       reqkit::CookieExpiry{"SESSDATA", kOct21}},
      {"SESSDATA, plain commas", "SESSDATA=0a1b,1792567680,c3d4", reqkit::CookieExpiry{"SESSDATA", kOct21}},
      {"SESSDATA without a date", "SESSDATA=0a1b2c3d", std::nullopt},
      {"SESSDATA with a word there", "SESSDATA=0a1b%2Cnotanumber%2Cc3", std::nullopt},
      {"other cookie shaped like SESSDATA", "sessdata=0a1b%2C1792567680%2Cc3", std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = reqkit::EarliestCookieExpiry(c.text);
    // This has to be an ASSERT: if only one side held a value, the lines below would read an empty
    // optional.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.what;
    if (!got) continue;
    EXPECT_EQ(got->name, c.want->name) << c.what;
    EXPECT_EQ(got->unix, c.want->unix) << c.what;
  }
}

}  // namespace
