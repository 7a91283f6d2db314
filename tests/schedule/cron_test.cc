/*
 * Checks the cron expressions behind the schedule in two stages: Parse turns five text fields into
 * bit sets or an error, and Next searches those sets for the first matching minute after a given
 * instant. Instants are Unix seconds, while the fields are read as calendar time in UTC+8. The
 * tests cover calendar rollovers and day rules, independence from the machine's zone, expressions
 * that can never match, the exact error texts, and the bits themselves.
 */
#include "schedule/cron.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "base/clock.h"

namespace schedule {
namespace {

// An instant given as a calendar time in the service zone (UTC+8).
int64_t Cst(int y, int mo, int d, int h, int mi, int s = 0) { return base::FromServiceTime(y, mo, d, h, mi, s); }

// after and want are Unix seconds. want must be later than after even when after itself matches.
struct NextCase {
  const char* expr;
  int64_t after;
  int64_t want;
};

TEST(CronNext, Table) {
  const NextCase cases[] = {
      // The daily entry of a user at 8:30.
      {"30 8 * * *", Cst(2024, 6, 1, 8, 0), Cst(2024, 6, 1, 8, 30)},
      {"30 8 * * *", Cst(2024, 6, 1, 8, 29, 59), Cst(2024, 6, 1, 8, 30)},
      {"30 8 * * *", Cst(2024, 6, 1, 8, 30), Cst(2024, 6, 2, 8, 30)},  // strictly after
      {"30 8 * * *", Cst(2024, 6, 1, 8, 30, 59), Cst(2024, 6, 2, 8, 30)},
      {"30 8 * * *", Cst(2024, 12, 31, 9, 0), Cst(2025, 1, 1, 8, 30)},  // year rollover
      {"30 8 * * *", Cst(2024, 2, 28, 23, 0), Cst(2024, 2, 29, 8, 30)},  // leap day
      {"30 8 * * *", Cst(2023, 2, 28, 23, 0), Cst(2023, 3, 1, 8, 30)},
      {"0 0 * * *", Cst(2024, 6, 1, 23, 59, 59), Cst(2024, 6, 2, 0, 0)},
      // Month and day-of-month rollovers.
      {"0 0 1 * *", Cst(2024, 1, 31, 12, 0), Cst(2024, 2, 1, 0, 0)},
      {"0 0 31 * *", Cst(2024, 4, 1, 0, 0), Cst(2024, 5, 31, 0, 0)},
      {"0 0 * 2 *", Cst(2023, 2, 28, 12, 0), Cst(2024, 2, 1, 0, 0)},
      {"0 0 1 1,7 *", Cst(2024, 2, 10, 0, 0), Cst(2024, 7, 1, 0, 0)},
      {"59 23 31 12 *", Cst(2024, 12, 31, 23, 59), Cst(2025, 12, 31, 23, 59)},
      // Leap years, including the skipped century leap year 2100.
      {"0 0 29 2 *", Cst(2024, 3, 1, 0, 0), Cst(2028, 2, 29, 0, 0)},
      {"0 0 29 2 *", Cst(2096, 3, 1, 0, 0), Cst(2104, 2, 29, 0, 0)},
      {"0 0 29 2 *", Cst(1999, 3, 1, 0, 0), Cst(2000, 2, 29, 0, 0)},
      // Day of week: 2024-06-01 is a Saturday; 0 and 7 are both Sunday.
      {"0 9 * * 1", Cst(2024, 6, 1, 10, 0), Cst(2024, 6, 3, 9, 0)},
      {"0 9 * * 0", Cst(2024, 6, 1, 10, 0), Cst(2024, 6, 2, 9, 0)},
      {"0 9 * * 7", Cst(2024, 6, 1, 10, 0), Cst(2024, 6, 2, 9, 0)},
      {"0 9 * * 5-7", Cst(2024, 6, 1, 10, 0), Cst(2024, 6, 2, 9, 0)},
      {"0 9 * * 1-5", Cst(2024, 6, 1, 10, 0), Cst(2024, 6, 3, 9, 0)},
      {"0 9 * * 6", Cst(2024, 12, 29, 0, 0), Cst(2025, 1, 4, 9, 0)},  // week across the year end
      // Both day fields restricted: either suffices (Fridays or the 13th).
      {"0 0 13 * 5", Cst(2024, 6, 1, 0, 0), Cst(2024, 6, 7, 0, 0)},
      {"0 0 13 * 5", Cst(2024, 6, 8, 0, 0), Cst(2024, 6, 13, 0, 0)},
      // One of them "*": both must match (only the 13th / only Fridays).
      {"0 0 13 * *", Cst(2024, 6, 1, 0, 0), Cst(2024, 6, 13, 0, 0)},
      {"0 0 * * 5", Cst(2024, 6, 8, 0, 0), Cst(2024, 6, 14, 0, 0)},
      // A stepped day field counts as restricted.
      {"0 0 */10 * 5", Cst(2024, 6, 1, 12, 0), Cst(2024, 6, 7, 0, 0)},
      // Steps, ranges and lists.
      {"*/15 * * * *", Cst(2024, 6, 1, 10, 7, 30), Cst(2024, 6, 1, 10, 15)},
      {"*/15 * * * *", Cst(2024, 6, 1, 10, 45), Cst(2024, 6, 1, 11, 0)},
      {"0-10/5 22 * * *", Cst(2024, 6, 1, 22, 6), Cst(2024, 6, 1, 22, 10)},
      {"0-10/5 22 * * *", Cst(2024, 6, 1, 22, 10), Cst(2024, 6, 2, 22, 0)},
      {"5/20 * * * *", Cst(2024, 6, 1, 10, 26), Cst(2024, 6, 1, 10, 45)},
      {"0,30 8,20 * * *", Cst(2024, 6, 1, 8, 30), Cst(2024, 6, 1, 20, 0)},
      {"0,30 8,20 * * *", Cst(2024, 6, 1, 20, 30), Cst(2024, 6, 2, 8, 0)},
      {"* * * * *", Cst(2024, 6, 1, 10, 0, 1), Cst(2024, 6, 1, 10, 1)},
      {"  30\t8 * *  * ", Cst(2024, 6, 1, 8, 0), Cst(2024, 6, 1, 8, 30)},  // any blanks between fields
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expr) + " after " + base::FormatServiceTime(base::ToServiceTime(c.after)));
    auto expr = Parse(c.expr);
    ASSERT_TRUE(expr.ok()) << expr.error().message;
    auto next = Next(expr.value(), c.after);
    ASSERT_TRUE(next.ok()) << next.error().message;
    // Compared as formatted text so that a failure shows readable dates instead of seconds.
    EXPECT_EQ(base::FormatServiceTime(base::ToServiceTime(next.value())),
              base::FormatServiceTime(base::ToServiceTime(c.want)));
  }
}

// The machine's own zone plays no part: 08:30 UTC+8 is 00:30 UTC.
TEST(CronNext, IgnoresMachineZone) {
  const char* old = std::getenv("TZ");
  // Copied now because the setenv below may invalidate the pointer from getenv. Later on, old is
  // only tested for null.
  std::string saved = old ? old : "";
  for (const char* zone : {"UTC", "America/New_York", "Asia/Kolkata"}) {
    SCOPED_TRACE(zone);
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ value; without it, local time functions might go on
    // using the former zone.
    tzset();
    auto expr = Parse("30 8 * * *");
    ASSERT_TRUE(expr.ok());
    // 2024-06-01 00:00 UTC.
    auto next = Next(expr.value(), 1717200000);
    ASSERT_TRUE(next.ok());
    time_t t = next.value();
    struct tm utc;
    // gmtime_r works in UTC whatever TZ says, so the check does not depend on the zone under test.
    gmtime_r(&t, &utc);
    EXPECT_EQ(utc.tm_mday, 1);
    EXPECT_EQ(utc.tm_hour, 0);
    EXPECT_EQ(utc.tm_min, 30);
  }
  // A variable that was unset is removed again instead of being left as an empty string, which is
  // a different setting.
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

// Each field is within its range, so Parse accepts these. Only Next can find that no month named
// has such a day, and its search has to end with an error instead of running on.
TEST(CronNext, ImpossibleExpressionEndsWithError) {
  for (const char* text : {"0 0 30 2 *", "0 0 31 4,6,9,11 *", "0 0 31 2 *"}) {
    SCOPED_TRACE(text);
    auto expr = Parse(text);
    ASSERT_TRUE(expr.ok());
    auto next = Next(expr.value(), Cst(2024, 1, 1, 0, 0));
    ASSERT_FALSE(next.ok());
    EXPECT_EQ(next.error().message, "expression never fires");
  }
}

TEST(CronParse, BadExpressions) {
  // The message gives the reason, then the faulty field or list item as written, or the whole text
  // when the number of fields is wrong. A leading minus is read as a negative number, not as a
  // range without a start. Text made up of blanks counts as empty.
  const std::pair<const char*, const char*> cases[] = {
      {"0 24 * * *", "end of range (24) above maximum (23): 24"},
      {"60 8 * * *", "end of range (60) above maximum (59): 60"},
      {"-1 8 * * *", "beginning of range (-1) below minimum (0): -1"},
      {"0 -3 * * *", "beginning of range (-3) below minimum (0): -3"},
      {"0 8 0 * *", "beginning of range (0) below minimum (1): 0"},
      {"0 8 32 * *", "end of range (32) above maximum (31): 32"},
      {"0 8 * 13 *", "end of range (13) above maximum (12): 13"},
      {"0 8 * * 8", "end of range (8) above maximum (7): 8"},
      {"0 1-24 * * *", "end of range (24) above maximum (23): 1-24"},
      {"5-1 * * * *", "beginning of range (5) beyond end of range (1): 5-1"},
      {"*/0 * * * *", "step of range should be a positive number: */0"},
      {"*/x * * * *", "failed to parse int from x: */x"},
      {"1/2/3 * * * *", "too many slashes: 1/2/3"},
      {"1-2-3 * * * *", "too many hyphens: 1-2-3"},
      {"1,,2 * * * *", "empty list item: 1,,2"},
      {"a b c d e", "failed to parse int from a: a"},
      {"1.5 * * * *", "failed to parse int from 1.5: 1.5"},
      {"9999999999 * * * *", "failed to parse int from 9999999999: 9999999999"},
      {"garbage", "expected exactly 5 fields, found 1: garbage"},
      {"0 8 * * * *", "expected exactly 5 fields, found 6: 0 8 * * * *"},
      {"", "empty spec string"},
      {"   ", "empty spec string"},
  };
  for (const auto& [text, want] : cases) {
    SCOPED_TRACE(text);
    auto expr = Parse(text);
    ASSERT_FALSE(expr.ok());
    EXPECT_EQ(expr.error().message, want);
  }
}

TEST(CronParse, FieldBits) {
  auto e = Parse("0,59 */6 1-3 2/5 5-7");
  ASSERT_TRUE(e.ok()) << e.error().message;
  EXPECT_EQ(e->minutes, (uint64_t{1} << 0) | (uint64_t{1} << 59));
  EXPECT_EQ(e->hours, (1u << 0) | (1u << 6) | (1u << 12) | (1u << 18));
  EXPECT_EQ(e->days, (1u << 1) | (1u << 2) | (1u << 3));
  EXPECT_EQ(e->months, (1u << 2) | (1u << 7) | (1u << 12));
  EXPECT_EQ(e->weekdays, (1u << 5) | (1u << 6) | (1u << 0));  // 7 folds into 0
  EXPECT_FALSE(e->any_day);
  EXPECT_FALSE(e->any_weekday);
  auto star = Parse("* * * * */1");
  ASSERT_TRUE(star.ok());
  EXPECT_TRUE(star->any_day);
  EXPECT_TRUE(star->any_weekday);
  // Bits 0 to 6 only: Sunday is held once, at 0, and there is no bit for 7.
  EXPECT_EQ(star->weekdays, 0x7f);
}

}  // namespace
}  // namespace schedule
