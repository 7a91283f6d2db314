// libFuzzer target for cron expressions: schedule::Parse on any text, and
// for every accepted expression schedule::Next from a few instants. Next
// must give a whole minute strictly after the start at which the
// expression really fires, and asking again from one second before that
// answer must give the same answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/clock.h"
#include "schedule/cron.h"

namespace {

bool Fires(const schedule::Expression& e, int64_t t) {
  base::ServiceTime st = base::ToServiceTime(t);
  if (!((e.minutes >> st.minute) & 1u) || !((e.hours >> st.hour) & 1u) || !((e.months >> st.month) & 1u)) {
    return false;
  }
  bool dom = (e.days >> st.day) & 1u;
  bool dow = (e.weekdays >> st.weekday) & 1u;
  return e.any_day || e.any_weekday ? dom && dow : dom || dow;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto expr = schedule::Parse(text);
  if (!expr) {
    if (expr.error().message.empty()) std::abort();
    return 0;
  }
  // 1970, a leap day, an instant within a minute, a century that is not leap.
  for (int64_t after : {int64_t{0}, int64_t{951782400}, int64_t{1700000059}, int64_t{4102444799}}) {
    auto next = schedule::Next(expr.value(), after);
    if (!next) continue;
    int64_t t = next.value();
    if (t <= after || t % 60 != 0 || !Fires(expr.value(), t)) std::abort();
    auto again = schedule::Next(expr.value(), t - 1);
    if (!again || again.value() != t) std::abort();
  }
  return 0;
}
