#pragma once
// Expiry dates carried in cookie text: the date of an `expires=` attribute
// (as in a pasted Set-Cookie line or a browser's cookie view) and the dates
// some sites put inside a cookie's own value.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace reqkit {

// The instant (Unix seconds) a cookie date names, or nothing when text is
// no date. Reads the forms browsers accept in `expires=`: the token rules
// of cookie dates ("Wed, 21 Oct 2026 07:28:00 GMT", "Wednesday,
// 21-Oct-26 07:28:00 GMT", "Wed Oct 21 07:28:00 2026", two-digit years
// 70..99 as 19xx and 00..69 as 20xx), always in UTC; and the ISO form of
// cookie exports ("2026-10-21T07:28:00Z", "+08:00" offsets, date alone).
// Impossible dates (31 Feb, 25:00) are no date.
std::optional<int64_t> ParseCookieDate(std::string_view text);

struct CookieExpiry {
  std::string name;  // the cookie the date belongs to ("" before any pair)
  int64_t unix = 0;
};

// The earliest expiry date in stored cookie text ("a=1; b=2; expires=...",
// pieces separated by ';' or line breaks): `expires=` attributes (bad dates
// ignored), and the expiry inside a known site cookie's value (Bilibili's
// SESSDATA holds "<hash>,<unix>,<tag>"). Nothing when no date is found.
std::optional<CookieExpiry> EarliestCookieExpiry(std::string_view cookie_text);

}  // namespace reqkit
