/*
 * Turns a five-field cron expression into bit sets and finds the next minute that satisfies them.
 * Parse splits the text at blanks, and each field at commas, slashes and hyphens, setting bit v
 * for each allowed value v. Next then walks forward in service time from month to day to hour to
 * minute, jumping to the next set bit instead of testing each minute. The two flags for an
 * unrestricted day or weekday travel with the bits, because they decide how both day fields
 * combine.
 */
#include "schedule/cron.h"

#include <bit>
#include <string>
#include <vector>

#include "base/clock.h"

namespace schedule {
namespace {

struct Bounds {
  int min;
  int max;
};

// Weekdays run to 7 because Sunday may be written as 0 or 7; Parse merges the two.
constexpr Bounds kMinute{0, 59}, kHour{0, 23}, kDay{1, 31}, kMonth{1, 12}, kWeekday{0, 7};

base::Error Fail(std::string message) { return base::Error{std::move(message)}; }

// Keeps empty pieces, so "1,,2" gives three and an empty input gives one. Callers rely on this to
// reject empty items and to read element 0 without a check.
std::vector<std::string_view> SplitOn(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, pos - start));
    start = pos + 1;
  }
}

// Unlike SplitOn, runs of blanks count as one separator and blanks at either end give no field.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  size_t i = 0;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) ++i;
    size_t start = i;
    while (i < text.size() && !blank(text[i])) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// Decimal digits only, at most nine of them.
bool ParseNumber(std::string_view s, int64_t* out) {
  // Nine digits keep the value below 10^9, so neither the accumulation nor the stepping in
  // ParsePiece can overflow.
  if (s.empty() || s.size() > 9) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *out = v;
  return true;
}

// One comma-separated piece of a field: sets its bits in *bits.
base::Status ParsePiece(std::string_view piece, Bounds b, uint64_t* bits, bool* any) {
  std::vector<std::string_view> slash = SplitOn(piece, '/');
  if (slash.size() > 2) return Fail("too many slashes: " + std::string(piece));
  std::string_view range = slash[0];
  int64_t step = 1;
  if (slash.size() == 2) {
    if (!ParseNumber(slash[1], &step)) return Fail("failed to parse int from " + std::string(slash[1]) + ": " + std::string(piece));
    if (step <= 0) return Fail("step of range should be a positive number: " + std::string(piece));
  }
  int64_t low, high;
  *any = false;
  if (range == "*") {
    low = b.min;
    high = b.max;
    *any = step == 1;
  } else {
    // Handled before splitting at hyphens, where "-5" would look like a range with an empty start;
    // this way the message can name the negative number.
    if (!range.empty() && range[0] == '-') {
      int64_t v;
      if (ParseNumber(range.substr(1), &v))
        return Fail("beginning of range (-" + std::to_string(v) + ") below minimum (" + std::to_string(b.min) + "): " + std::string(piece));
      return Fail("failed to parse int from " + std::string(range) + ": " + std::string(piece));
    }
    std::vector<std::string_view> dash = SplitOn(range, '-');
    if (dash.size() > 2) return Fail("too many hyphens: " + std::string(piece));
    if (!ParseNumber(dash[0], &low)) return Fail("failed to parse int from " + std::string(dash[0]) + ": " + std::string(piece));
    if (dash.size() == 2) {
      if (!ParseNumber(dash[1], &high)) return Fail("failed to parse int from " + std::string(dash[1]) + ": " + std::string(piece));
    } else {
      // A single value with a step runs to the maximum: "5/15" in the minute field gives 5, 20, 35
      // and 50, while "5" alone gives just 5.
      high = slash.size() == 2 ? b.max : low;
    }
  }
  if (low < b.min)
    return Fail("beginning of range (" + std::to_string(low) + ") below minimum (" + std::to_string(b.min) + "): " + std::string(piece));
  if (high > b.max)
    return Fail("end of range (" + std::to_string(high) + ") above maximum (" + std::to_string(b.max) + "): " + std::string(piece));
  if (low > high)
    return Fail("beginning of range (" + std::to_string(low) + ") beyond end of range (" + std::to_string(high) + "): " + std::string(piece));
  // The bounds were checked above, so v is at most 59 and the shift stays inside 64 bits. Bits are
  // added to those of earlier pieces, so overlapping or repeated items do no harm.
  for (int64_t v = low; v <= high; v += step) *bits |= uint64_t{1} << v;
  return {};
}

base::Status ParseField(std::string_view field, Bounds b, uint64_t* bits, bool* any) {
  *bits = 0;
  std::vector<std::string_view> pieces = SplitOn(field, ',');
  bool piece_any = false;
  for (std::string_view piece : pieces) {
    if (piece.empty()) return Fail("empty list item: " + std::string(field));
    if (auto s = ParsePiece(piece, b, bits, &piece_any); !s) return s;
  }
  *any = pieces.size() == 1 && piece_any;
  return {};
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

int Weekday(int y, int m, int d) {
  // Adding the zone offset makes the division below count days from local midnight rather than UTC
  // midnight.
  int64_t local = base::FromServiceTime(y, m, d, 0, 0, 0) + base::kServiceZoneOffset;
  // Rounds down for times before 1970 too: -1 second gives day -1, where plain division would give
  // 0.
  int64_t days = local / 86400 - (local % 86400 < 0);
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  return static_cast<int>(wd < 0 ? wd + 7 : wd);
}

// With an unrestricted day or weekday field, both must match, so the other field decides alone. If
// both are restricted, either is enough: "0 0 13 * 5" fires on each 13th and also on each Friday.
bool DayMatches(const Expression& e, int y, int m, int d) {
  bool dom = (e.days >> d) & 1u;
  bool dow = (e.weekdays >> Weekday(y, m, d)) & 1u;
  if (e.any_day || e.any_weekday) return dom && dow;
  return dom || dow;
}

// The lowest set bit at or above from, or -1.
int NextBit(uint64_t bits, int from) {
  // Shifting a 64-bit value by 64 or more is undefined.
  if (from >= 64) return -1;
  uint64_t rest = bits >> from;
  if (rest == 0) return -1;
  return from + std::countr_zero(rest);
}

}  // namespace

base::Result<Expression> Parse(std::string_view text) {
  std::vector<std::string_view> fields = Fields(text);
  if (fields.empty()) return Fail("empty spec string");
  if (fields.size() != 5)
    return Fail("expected exactly 5 fields, found " + std::to_string(fields.size()) + ": " + std::string(text));
  Expression e;
  uint64_t bits;
  bool any;
  if (auto s = ParseField(fields[0], kMinute, &bits, &any); !s) return s.error();
  e.minutes = bits;
  if (auto s = ParseField(fields[1], kHour, &bits, &any); !s) return s.error();
  e.hours = static_cast<uint32_t>(bits);
  if (auto s = ParseField(fields[2], kDay, &bits, &any); !s) return s.error();
  e.days = static_cast<uint32_t>(bits);
  e.any_day = any;
  if (auto s = ParseField(fields[3], kMonth, &bits, &any); !s) return s.error();
  e.months = static_cast<uint16_t>(bits);
  if (auto s = ParseField(fields[4], kWeekday, &bits, &any); !s) return s.error();
  // Weekday returns 0 to 6, so a Sunday left in bit 7 would never match; "5-7" becomes bits 0, 5
  // and 6.
  if (bits & (1u << 7)) bits = (bits | 1u) & ~(uint64_t{1} << 7);  // 7 is Sunday too
  e.weekdays = static_cast<uint8_t>(bits);
  e.any_weekday = any;
  return e;
}

base::Result<int64_t> Next(const Expression& e, int64_t after) {
  // The next whole minute strictly after `after`.
  int64_t t = (after / 60 - (after % 60 < 0)) * 60 + 60;
  base::ServiceTime st = base::ToServiceTime(t);
  int y = st.year, mo = st.month, d = st.day, h = st.hour, mi = st.minute;
  const int last_year = y + kSearchYears;
  auto next_month = [&] {
    d = 1, h = 0, mi = 0;
    if (++mo > 12) mo = 1, ++y;
  };
  auto next_day = [&] {
    h = 0, mi = 0;
    if (++d > DaysInMonth(y, mo)) next_month();
  };
  // Each mismatch moves to the next candidate, resets the smaller units and starts again from the
  // month, as a carry may have changed it. For "30 9 * * 1-5" after Friday 09:30, the search
  // starts at 09:31, finds no minute left in hour 9 and no later hour, skips Saturday and Sunday,
  // and returns Monday 09:30.
  while (y <= last_year) {
    if (!((e.months >> mo) & 1u)) {
      next_month();
      continue;
    }
    if (!DayMatches(e, y, mo, d)) {
      next_day();
      continue;
    }
    int nh = NextBit(e.hours, h);
    if (nh < 0) {
      next_day();
      continue;
    }
    // In a later hour the search must begin at minute 0, or earlier minutes of that hour would be
    // missed.
    if (nh != h) h = nh, mi = 0;
    int nm = NextBit(e.minutes, mi);
    if (nm < 0) {
      mi = 0;
      if (++h > 23) next_day();
      continue;
    }
    return base::FromServiceTime(y, mo, d, h, nm, 0);
  }
  // Reached for dates that don't exist, such as "0 0 30 2 *"; the year limit is what ends the
  // search.
  return Fail("expression never fires");
}

}  // namespace schedule
