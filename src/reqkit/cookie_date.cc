/*
 * Turns the date text of cookies into Unix seconds and finds the earliest date in a whole cookie
 * string. A date is tried first against the strict ISO reader and, when that fails, against the
 * lenient token reader; both hand their fields to one range check that also does the conversion.
 * The search over cookie text goes piece by piece and remembers the last cookie name, so that an
 * expires attribute is credited to the cookie before it.
 */
#include "reqkit/cookie_date.h"

#include <array>
#include <vector>

#include "base/clock.h"
#include "base/text.h"

namespace reqkit {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Bytes that separate the tokens of a cookie date.
bool IsDelimiter(unsigned char c) {
  // The colon (0x3A) is left out so that "07:28:00" stays one token, while "-" is in, so
  // "21-Oct-26" splits into three.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

// Reads 1..max digits at s[*pos] (at least min); the value, or -1.
int Digits(std::string_view s, size_t* pos, int min, int max) {
  // With min 2 and max 4, "26" gives 26, but "7" and "20261" give -1. Other text behind the digits
  // is left to the caller, so "21st" reads as 21.
  int n = 0, value = 0;
  while (*pos < s.size() && IsDigit(s[*pos]) && n < max) {
    value = value * 10 + (s[*pos] - '0');
    ++*pos;
    ++n;
  }
  if (n < min) return -1;
  // More digits than allowed: not this production.
  if (*pos < s.size() && IsDigit(s[*pos])) return -1;
  return value;
}

// Checks the shape only: 25:00:00 passes here and is refused later by Instant.
bool Time(std::string_view token, int* h, int* m, int* s) {
  size_t pos = 0;
  *h = Digits(token, &pos, 1, 2);
  if (*h < 0 || pos >= token.size() || token[pos++] != ':') return false;
  *m = Digits(token, &pos, 1, 2);
  if (*m < 0 || pos >= token.size() || token[pos++] != ':') return false;
  *s = Digits(token, &pos, 1, 2);
  return *s >= 0;
}

int Month(std::string_view token) {
  static constexpr std::array<const char*, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                          "jul", "aug", "sep", "oct", "nov", "dec"};
  if (token.size() < 3) return 0;
  for (size_t i = 0; i < kMonths.size(); ++i) {
    // Three letters decide, so "Oct" and "October" both give 10.
    if (base::EqualFoldAscii(token.substr(0, 3), kMonths[i])) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool LeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, or the table is read out of bounds; Instant tests it before calling.
int DaysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && LeapYear(year) ? 29 : kDays[month - 1];
}

std::optional<int64_t> Instant(int year, int month, int day, int h, int m, int s, int64_t offset_seconds) {
  if (year < 1601 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysIn(year, month)) {
    return std::nullopt;
  }
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  // The fields are first taken as service-zone time; adding kServiceZoneOffset makes them UTC, and
  // subtracting the text's own offset gives the instant: 07:28 at +08:00 is 23:28 UTC the day
  // before.
  return base::FromServiceTime(year, month, day, h, m, s) + base::kServiceZoneOffset - offset_seconds;
}

// The token rules browsers use for `expires=`.
std::optional<int64_t> TokenDate(std::string_view text) {
  bool found_time = false, found_day = false, found_month = false, found_year = false;
  int h = 0, m = 0, s = 0, day = 0, month = 0, year = 0;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !IsDelimiter(static_cast<unsigned char>(text[i]))) ++i;
    std::string_view token = text.substr(start, i - start);
    if (token.empty()) continue;
    size_t pos = 0;
    // Each token goes to the first field still open that it fits, so the order of the tests
    // matters. In "Wed, 21 Oct 2026", "Wed" fits nothing and is skipped, 21 becomes the day, and
    // 2026 is too long for a day and ends up as the year.
    if (!found_time && Time(token, &h, &m, &s)) {
      found_time = true;
    } else if (pos = 0; !found_day && (day = Digits(token, &pos, 1, 2)) >= 0) {
      found_day = true;
    } else if (!found_month && (month = Month(token)) != 0) {
      found_month = true;
    } else if (pos = 0; !found_year && (year = Digits(token, &pos, 2, 4)) >= 0) {
      found_year = true;
    }
  }
  if (!found_time || !found_day || !found_month || !found_year) return std::nullopt;
  if (year >= 70 && year <= 99) year += 1900;
  else if (year >= 0 && year <= 69) year += 2000;
  return Instant(year, month, day, h, m, s, 0);
}

// "2026-10-21", "2026-10-21T07:28:00Z", "2026-10-21 07:28:00.123+08:00".
std::optional<int64_t> IsoDate(std::string_view t) {
  size_t pos = 0;
  auto fixed = [&](int digits) {
    int v = 0;
    for (int k = 0; k < digits; ++k, ++pos) {
      if (pos >= t.size() || !IsDigit(t[pos])) return -1;
      v = v * 10 + (t[pos] - '0');
    }
    return v;
  };
  auto expect = [&](char c) { return pos < t.size() && t[pos++] == c; };
  int year = fixed(4);
  if (year < 0 || !expect('-')) return std::nullopt;
  int month = fixed(2);
  if (month < 0 || !expect('-')) return std::nullopt;
  int day = fixed(2);
  if (day < 0) return std::nullopt;
  int h = 0, m = 0, s = 0;
  int64_t offset = 0;
  if (pos < t.size()) {
    if (t[pos] != 'T' && t[pos] != 't' && t[pos] != ' ') return std::nullopt;
    ++pos;
    h = fixed(2);
    if (h < 0 || !expect(':')) return std::nullopt;
    m = fixed(2);
    if (m < 0) return std::nullopt;
    if (pos < t.size() && t[pos] == ':') {
      ++pos;
      s = fixed(2);
      if (s < 0) return std::nullopt;
      if (pos < t.size() && t[pos] == '.') {
        ++pos;
        // The fraction must have a digit but is otherwise dropped.
        size_t digits = 0;
        while (pos < t.size() && IsDigit(t[pos])) ++pos, ++digits;
        if (digits == 0) return std::nullopt;
      }
    }
    if (pos < t.size() && (t[pos] == 'Z' || t[pos] == 'z')) {
      ++pos;
    } else if (pos < t.size() && (t[pos] == '+' || t[pos] == '-')) {
      int sign = t[pos++] == '-' ? -1 : 1;
      int oh = fixed(2);
      if (oh < 0 || oh > 14) return std::nullopt;
      if (pos < t.size() && t[pos] == ':') ++pos;
      int om = fixed(2);
      if (om < 0 || om > 59) return std::nullopt;
      // The sign covers hours and minutes together: "-05:30" gives -(18000 + 1800) = -19800.
      offset = sign * (oh * 3600 + om * 60);
    }
  }
  if (pos != t.size()) return std::nullopt;
  return Instant(year, month, day, h, m, s, offset);
}

bool IsAttribute(std::string_view name) {
  for (const char* a : {"path", "domain", "max-age", "secure", "httponly", "samesite", "priority", "partitioned",
                        "version", "comment"}) {
    if (base::EqualFoldAscii(name, a)) return true;
  }
  return false;
}

// Bilibili's login cookie: "<hash>,<expiry unix>,<tag>", the commas often
// percent-encoded.
std::optional<int64_t> SessdataExpiry(std::string_view value) {
  std::string decoded;
  if (!base::QueryUnescape(value, &decoded)) decoded = std::string(value);
  std::vector<std::string> parts = base::Split(decoded, ",");
  if (parts.size() < 3) return std::nullopt;
  const std::string& unix = parts[1];
  // At most 11 digits also means that v cannot overflow.
  if (unix.size() < 9 || unix.size() > 11) return std::nullopt;
  int64_t v = 0;
  for (char c : unix) {
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

std::optional<int64_t> ParseCookieDate(std::string_view text) {
  std::string trimmed = base::TrimSpace(text);
  if (trimmed.size() >= 2 && trimmed.front() == '"' && trimmed.back() == '"') {
    trimmed = trimmed.substr(1, trimmed.size() - 2);
  }
  if (trimmed.empty() || trimmed.size() > 100) return std::nullopt;
  if (auto iso = IsoDate(trimmed)) return iso;
  return TokenDate(trimmed);
}

std::optional<CookieExpiry> EarliestCookieExpiry(std::string_view cookie_text) {
  std::optional<CookieExpiry> earliest;
  auto consider = [&](const std::string& name, int64_t unix) {
    // On equal dates the cookie met first stays.
    if (!earliest || unix < earliest->unix) earliest = CookieExpiry{name, unix};
  };
  std::string last_cookie;
  size_t start = 0;
  while (start <= cookie_text.size()) {
    size_t end = cookie_text.find_first_of(";\r\n", start);
    if (end == std::string_view::npos) end = cookie_text.size();
    std::string_view piece = cookie_text.substr(start, end - start);
    // Advancing before the checks lets each continue below move on; after the last piece start is
    // size() + 1, which ends the loop.
    start = end + 1;
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = base::TrimSpace(piece.substr(0, eq));
    std::string value = base::TrimSpace(piece.substr(eq + 1));
    // A pasted header line: "Set-Cookie: a=1".
    if (size_t colon = name.rfind(':'); colon != std::string::npos) name = base::TrimSpace(name.substr(colon + 1));
    if (name.empty()) continue;
    if (base::EqualFoldAscii(name, "expires")) {
      if (auto at = ParseCookieDate(value)) consider(last_cookie, *at);
      continue;
    }
    // Attributes must not reach last_cookie, or in "a=1; Path=/; Expires=..." the date would be
    // credited to "Path".
    if (IsAttribute(name)) continue;
    last_cookie = name;
    if (name == "SESSDATA") {
      if (auto at = SessdataExpiry(value)) consider(name, *at);
    }
  }
  return earliest;
}

}  // namespace reqkit
