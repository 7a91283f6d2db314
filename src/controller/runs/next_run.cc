/*
 * Computes when daily schedule entries fire next and builds the clock warning that goes with them.
 * NextFiringsOf runs each of the user's entries through NextFiringOf, tracks the soonest one and
 * adds ClockWarning. Hours and minutes are read in the service zone, and the device's zone is used
 * only for the second time shown in the text.
 */
#include "controller/runs/next_run.h"

#include <ctime>

#include "base/clock.h"
#include "config/limits.h"
#include "controller/user.h"
#include "schedule/scheduler.h"

namespace controller {
namespace {

std::string TwoDigits(int v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// "3 小时 12 分钟", "2 天 1 小时", "11 分钟".
std::string Span(int64_t millis) {
  // Whole minutes, rounded down: 11,520,000 ms is 192 minutes, giving "3 小时 12 分钟". Zero parts are
  // dropped, but a span under a minute still gives "0 分钟".
  int64_t minutes = millis / 60'000;
  std::string out;
  auto add = [&out](int64_t n, const char* unit) {
    if (!out.empty()) out += " ";
    out += std::to_string(n) + " " + unit;
  };
  if (minutes >= 1440) add(minutes / 1440, "天");
  if (minutes % 1440 >= 60) add(minutes % 1440 / 60, "小时");
  if (minutes % 60 != 0 || out.empty()) add(minutes % 60, "分钟");
  return out;
}

}  // namespace

NextFiring NextFiringOf(int hours, int minute, int64_t now_unix) {
  NextFiring next;
  if (hours < 0 || hours > 23 || minute < 0 || minute > 59) return next;
  base::ServiceTime now = base::ToServiceTime(now_unix);
  int64_t at = base::FromServiceTime(now.year, now.month, now.day, hours, minute, 0);
  // Strictly later: an entry due exactly at now_unix is told for tomorrow.
  bool today = at > now_unix;
  // On the last day of a month day + 1 does not exist, so this counts on FromServiceTime carrying
  // it into the next month.
  if (!today) at = base::FromServiceTime(now.year, now.month, now.day + 1, hours, minute, 0);
  next.unix = at;
  std::time_t t = static_cast<std::time_t>(at);
  std::tm local{};
  localtime_r(&t, &local);
  // The day word belongs to the service zone. On a device in UTC, 02:00 (UTC+8) shows as 18:00,
  // which is the day before there.
  next.text = std::string(today ? "今天 " : "明天 ") + TwoDigits(hours) + ":" + TwoDigits(minute) + " (UTC+8) · 本机 " +
              TwoDigits(local.tm_hour) + ":" + TwoDigits(local.tm_min);
  return next;
}

std::string ClockWarning(int64_t now_unix) {
  if (base::ToServiceTime(now_unix).year < config::kEarliestPlausibleYear) {
    return "设备时钟似乎未校准(年份早于 " + std::to_string(config::kEarliestPlausibleYear) +
           "),定时任务可能不在预期时间运行";
  }
  schedule::ClockJump jump = schedule::LastClockJump();
  // A jump is mentioned for one day, and not at all while the clock stands before the moment it
  // was recorded.
  if (jump.millis == 0 || now_unix < jump.at_unix || now_unix - jump.at_unix >= 86400) return "";
  const std::string at = base::FormatServiceTime(base::ToServiceTime(jump.at_unix));
  if (jump.millis > 0) return "设备时钟在 " + at + " 向前跳了 " + Span(jump.millis) + ",其间的定时任务没有运行";
  return "设备时钟在 " + at + " 向后拨了 " + Span(-jump.millis) + ",定时任务已按新时间重新安排";
}

models::NextFirings NextFiringsOf(int64_t user, int64_t now_unix) {
  models::NextFirings out;
  if (auto list = User(user).QueryCrons()) {
    for (const models::ApiUserCrons& c : *list) {
      NextFiring f = NextFiringOf(c.hours, c.minute, now_unix);
      // An entry with an invalid time or type stays in the list with empty text and 0, but cannot
      // become the soonest.
      bool fires = f.unix != 0 && c.type >= 0 && c.type <= config::kMaxCronType;
      models::NextFiringEntry e{c.hours, c.minute, c.type, fires ? f.text : "", fires ? f.unix : 0};
      // On a tie the entry listed first stays the soonest.
      if (fires && (!out.next || f.unix < out.next->next_unix)) out.next = e;
      out.entries.push_back(std::move(e));
    }
  }
  out.clock_warning = ClockWarning(now_unix);
  return out;
}

}  // namespace controller
