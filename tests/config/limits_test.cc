/*
 * Checks how size limits are read from text, shown again and replaced through environment
 * variables. ParseSize answers -1 for whatever it cannot use, and the limits then keep their
 * defaults.
 */
#include "config/limits.h"

#include <gtest/gtest.h>

#include "testing/env.h"

namespace {

TEST(Limits, SizesReadWithBinarySuffixes) {
  struct Case {
    const char* text;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{{"1000", 1000},
                                         {" 64k ", 64 << 10},
                                         {"32M", 32 << 20},
                                         {"32MiB", 32 << 20},
                                         {"16 mb", 16 << 20},
                                         {"1G", int64_t{1} << 30},
                                         {"7B", 7},
                                         {"", -1},
                                         {"0", -1},
                                         {"-5", -1},
                                         {"12x", -1},
                                         {"M", -1},
                                         {"1.5M", -1},
                                         {"99999999999999999G", -1}}) {
    // Suffixes count in steps of 1024 in either case, so " 64k " is 65536. Zero, negative and
    // fractional sizes give -1, as does the last row, whose product does not fit in 64 bits.
    EXPECT_EQ(config::ParseSize(c.text), c.want) << '"' << c.text << '"';
  }
  EXPECT_EQ(config::FormatSize(32 << 20), "32 MiB");
  EXPECT_EQ(config::FormatSize(64 << 10), "64 KiB");
  // 1000 is no whole number of KiB, so it is shown in bytes.
  EXPECT_EQ(config::FormatSize(1000), "1000 bytes");
}

TEST(Limits, VariablesReplaceTheDefaultsUnlessUnreadable) {
  EXPECT_EQ(config::MaxBodyBytes(), 32 << 20);
  EXPECT_EQ(config::MaxLogBytes(), 16 << 20);
  {
    // The new values show at once, so the variables are read again after the first calls above.
    testing_util::ScopedEnv body("VENNICK_MAX_BODY", "1M");
    testing_util::ScopedEnv log("VENNICK_MAX_LOG", "4096");
    EXPECT_EQ(config::MaxBodyBytes(), 1 << 20);
    EXPECT_EQ(config::MaxLogBytes(), 4096);
  }
  testing_util::ScopedEnv bad("VENNICK_MAX_BODY", "lots");
  EXPECT_EQ(config::MaxBodyBytes(), 32 << 20);
}

}  // namespace
