#pragma once
// Trying a cookie before it is saved (the template dialog's "测试"): the
// site's driver runs with the template as the dialog holds it, on a thread
// of its own, under the task time limit (config::TaskTimeoutSeconds()).
// Nothing is stored and nothing reaches the user's run: no template row, no
// line in the user's log, no run record, no alert or push. The outcome is
// the one the driver records, as in a run; what the driver writes is kept
// in memory to show (its first config::kCookieCheckHeadBytes and last
// config::kCookieCheckTailBytes). A user has one check at a time, and
// config::kMaxCookieChecks go at once over all users; the last one ended
// stays readable until the next starts or the service restarts.
#include <cstdint>

#include "base/result.h"
#include "models/models.h"

namespace controller {

// The outcome line of a check ended at the time limit.
inline constexpr const char* kCookieCheckTimeout = "测试超过 %v 秒,已终止 (VENNICK_TASK_TIMEOUT)";

using CookieCheck = models::CookieCheck;

// Starts a check of tpl.type with the cookie tpl.use_value (tpl.use_name
// labels the start line; tpl.id is not looked at). Returns the check as it
// starts: running, with its number. Errors, and nothing started:
// "请选择签到模版" (no type), "未知的站点: <type>", "请输入Cookie/Token"
// (empty cookie), "上一次测试还没有结束" (the user's last check still goes),
// "同时进行的测试太多,请稍后再试" (config::kMaxCookieChecks checks go). Thread-safe.
base::Result<CookieCheck> StartCookieCheck(int64_t user, const models::ApiUserTemplate& tpl);

// The user's check going now, or the last one ended; number 0 and not
// running when the user started none. Thread-safe.
CookieCheck QueryCookieCheck(int64_t user);

}  // namespace controller
