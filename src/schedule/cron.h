#pragma once
// Five-field cron expressions: minute, hour, day of month, month, day of
// week. Each field is "*", a number, a range "a-b", a step "*/n", "a-b/n"
// or "a/n" (a to the field's maximum), or a comma list of those. Day of week
// runs 0 to 7, where both 0 and 7 are Sunday. When both day fields are
// restricted (neither is "*"), a day matches if either of them matches;
// otherwise both must match.
//
// Expressions are evaluated in the service zone (UTC+8), whatever the
// machine's own zone is.
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace schedule {

struct Expression {
  uint64_t minutes = 0;   // bit m set: minute m (0..59) matches
  uint32_t hours = 0;     // bits 0..23
  uint32_t days = 0;      // bits 1..31
  uint16_t months = 0;    // bits 1..12
  uint8_t weekdays = 0;   // bits 0..6, 0 = Sunday
  bool any_day = false;      // the day-of-month field was "*"
  bool any_weekday = false;  // the day-of-week field was "*"
};

// Parses text. On failure the error says what is wrong and quotes the
// offending piece, e.g. "end of range (24) above maximum (23): 24".
base::Result<Expression> Parse(std::string_view text);

// How far ahead Next looks before it gives up. Ten years covers every
// expression that can fire at all (the longest gap, February 29 across a
// skipped century leap year, is eight years).
inline constexpr int kSearchYears = 10;

// The first instant (Unix seconds, at second 0 of a minute) strictly after
// after_unix_seconds at which expr fires, in the service zone. An
// expression that never fires (e.g. "0 0 30 2 *") gives the error
// "expression never fires" after a search of kSearchYears years, which
// skips whole months, days and hours that cannot match.
base::Result<int64_t> Next(const Expression& expr, int64_t after_unix_seconds);

}  // namespace schedule
