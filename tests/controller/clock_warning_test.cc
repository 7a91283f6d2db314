// The home page's clock warning follows the scheduler's jump handling: a
// jump of more than ten minutes is warned about for a day.
#include <gtest/gtest.h>

#include "base/clock.h"
#include "controller/runs/next_run.h"
#include "schedule/scheduler.h"

namespace {

TEST(ClockWarning, UnsetClockAndJumpsTheSchedulerSaw) {
  const int64_t start = base::FromServiceTime(2026, 3, 5, 7, 0, 0);
  EXPECT_NE(controller::ClockWarning(base::FromServiceTime(2000, 1, 1, 0, 0, 0)), "");

  schedule::Scheduler s;
  const int64_t m0 = 1'000'000;
  testing::internal::CaptureStderr();
  s.Tick(start * 1000, m0);
  s.Tick((start + 60) * 1000, m0 + 60'000);  // time passing: no jump
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(controller::ClockWarning(start + 60), "");

  testing::internal::CaptureStderr();
  s.Tick((start + 60 + 3 * 3600 + 12 * 60 + 60) * 1000, m0 + 120'000);  // forward by 3h12m
  (void)testing::internal::GetCapturedStderr();
  const int64_t after = start + 60 + 3 * 3600 + 12 * 60 + 60;
  EXPECT_EQ(controller::ClockWarning(after), "设备时钟在 2026-3-5 10:14:00 向前跳了 3 小时 12 分钟,其间的定时任务没有运行");
  EXPECT_NE(controller::ClockWarning(after + 86399), "");
  EXPECT_EQ(controller::ClockWarning(after + 86400), "");  // a day later: no more

  testing::internal::CaptureStderr();
  s.Tick((after - 2 * 86400) * 1000, m0 + 180'000);  // back by two days and a minute
  (void)testing::internal::GetCapturedStderr();
  EXPECT_EQ(controller::ClockWarning(after - 2 * 86400),
            "设备时钟在 2026-3-3 10:14:00 向后拨了 2 天 1 分钟,定时任务已按新时间重新安排");
}

}  // namespace
