#pragma once
// When a daily schedule entry fires next, told in the service zone (UTC+8)
// and in the device's own zone.
#include <cstdint>
#include <string>

#include "models/models.h"

namespace controller {

struct NextFiring {
  int64_t unix = 0;  // the instant; 0 when hours or minute are out of range
  // "今天 08:30 (UTC+8) · 本机 00:30" ("明天" when it fires tomorrow).
  std::string text;
};

// The first firing of hours:minute (service zone) after now_unix.
NextFiring NextFiringOf(int hours, int minute, int64_t now_unix);

// When each of the user's schedule entries fires next, and the soonest.
models::NextFirings NextFiringsOf(int64_t user, int64_t now_unix);

// "" when the clock looks right; otherwise the warning the home page shows
// (a year before 2024: the device clock was never set; or the scheduler saw
// the clock jump by more than ten minutes within the day before now_unix).
std::string ClockWarning(int64_t now_unix);

}  // namespace controller
