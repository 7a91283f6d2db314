/*
 * Checks the helpers that format text, search it with regular expressions, draw random text and
 * turn Unix times into service time. Results are compared with literals, apart from the random
 * text and the real clock, which can only be tested by their properties. The clock source is
 * shared state: a test that injects one has to clear it again.
 */
#include <gtest/gtest.h>

#include "base/clock.h"
#include "base/format.h"
#include "base/rand.h"
#include "base/regex.h"

namespace {

TEST(Format, PrintAddsBlanksOnlyBetweenNonStrings) {
  EXPECT_EQ(base::Sprint({"a", 5}), "a5");
  EXPECT_EQ(base::Sprint({5, 6, "x", 7}), "5 6x7");
  EXPECT_EQ(base::Sprintln({"a", 5}), "a 5\n");
  EXPECT_EQ(base::Sprintln({}), "\n");
}

TEST(Format, SprintfFillsVerbsInOrder) {
  EXPECT_EQ(base::Sprintf("[%v]%v,%v\n", {"好4K", "A", "开始签到:"}), "[好4K]A,开始签到:\n");
  EXPECT_EQ(base::Sprintf("%d / %d %%", {3, 12}), "3 / 12 %");
  EXPECT_EQ(base::Sprintf("100%", {}), "100%");
  EXPECT_EQ(base::Sprintf("%v", {base::Error{"boom"}}), "boom");
  // The first %v takes true and the second finds no operand, so a marker is left in the text
  // instead of the call failing.
  EXPECT_EQ(base::Sprintf("%v %v", {true}), "true %!v(MISSING)");
}

TEST(Regex, Helpers) {
  EXPECT_EQ(base::RegexFindString(R"(\d+\.\d+\.\d+\.\d+)", "192.168.8.1/24"), "192.168.8.1");
  EXPECT_EQ(base::RegexFindString("x", "abc"), "");
  EXPECT_EQ(base::RegexpFindAll(R"(\d)", "a1b2c3"), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(base::RegexpSubmatchString("'([^']+)'", "go('/redeem?once=1')"), "/redeem?once=1");
  EXPECT_EQ(base::RegexpSubmatchString("'([^']+)'", "none"), "");
  EXPECT_EQ(base::RegexpReplaceAllString("<[^>]+>", "<b>签到</b>成功", ""), "签到成功");
  EXPECT_EQ(base::RegexpReplaceAllString("(a)(b)", "abab", "$2$1"), "baba");
  // A pattern that does not compile gives the same "" as one that finds nothing, so a caller
  // cannot tell the two apart.
  EXPECT_EQ(base::RegexFindString("(", "x"), "");
}

TEST(Rand, AlphabetAndLength) {
  std::string a = base::Rand(4000);
  ASSERT_EQ(a.size(), 4000u);
  for (char c : a) EXPECT_TRUE(isalnum(static_cast<unsigned char>(c)));
  EXPECT_NE(base::Rand(32), base::Rand(32));
  EXPECT_EQ(base::Rand(0), "");
}

TEST(Clock, ServiceTimeIsUtcPlusEight) {
  // 2023-02-07 00:05:09 UTC is 08:05:09 in the service zone.
  int64_t t = 1675728309;
  base::ServiceTime st = base::ToServiceTime(t);
  EXPECT_EQ(base::FormatServiceTime(st), "2023-2-7 08:05:09");
  EXPECT_EQ(base::FromServiceTime(2023, 2, 7, 8, 5, 9), t);
  // Past 2038 and across a leap day.
  int64_t later = base::FromServiceTime(2040, 2, 29, 23, 59, 59);
  EXPECT_EQ(base::FormatServiceTime(base::ToServiceTime(later)), "2040-2-29 23:59:59");
  EXPECT_EQ(base::ToServiceTime(later + 1).month, 3);
}

TEST(Clock, InjectedSource) {
  // The source counts milliseconds, while NowUnix returns seconds.
  base::SetClockForTesting([] { return int64_t{1675728309000}; });
  EXPECT_EQ(base::FormatServiceTime(base::NewTime()), "2023-2-7 08:05:09");
  // Puts the real clock back; the check below depends on it.
  base::SetClockForTesting(nullptr);
  EXPECT_GT(base::NowUnix(), 1675728309);
}

}  // namespace
