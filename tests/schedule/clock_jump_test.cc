// The scheduler tells a jump of the wall clock from time passing by its
// monotonic reading, and writes one line in the service log per jump.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "schedule/schedule_testing.h"
#include "schedule/scheduler.h"

namespace schedule {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ClockJumpTest = FakeClockTest;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ClockJumpTest, OneLogLinePerJumpOfMoreThanTenMinutes) {
  Scheduler s;
  ASSERT_TRUE(s.Add("30 8 * * *", [] {}).ok());
  const int64_t t0 = CstMillis(2024, 6, 1, 8, 0);
  const int64_t m0 = 1'000'000;  // the monotonic clock's own origin is arbitrary
  struct Step {
    const char* what;
    int64_t wall;
    int64_t steady;
    int64_t jump;  // expected clock_jump_millis
  };
  const int64_t minute = 60'000;
  const Step steps[] = {
      {"first pass: nothing to compare", t0, m0, 0},
      {"time passing, both clocks alike", t0 + minute, m0 + minute, 0},
      {"a late pass: the wall clock moved as much as real time", t0 + 90 * minute, m0 + 90 * minute, 0},
      {"drift of ten minutes exactly", t0 + 101 * minute, m0 + 91 * minute, 0},
      {"forward by three hours", t0 + 282 * minute, m0 + 92 * minute, 180 * minute},
      {"the next passes after the jump", t0 + 283 * minute, m0 + 93 * minute, 0},
      {"", t0 + 284 * minute, m0 + 94 * minute, 0},
      {"back by a day", t0 + 285 * minute - 1440 * minute, m0 + 95 * minute, -1440 * minute},
      {"back by eleven minutes", t0 + 275 * minute - 1440 * minute, m0 + 96 * minute, -11 * minute},
      {"back by five minutes: replanned, not logged", t0 + 271 * minute - 1440 * minute, m0 + 97 * minute, 0},
  };
  testing::internal::CaptureStderr();
  for (const Step& step : steps) {
    EXPECT_EQ(s.Tick(step.wall, step.steady).clock_jump_millis, step.jump) << step.what;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "\n"), 3) << log;
  EXPECT_EQ(Count(log, "scheduler: the clock jumped forward by 3h (2024-6-1 09:42:00 -> 2024-6-1 12:42:00 UTC+8)"), 1)
      << log;
  EXPECT_EQ(Count(log, "scheduler: the clock jumped back by 1d "), 1) << log;
  EXPECT_EQ(Count(log, "scheduler: the clock jumped back by 11m "), 1) << log;
}

// The jump line comes with the jump handling it reports: a firing jumped
// over is skipped, and after a jump back the entry fires at its minute again.
TEST_F(ClockJumpTest, LoggedJumpsKeepTheirHandling) {
  Scheduler s;
  auto a = s.Add("30 8 * * *", [] {});
  ASSERT_TRUE(a.ok());
  const int64_t m0 = 5'000'000;
  testing::internal::CaptureStderr();
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 0), m0).fired, IsEmpty());
  auto forward = s.Tick(CstMillis(2024, 6, 1, 10, 0), m0 + 60'000);
  EXPECT_THAT(forward.fired, IsEmpty());  // 08:30 was jumped over
  EXPECT_NE(forward.clock_jump_millis, 0);
  auto back = s.Tick(CstMillis(2024, 6, 1, 8, 0), m0 + 120'000);
  EXPECT_LT(back.clock_jump_millis, 0);
  EXPECT_EQ(back.next_unix, base::FromServiceTime(2024, 6, 1, 8, 30, 0));
  EXPECT_THAT(s.Tick(CstMillis(2024, 6, 1, 8, 30, 0, 5), m0 + 120'000 + 30 * 60'000 + 5).fired, ElementsAre(a.value()));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(Count(log, "scheduler: the clock jumped"), 2) << log;
}

}  // namespace
}  // namespace schedule
