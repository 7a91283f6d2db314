#pragma once
// UTF-8 text as GBK bytes, for fixtures that serve GBK pages: the inverse
// of the program's own GBK table (no iconv, whose GBK encoder not every C
// library has).
#include <map>
#include <string>

#include "reqkit/gbk.h"

namespace testing_util {

inline std::string ToGbk(const std::string& utf8) {
  static const std::map<char32_t, std::string> codes = [] {
    std::map<char32_t, std::string> m{{0x20AC, "\x80"}};
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        char32_t c = reqkit::GbkPair(static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
        if (c != 0) m.emplace(c, std::string{static_cast<char>(lead), static_cast<char>(trail)});
      }
    }
    return m;
  }();
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char b = utf8[i];
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t c = len == 1 ? b : b & (0x3F >> (len - 1));
    for (int k = 1; k < len && i + k < utf8.size(); ++k) c = (c << 6) | (utf8[i + k] & 0x3F);
    i += len;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (auto it = codes.find(c); it != codes.end()) {
      out += it->second;
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace testing_util
