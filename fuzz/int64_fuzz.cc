// libFuzzer target for path ids: base::ParseInt64 against a plain reference
// (optional sign, decimal digits only, within int64), including the text of
// its error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);

  // Reference: sign, then at least one digit and nothing else.
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  bool syntax = i < s.size();
  unsigned __int128 magnitude = 0;
  bool overflow = false;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') {
      syntax = false;
      break;
    }
    if (!overflow) {
      magnitude = magnitude * 10 + static_cast<unsigned>(s[k] - '0');
      if (magnitude > (static_cast<unsigned __int128>(1) << 64)) overflow = true;
    }
  }
  const unsigned __int128 limit = negative ? (static_cast<unsigned __int128>(1) << 63)
                                           : (static_cast<unsigned __int128>(1) << 63) - 1;
  if (syntax && magnitude > limit) overflow = true;

  int64_t out = 12345;
  std::string error;
  bool ok = base::ParseInt64(s, &out, &error);
  const std::string prefix = "strconv.ParseInt: parsing \"" + std::string(s) + "\": ";
  if (!syntax) {
    if (ok || error != prefix + "invalid syntax" || out != 12345) std::abort();
  } else if (overflow) {
    if (ok || error != prefix + "value out of range" || out != 12345) std::abort();
  } else {
    int64_t want = negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(magnitude))
                            : static_cast<int64_t>(magnitude);
    if (!ok || out != want || !error.empty()) std::abort();
  }
  // A null error pointer is allowed.
  int64_t again = 0;
  if (base::ParseInt64(s, &again, nullptr) != ok) std::abort();
  return 0;
}
