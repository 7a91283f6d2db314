// GBK decoding from a table built into the program (made at build time
// from Debian's GBK character map), so that no iconv or gconv module of the
// system is needed.
#pragma once

#include <string>
#include <string_view>

namespace reqkit {

// The character of the two-byte GBK code lead, trail (0 when the code
// maps to none).
char32_t GbkPair(unsigned char lead, unsigned char trail);

// GBK bytes as UTF-8. A byte that does not start a valid GBK sequence
// becomes U+FFFD and decoding goes on with the next byte; 0x80 is the euro
// sign, as browsers read it.
std::string GbkToUtf8(std::string_view bytes);

// A response body as the text to parse: converted from GBK when the
// sniffing rules find GBK (see DecodeEncoding), otherwise the same bytes,
// moved through without a copy.
std::string DecodeBody(std::string bytes);

}  // namespace reqkit
