// Times after January 2038, when a 32-bit time_t has run out: the 32-bit ARM
// build must keep login tokens, schedules and shown times right. The clock
// is injected, so the same tests hold on every build.
#include <gtest/gtest.h>

#include <ctime>
#include <nlohmann/json.hpp>
#include <string>

#include "base/clock.h"
#include "base/json.h"
#include "schedule/cron.h"
#include "schedule/scheduler.h"
#include "controller/login/token.h"

namespace {

constexpr int64_t kLast32 = 2147483647;  // 2038-01-19 11:14:07 CST, the last second of a 32-bit time_t

class Y2038Test : public ::testing::Test {
 protected:
  void TearDown() override { base::SetClockForTesting(nullptr); }
  static void SetNow(int64_t unix) {
    base::SetClockForTesting([unix] { return unix * 1000; });
  }
};

TEST_F(Y2038Test, TimeTypeHoldsTimesAfter2038) {
  EXPECT_EQ(sizeof(time_t), 8u);
  // The real clock (not injected) agrees with the C library's.
  int64_t ours = base::NowUnix();
  int64_t libc = static_cast<int64_t>(std::time(nullptr));
  EXPECT_LE(ours > libc ? ours - libc : libc - ours, 2);
  EXPECT_GT(ours, 1600000000);
}

TEST_F(Y2038Test, ServiceTimeShowsDatesAfter2038) {
  struct Case {
    int64_t unix;
    const char* shown;
  };
  const Case cases[] = {
      {kLast32, "2038-1-19 11:14:07"},
      {kLast32 + 1, "2038-1-19 11:14:08"},
      {4102416000, "2100-1-1 00:00:00"},
      {4294967296, "2106-2-7 14:28:16"},  // past an unsigned 32-bit count too
  };
  for (const Case& c : cases) {
    SetNow(c.unix);
    EXPECT_EQ(base::FormatServiceTime(base::NewTime()), c.shown) << c.unix;
    EXPECT_EQ(base::NowUnix(), c.unix);
  }
  EXPECT_EQ(base::FromServiceTime(2038, 1, 19, 11, 14, 8), kLast32 + 1);
}

TEST_F(Y2038Test, TokenLifetimeCrossing2038) {
  const controller::JWT jwt("y2038-key", controller::kTokenLifetime);
  base::json::Ordered claims = base::json::Ordered::object();
  claims["id"] = 3;
  claims["token"] = "t0";

  SetNow(kLast32 - 10);  // issued just before the 32-bit end
  std::string token = jwt.Encode(claims);
  ASSERT_FALSE(token.empty());

  // The expiry written into the token is past the 32-bit end.
  size_t a = token.find('.'), b = token.rfind('.');
  std::string payload;
  ASSERT_TRUE(controller::Base64UrlDecode(token.substr(a + 1, b - a - 1), &payload));
  nlohmann::json decoded = nlohmann::json::parse(payload);
  EXPECT_EQ(decoded["iat"].get<int64_t>(), kLast32 - 10);
  EXPECT_EQ(decoded["exp"].get<int64_t>(), kLast32 - 10 + controller::kTokenLifetime);

  struct Case {
    int64_t now;
    bool valid;
  };
  const Case cases[] = {
      {kLast32 - 10, true},
      {kLast32 + 1, true},  // a wrapped clock would read 1901
      {kLast32 + 86400, true},
      {kLast32 - 10 + controller::kTokenLifetime, true},
      {kLast32 - 10 + controller::kTokenLifetime + 1, false},
      {kLast32 - 11, false},  // before it was issued
  };
  for (const Case& c : cases) {
    SetNow(c.now);
    controller::TokenClaims got = jwt.Decode(token);
    EXPECT_EQ(got.valid, c.valid) << c.now;
    if (c.valid) {
      EXPECT_EQ(got.id, 3);
    }
  }

  // A token issued well after 2038 works as well.
  SetNow(4102416000);
  std::string later = jwt.Encode(claims);
  EXPECT_TRUE(jwt.Decode(later).valid);
  SetNow(4102416000 + controller::kTokenLifetime + 1);
  EXPECT_FALSE(jwt.Decode(later).valid);
}

TEST(Y2038Cron, NextFiringAfter2038) {
  struct Case {
    const char* expr;
    int64_t after;
    int64_t next;
  };
  const Case cases[] = {
      {"30 8 * * *", kLast32, 2147560200},         // 2038-01-20 08:30
      {"* * * * *", kLast32 - 7, kLast32 - 7 + 60},  // 11:15:00, across the end
      {"0 0 29 2 *", 4102416000, 4233657600},      // 2100 is no leap year: 2104-02-29
  };
  for (const Case& c : cases) {
    auto expr = schedule::Parse(c.expr);
    ASSERT_TRUE(expr.ok()) << c.expr;
    auto next = schedule::Next(expr.value(), c.after);
    ASSERT_TRUE(next.ok()) << c.expr;
    EXPECT_EQ(next.value(), c.next) << c.expr;
  }
}

TEST_F(Y2038Test, SchedulerFiresAfter2038) {
  SetNow(kLast32);
  schedule::Scheduler scheduler;
  auto id = scheduler.Add("30 8 * * *", [] {});
  ASSERT_TRUE(id.ok());

  schedule::Scheduler::TickResult idle = scheduler.Tick(kLast32 * 1000);
  EXPECT_TRUE(idle.fired.empty());
  EXPECT_EQ(idle.next_unix, 2147560200);

  schedule::Scheduler::TickResult due = scheduler.Tick(2147560200LL * 1000 + 500);
  ASSERT_EQ(due.fired.size(), 1u);
  EXPECT_EQ(due.fired[0], id.value());
  EXPECT_EQ(due.next_unix, 2147560200 + 86400);
}

}  // namespace
