/*
 * Works out when a daily hour and minute next comes round in service time, with a sentence for the
 * user that also gives this device's local time, and warns when the clock reads a year before
 * 2024.
 */
#include "controller/next_run.h"

#include <ctime>

#include "base/clock.h"

namespace controller {
namespace {

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

}  // namespace

NextFiring NextFiringOf(int hours, int minute, int64_t now_unix) {
  NextFiring next;
  // A time outside 00:00 to 23:59 gives the default NextFiring.
  if (hours < 0 || hours > 23 || minute < 0 || minute > 59) return next;
  base::ServiceTime now = base::ToServiceTime(now_unix);
  int64_t at = base::FromServiceTime(now.year, now.month, now.day, hours, minute, 0);
  // Strictly later: at 08:00:00 sharp, a task set for 8:00 counts as tomorrow's.
  bool today = at > now_unix;
  if (!today) at = base::FromServiceTime(now.year, now.month, now.day + 1, hours, minute, 0);
  next.unix = at;
  std::time_t t = static_cast<std::time_t>(at);
  std::tm local{};
  localtime_r(&t, &local);
  next.text = std::string(today ? "今天 " : "明天 ") + TwoDigits(hours) + ":" + TwoDigits(minute) + " (UTC+8) · 本机 " +
              TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min);
  return next;
}

std::string ClockWarning(int64_t now_unix) {
  if (base::ToServiceTime(now_unix).year < 2024) return "设备时钟似乎未校准(年份早于 2024),定时任务可能不在预期时间运行";
  return "";
}

}  // namespace controller
