/*
 * Turns environment variables into limits, with a built-in figure standing in for a value that
 * cannot be used. Sizes and counts go through ParseSize, where zero is unusable; times go through
 * a stricter digits-only reader, where zero is a real value. Nothing is cached, so two calls
 * within one operation can differ if the environment changes between them.
 */
#include "config/limits.h"

#include <cstdlib>
#include <limits>

#include "base/text.h"

namespace config {
namespace {

int64_t FromEnv(const char* variable, int64_t fallback) {
  const char* v = std::getenv(variable);
  if (!v || !*v) return fallback;
  int64_t size = ParseSize(v);
  return size > 0 ? size : fallback;
}

// Whole seconds, 0 included; unset, empty or unreadable gives the fallback.
int64_t SecondsFromEnv(const char* variable, int64_t fallback) {
  const char* v = std::getenv(variable);
  if (!v) return fallback;
  std::string s = base::TrimSpace(v);
  // Nine digits at most keep std::stoll from throwing, and refusing a sign keeps the result from
  // being negative, so -1 from RetryDelayOverride can only be the fallback.
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos) return fallback;
  return std::stoll(s);
}

}  // namespace

int64_t ParseSize(const std::string& text) {
  std::string s = base::TrimSpace(text);
  size_t digits = 0;
  while (digits < s.size() && s[digits] >= '0' && s[digits] <= '9') ++digits;
  // Any 18 digits fit in int64_t, so std::stoll below cannot overflow.
  if (digits == 0 || digits > 18) return -1;
  int64_t value = std::stoll(s.substr(0, digits));
  std::string unit = base::ToLowerAscii(base::TrimSpace(s.substr(digits)));
  // "MiB" arrives as "mib" and shrinks to "mi", then "m"; a lone "B" leaves an empty unit, meaning
  // plain bytes.
  if (!unit.empty() && unit.back() == 'b') unit.pop_back();
  if (unit.size() == 2 && unit[1] == 'i') unit.pop_back();
  int shift = 0;
  if (unit == "k") {
    shift = 10;
  } else if (unit == "m") {
    shift = 20;
  } else if (unit == "g") {
    shift = 30;
  } else if (!unit.empty()) {
    return -1;
  }
  // Checked before the shift, which could overflow: with G the largest value accepted is
  // 8589934591.
  if (value > (std::numeric_limits<int64_t>::max() >> shift)) return -1;
  value <<= shift;
  return value > 0 ? value : -1;
}

std::string FormatSize(int64_t bytes) {
  if (bytes > 0 && bytes % (int64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes > 0 && bytes % 1024 == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + " bytes";
}

int64_t MaxBodyBytes() { return FromEnv("VENNICK_MAX_BODY", kDefaultMaxBody); }

int64_t MaxLogBytes() { return FromEnv("VENNICK_MAX_LOG", kDefaultMaxLog); }

int64_t MaxRuns() { return FromEnv("VENNICK_MAX_RUNS", kDefaultMaxRuns); }

int64_t MaxRunLogBytes() { return FromEnv("VENNICK_MAX_RUN_LOG", kDefaultMaxRunLog); }

int64_t TaskTimeoutSeconds() { return SecondsFromEnv("VENNICK_TASK_TIMEOUT", kDefaultTaskTimeout); }

int64_t RunTimeoutSeconds() { return SecondsFromEnv("VENNICK_RUN_TIMEOUT", kDefaultRunTimeout); }

int64_t RetryDelayOverride() { return SecondsFromEnv("VENNICK_RETRY_DELAY", -1); }

int64_t MaxHtmlBytes() { return FromEnv("VENNICK_MAX_HTML", kDefaultMaxHtml); }

// Saturates instead of overflowing when the variable is huge; the default 2 MiB gives 24 MiB.
int64_t MaxHtmlTreeBytes() {
  const int64_t html = MaxHtmlBytes();
  return html > std::numeric_limits<int64_t>::max() / kHtmlTreeFactor ? std::numeric_limits<int64_t>::max()
                                                                      : html * kHtmlTreeFactor;
}

int64_t MaxHistoryBytes() { return FromEnv("VENNICK_MAX_HISTORY", kDefaultMaxHistory); }

}  // namespace config
