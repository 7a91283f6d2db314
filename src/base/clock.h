#pragma once
// The service clock. Times the service stores or shows are in the service
// zone, a fixed offset of UTC+8 named "CST", whatever the machine's zone.
// Tests may replace the source of the current time.
#include <cstdint>
#include <functional>
#include <string>

namespace base {

constexpr int64_t kServiceZoneOffset = 8 * 3600;

// Milliseconds since the Unix epoch from the current clock source.
int64_t NowMillis();
int64_t NowUnix();

// Replaces the clock source (nullptr restores the system clock). Not for
// use while other threads read the clock.
void SetClockForTesting(std::function<int64_t()> now_millis);

// Calendar fields of an instant in the service zone.
struct ServiceTime {
  int64_t unix_seconds = 0;  // the instant itself
  int year = 0, month = 0, day = 0;  // month 1..12, day 1..31
  int hour = 0, minute = 0, second = 0;
  int weekday = 0;  // 0 = Sunday
};

ServiceTime ToServiceTime(int64_t unix_seconds);
// The current time in the service zone.
ServiceTime NewTime();
// "2023-2-7 08:05:09": month and day without leading zero.
std::string FormatServiceTime(const ServiceTime& t);
// The instant of a calendar time in the service zone (fields may overflow).
int64_t FromServiceTime(int year, int month, int day, int hour, int minute, int second);

}  // namespace base
