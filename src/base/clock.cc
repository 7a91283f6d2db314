/*
 * Supplies the current time and converts between Unix seconds and calendar fields in a fixed zone.
 * Readings start in NowMillis, which prefers a replaced source over the system clock; conversions
 * shift by the zone offset, split off whole days and use the two day-count functions, which are
 * inverses.
 */
#include "base/clock.h"

#include <time.h>

#include <cstdio>
#include <mutex>

namespace base {
namespace {

// The static lives inside the function, so it is ready on first use, even during start-up of other
// files. It has no lock.
std::function<int64_t()>& ClockSource() {
  static std::function<int64_t()> source;
  return source;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so a leap day comes last. An era is 400 years or 146097 days;
  // 1970-01-01 becomes year 1969, era 4, day 135080 of it, and the result is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(y + (m <= 2));
  *month = static_cast<int>(m);
  *day = static_cast<int>(d);
}

// Rounds down where / rounds towards zero: -1 by 1000 gives -1, so times before 1970 fall in the
// right second and day.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int64_t NowMillis() {
  if (auto& source = ClockSource()) return source();
  // clock_gettime rather than std::chrono::system_clock: on 32-bit systems
  // the C++ library may be built with a 32-bit time_t, while this call
  // follows the time_t vennick is built with.
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + static_cast<int64_t>(ts.tv_nsec) / 1000000;
}

int64_t NowUnix() { return FloorDiv(NowMillis(), 1000); }

void SetClockForTesting(std::function<int64_t()> now_millis) { ClockSource() = std::move(now_millis); }

ServiceTime ToServiceTime(int64_t unix_seconds) {
  ServiceTime t;
  t.unix_seconds = unix_seconds;
  int64_t local = unix_seconds + kServiceZoneOffset;
  int64_t days = FloorDiv(local, 86400);
  int64_t secs = local - days * 86400;
  CivilFromDays(days, &t.year, &t.month, &t.day);
  t.hour = static_cast<int>(secs / 3600);
  t.minute = static_cast<int>(secs / 60 % 60);
  t.second = static_cast<int>(secs % 60);
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  // The remainder is negative before 1970: day -5 gives -1, then 6, a Saturday.
  t.weekday = static_cast<int>(wd < 0 ? wd + 7 : wd);
  return t;
}

ServiceTime NewTime() { return ToServiceTime(NowUnix()); }

std::string FormatServiceTime(const ServiceTime& t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d-%d-%d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

int64_t FromServiceTime(int year, int month, int day, int hour, int minute, int second) {
  // Months carry into the year: month 13 of 2023 is January 2024, month 0 December 2022. Days and
  // smaller units are simply added, so day 0 is the last of the month before.
  int64_t y = year + FloorDiv(month - 1, 12);
  int m = static_cast<int>((month - 1) - FloorDiv(month - 1, 12) * 12) + 1;
  int64_t days = DaysFromCivil(y, static_cast<unsigned>(m), 1) + (day - 1);
  return days * 86400 + int64_t{hour} * 3600 + int64_t{minute} * 60 + second - kServiceZoneOffset;
}

}  // namespace base
