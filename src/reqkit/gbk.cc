#include "reqkit/gbk.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace reqkit {
namespace {

#include "reqkit_gbk_table.inc"

// Writes c (below U+10000) as UTF-8 at p; returns the end.
char* PutUtf8(char* p, char32_t c) {
  if (c < 0x80) {
    *p++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *p++ = static_cast<char>(0xC0 | (c >> 6));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *p++ = static_cast<char>(0xE0 | (c >> 12));
    *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *p++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return p;
}

}  // namespace

char32_t GbkPair(unsigned char lead, unsigned char trail) {
  if (lead < 0x81 || lead > 0xFE || trail < 0x40 || trail > 0xFE || trail == 0x7F) return 0;
  return kGbkPairs[(lead - 0x81) * 191 + (trail - 0x40)];
}

// The output is sized once for the common case (ASCII bytes stay one byte,
// a two-byte code becomes at most three) and written through a pointer; it
// only grows for single bytes that become three (the euro sign, U+FFFD).
std::string GbkToUtf8(std::string_view bytes) {
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  std::string out;
  out.resize(n + n / 2 + 8);
  char* p = out.data();
  size_t i = 0;
  while (i < n) {
    // Runs of ASCII eight bytes at a time.
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, in + i, 8);
      if (word & 0x8080808080808080ULL) break;
      std::memcpy(p, &word, 8);
      p += 8;
      i += 8;
    }
    if (i >= n) break;
    const unsigned char b = in[i];
    if (b < 0x80) {
      *p++ = static_cast<char>(b);
      ++i;
      continue;
    }
    if (b != 0x80 && i + 1 < n) {
      if (char32_t c = GbkPair(b, in[i + 1]); c != 0) {
        p = PutUtf8(p, c);
        i += 2;
        continue;
      }
    }
    // One byte becomes three: keep room for the rest at the sized rate.
    const size_t at = static_cast<size_t>(p - out.data());
    const size_t need = at + 3 + (n - i - 1) + (n - i - 1) / 2 + 8;
    if (need > out.size()) {
      out.resize(std::max(need, out.size() + out.size() / 2));
      p = out.data() + at;
    }
    p = PutUtf8(p, b == 0x80 ? kGbkEuro : char32_t{0xFFFD});
    ++i;
  }
  out.resize(static_cast<size_t>(p - out.data()));
  return out;
}

}  // namespace reqkit
