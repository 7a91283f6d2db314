#include "reqkit/gbk.h"

namespace reqkit {
namespace {

#include "reqkit_gbk_table.inc"

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

char32_t GbkPair(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F) return 0;
  return kGbkPairs[(lead - 0x81) * 191 + (trail - 0x40)];
}

std::string GbkToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  size_t i = 0;
  while (i < bytes.size()) {
    unsigned char b = bytes[i];
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = 0;
    if (b == 0x80) {
      c = kGbkEuro;
      ++i;
    } else if (i + 1 < bytes.size() && (c = GbkPair(b, bytes[i + 1])) != 0) {
      i += 2;
    } else {
      ++i;
    }
    AppendUtf8(out, c != 0 ? c : 0xFFFD);
  }
  return out;
}

}  // namespace reqkit
