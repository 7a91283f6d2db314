// Character-set detection by the WHATWG encoding-sniffing rules (no
// transport information) and the GBK to UTF-8 conversion (reqkit/gbk.h).
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "reqkit/gbk.h"
#include "reqkit/reqkit.h"

namespace reqkit {
namespace {

// A declaration or a high byte beyond this limit has no say in the result.
constexpr size_t kSniffBytes = 1024;

// Encoding names as in the Encoding Standard.
constexpr std::string_view kUtf8 = "UTF-8";
constexpr std::string_view kUtf16Le = "UTF-16LE";
constexpr std::string_view kUtf16Be = "UTF-16BE";
constexpr std::string_view kGbk = "GBK";
constexpr std::string_view kWindows1252 = "windows-1252";

struct Label {
  // Must be lower-case, because EncodingForLabel lowers only its input.
  std::string_view label;
  // Points at a string literal, so an encoding name handed out from the table never dangles.
  std::string_view encoding;
};

// Every label of the Encoding Standard.
constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "UTF-8"}, {"unicode11utf8", "UTF-8"}, {"unicode20utf8", "UTF-8"},
    {"utf-8", "UTF-8"}, {"utf8", "UTF-8"}, {"x-unicode20utf8", "UTF-8"},
    {"866", "IBM866"}, {"cp866", "IBM866"}, {"csibm866", "IBM866"}, {"ibm866", "IBM866"},
    {"csisolatin2", "ISO-8859-2"}, {"iso-8859-2", "ISO-8859-2"}, {"iso-ir-101", "ISO-8859-2"},
    {"iso8859-2", "ISO-8859-2"}, {"iso88592", "ISO-8859-2"}, {"iso_8859-2", "ISO-8859-2"},
    {"iso_8859-2:1987", "ISO-8859-2"}, {"l2", "ISO-8859-2"}, {"latin2", "ISO-8859-2"},
    {"csisolatin3", "ISO-8859-3"}, {"iso-8859-3", "ISO-8859-3"}, {"iso-ir-109", "ISO-8859-3"},
    {"iso8859-3", "ISO-8859-3"}, {"iso88593", "ISO-8859-3"}, {"iso_8859-3", "ISO-8859-3"},
    {"iso_8859-3:1988", "ISO-8859-3"}, {"l3", "ISO-8859-3"}, {"latin3", "ISO-8859-3"},
    {"csisolatin4", "ISO-8859-4"}, {"iso-8859-4", "ISO-8859-4"}, {"iso-ir-110", "ISO-8859-4"},
    {"iso8859-4", "ISO-8859-4"}, {"iso88594", "ISO-8859-4"}, {"iso_8859-4", "ISO-8859-4"},
    {"iso_8859-4:1988", "ISO-8859-4"}, {"l4", "ISO-8859-4"}, {"latin4", "ISO-8859-4"},
    {"csisolatincyrillic", "ISO-8859-5"}, {"cyrillic", "ISO-8859-5"}, {"iso-8859-5", "ISO-8859-5"},
    {"iso-ir-144", "ISO-8859-5"}, {"iso8859-5", "ISO-8859-5"}, {"iso88595", "ISO-8859-5"},
    {"iso_8859-5", "ISO-8859-5"}, {"iso_8859-5:1988", "ISO-8859-5"},
    {"arabic", "ISO-8859-6"}, {"asmo-708", "ISO-8859-6"}, {"csiso88596e", "ISO-8859-6"},
    {"csiso88596i", "ISO-8859-6"}, {"csisolatinarabic", "ISO-8859-6"}, {"ecma-114", "ISO-8859-6"},
    {"iso-8859-6", "ISO-8859-6"}, {"iso-8859-6-e", "ISO-8859-6"}, {"iso-8859-6-i", "ISO-8859-6"},
    {"iso-ir-127", "ISO-8859-6"}, {"iso8859-6", "ISO-8859-6"}, {"iso88596", "ISO-8859-6"},
    {"iso_8859-6", "ISO-8859-6"}, {"iso_8859-6:1987", "ISO-8859-6"},
    {"csisolatingreek", "ISO-8859-7"}, {"ecma-118", "ISO-8859-7"}, {"elot_928", "ISO-8859-7"},
    {"greek", "ISO-8859-7"}, {"greek8", "ISO-8859-7"}, {"iso-8859-7", "ISO-8859-7"},
    {"iso-ir-126", "ISO-8859-7"}, {"iso8859-7", "ISO-8859-7"}, {"iso88597", "ISO-8859-7"},
    {"iso_8859-7", "ISO-8859-7"}, {"iso_8859-7:1987", "ISO-8859-7"}, {"sun_eu_greek", "ISO-8859-7"},
    {"csiso88598e", "ISO-8859-8"}, {"csisolatinhebrew", "ISO-8859-8"}, {"hebrew", "ISO-8859-8"},
    {"iso-8859-8", "ISO-8859-8"}, {"iso-8859-8-e", "ISO-8859-8"}, {"iso-ir-138", "ISO-8859-8"},
    {"iso8859-8", "ISO-8859-8"}, {"iso88598", "ISO-8859-8"}, {"iso_8859-8", "ISO-8859-8"},
    {"iso_8859-8:1988", "ISO-8859-8"}, {"visual", "ISO-8859-8"},
    {"csiso88598i", "ISO-8859-8-I"}, {"iso-8859-8-i", "ISO-8859-8-I"}, {"logical", "ISO-8859-8-I"},
    {"csisolatin6", "ISO-8859-10"}, {"iso-8859-10", "ISO-8859-10"}, {"iso-ir-157", "ISO-8859-10"},
    {"iso8859-10", "ISO-8859-10"}, {"iso885910", "ISO-8859-10"}, {"l6", "ISO-8859-10"},
    {"latin6", "ISO-8859-10"},
    {"iso-8859-13", "ISO-8859-13"}, {"iso8859-13", "ISO-8859-13"}, {"iso885913", "ISO-8859-13"},
    {"iso-8859-14", "ISO-8859-14"}, {"iso8859-14", "ISO-8859-14"}, {"iso885914", "ISO-8859-14"},
    {"csisolatin9", "ISO-8859-15"}, {"iso-8859-15", "ISO-8859-15"}, {"iso8859-15", "ISO-8859-15"},
    {"iso885915", "ISO-8859-15"}, {"iso_8859-15", "ISO-8859-15"}, {"l9", "ISO-8859-15"},
    {"iso-8859-16", "ISO-8859-16"},
    {"cskoi8r", "KOI8-R"}, {"koi", "KOI8-R"}, {"koi8", "KOI8-R"}, {"koi8-r", "KOI8-R"},
    {"koi8_r", "KOI8-R"}, {"koi8-ru", "KOI8-U"}, {"koi8-u", "KOI8-U"},
    {"csmacintosh", "macintosh"}, {"mac", "macintosh"}, {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"}, {"iso-8859-11", "windows-874"}, {"iso8859-11", "windows-874"},
    {"iso885911", "windows-874"}, {"tis-620", "windows-874"}, {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"}, {"windows-1250", "windows-1250"}, {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"}, {"windows-1251", "windows-1251"}, {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"}, {"ascii", "windows-1252"}, {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"}, {"csisolatin1", "windows-1252"}, {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"}, {"iso-ir-100", "windows-1252"}, {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"}, {"iso_8859-1", "windows-1252"}, {"iso_8859-1:1987", "windows-1252"},
    {"l1", "windows-1252"}, {"latin1", "windows-1252"}, {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"}, {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"}, {"windows-1253", "windows-1253"}, {"x-cp1253", "windows-1253"},
    {"cp1254", "windows-1254"}, {"csisolatin5", "windows-1254"}, {"iso-8859-9", "windows-1254"},
    {"iso-ir-148", "windows-1254"}, {"iso8859-9", "windows-1254"}, {"iso88599", "windows-1254"},
    {"iso_8859-9", "windows-1254"}, {"iso_8859-9:1989", "windows-1254"}, {"l5", "windows-1254"},
    {"latin5", "windows-1254"}, {"windows-1254", "windows-1254"}, {"x-cp1254", "windows-1254"},
    {"cp1255", "windows-1255"}, {"windows-1255", "windows-1255"}, {"x-cp1255", "windows-1255"},
    {"cp1256", "windows-1256"}, {"windows-1256", "windows-1256"}, {"x-cp1256", "windows-1256"},
    {"cp1257", "windows-1257"}, {"windows-1257", "windows-1257"}, {"x-cp1257", "windows-1257"},
    {"cp1258", "windows-1258"}, {"windows-1258", "windows-1258"}, {"x-cp1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"}, {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "GBK"}, {"csgb2312", "GBK"}, {"csiso58gb231280", "GBK"}, {"gb2312", "GBK"},
    {"gb_2312", "GBK"}, {"gb_2312-80", "GBK"}, {"gbk", "GBK"}, {"iso-ir-58", "GBK"}, {"x-gbk", "GBK"},
    {"gb18030", "gb18030"},
    {"big5", "Big5"}, {"big5-hkscs", "Big5"}, {"cn-big5", "Big5"}, {"csbig5", "Big5"},
    {"x-x-big5", "Big5"},
    {"cseucpkdfmtjapanese", "EUC-JP"}, {"euc-jp", "EUC-JP"}, {"x-euc-jp", "EUC-JP"},
    {"csiso2022jp", "ISO-2022-JP"}, {"iso-2022-jp", "ISO-2022-JP"},
    {"csshiftjis", "Shift_JIS"}, {"ms932", "Shift_JIS"}, {"ms_kanji", "Shift_JIS"},
    {"shift-jis", "Shift_JIS"}, {"shift_jis", "Shift_JIS"}, {"sjis", "Shift_JIS"},
    {"windows-31j", "Shift_JIS"}, {"x-sjis", "Shift_JIS"},
    {"cseuckr", "EUC-KR"}, {"csksc56011987", "EUC-KR"}, {"euc-kr", "EUC-KR"},
    {"iso-ir-149", "EUC-KR"}, {"korean", "EUC-KR"}, {"ks_c_5601-1987", "EUC-KR"},
    {"ks_c_5601-1989", "EUC-KR"}, {"ksc5601", "EUC-KR"}, {"ksc_5601", "EUC-KR"},
    {"windows-949", "EUC-KR"},
    {"csiso2022kr", "replacement"}, {"hz-gb-2312", "replacement"}, {"iso-2022-cn", "replacement"},
    {"iso-2022-cn-ext", "replacement"}, {"iso-2022-kr", "replacement"}, {"replacement", "replacement"},
    {"unicodefffe", "UTF-16BE"}, {"utf-16be", "UTF-16BE"},
    {"csunicode", "UTF-16LE"}, {"iso-10646-ucs-2", "UTF-16LE"}, {"ucs-2", "UTF-16LE"},
    {"unicode", "UTF-16LE"}, {"unicodefeff", "UTF-16LE"}, {"utf-16", "UTF-16LE"},
    {"utf-16le", "UTF-16LE"},
    {"x-user-defined", "x-user-defined"},
};

// Vertical tab (0x0B) does not count as white space here.
bool IsAsciiSpace(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0C || c == 0x0D || c == 0x20; }
bool IsAsciiAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Changes A to Z only, whatever the locale; bytes of multi-byte characters pass through.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// The encoding a label names ("" when it names none): surrounding ASCII
// white space is ignored and letters match without regard to case.
std::string_view EncodingForLabel(std::string_view label) {
  while (!label.empty() && IsAsciiSpace(label.front())) label.remove_prefix(1);
  while (!label.empty() && IsAsciiSpace(label.back())) label.remove_suffix(1);
  std::string lower;
  for (char c : label) lower.push_back(LowerAscii(c));
  // For example, " GB2312 " has become "gb2312" by now and gives "GBK". The match is on the whole
  // label, not on a prefix.
  for (const Label& entry : kLabels) {
    if (entry.label == lower) return entry.encoding;
  }
  return {};
}

namespace {

// The prescan of the HTML standard ("prescan a byte stream to determine its
// encoding") over at most the first 1024 bytes. Returns "" when nothing is
// declared.
class Prescan {
 public:
  // Keeps a view, not a copy, so the bytes must outlive the scan. The caller does the cutting to
  // 1024 bytes.
  explicit Prescan(std::string_view bytes) : s_(bytes) {}

  // Each branch skips one construct as a whole, so that a "<meta" inside a comment or a quoted
  // attribute value is not taken for a declaration. The test for "<!--" has to come before the one
  // for "<!", which would end a comment at its first ">".
  std::string_view Run() {
    while (pos_ < s_.size()) {
      if (At("<!--")) {
        size_t end = s_.find("-->", pos_ + 2);  // "<!-->" closes at once
        // An unclosed comment swallows the rest of the input, so nothing more can be declared.
        if (end == std::string_view::npos) return {};
        pos_ = end + 3;
      } else if (AtMeta()) {
        // Steps over "<meta"; the white space or slash behind it is skipped by GetAttribute.
        pos_ += 5;
        std::string_view found = Meta();
        if (!found.empty()) return found;
      } else if (pos_ + 1 < s_.size() && s_[pos_] == '<' &&
                 (IsAsciiAlpha(s_[pos_ + 1]) ||
                  (s_[pos_ + 1] == '/' && pos_ + 2 < s_.size() && IsAsciiAlpha(s_[pos_ + 2])))) {
        // Another tag: skip its name and its attributes.
        while (pos_ < s_.size() && !IsAsciiSpace(s_[pos_]) && s_[pos_] != '>') ++pos_;
        std::string name, value;
        // The loop needs no body: GetAttribute moves pos_, and false means that the closing ">"
        // has been passed or the input has ended. A ">" inside quotes therefore does not end the
        // tag.
        while (GetAttribute(name, value)) {
        }
      } else if (At("<!") || At("</") || At("<?")) {
        size_t end = s_.find('>', pos_ + 2);
        if (end == std::string_view::npos) return {};
        pos_ = end + 1;
      } else {
        ++pos_;
      }
    }
    return {};
  }

 private:
  bool At(std::string_view what) const { return s_.substr(pos_, what.size()) == what; }

  // Six bytes must remain, "<meta" and the one behind it, which keeps "<metadata" from matching. A
  // bare "<meta>" does not match either and is skipped like other tags.
  bool AtMeta() const {
    if (pos_ + 6 > s_.size() || s_[pos_] != '<') return false;
    static const char kMeta[] = "meta";
    for (int i = 0; i < 4; ++i) {
      if (LowerAscii(s_[pos_ + 1 + i]) != kMeta[i]) return false;
    }
    char after = s_[pos_ + 5];
    return IsAsciiSpace(after) || after == '/';
  }

  // The body of a meta element, after "<meta".
  std::string_view Meta() {
    // Names met so far in this element: when an attribute is repeated, the first one counts.
    std::vector<std::string> seen;
    bool got_pragma = false;
    // A charset found in content counts only if the same element has http-equiv="content-type".
    // Those two may come in either order, so the verdict waits until the attributes have been
    // read.
    int need_pragma = 0;  // 0 unknown, 1 needed, 2 not needed
    std::string_view charset;
    std::string name, value;
    while (GetAttribute(name, value)) {
      bool dup = false;
      for (const auto& s : seen) dup = dup || s == name;
      if (dup) continue;
      seen.push_back(name);
      if (name == "http-equiv") {
        // A plain comparison will do, since GetAttribute has lowered the value.
        if (value == "content-type") got_pragma = true;
      } else if (name == "content") {
        if (charset.empty()) {
          std::string label;
          if (CharsetFromContent(value, &label)) {
            charset = EncodingForLabel(label);
            // An unknown label leaves both charset and need_pragma as they were.
            if (!charset.empty()) need_pragma = 1;
          }
        }
      } else if (name == "charset") {
        if (charset.empty()) {
          charset = EncodingForLabel(value);
          need_pragma = 2;
        }
      }
    }
    // With http-equiv="Content-Type" and content="text/html; charset=gb2312", got_pragma is true,
    // need_pragma is 1 and the result is "GBK"; without the http-equiv the result is "".
    if (need_pragma == 0 || (need_pragma == 1 && !got_pragma)) return {};
    if (charset.empty()) return {};
    // The declaration was readable as single ASCII bytes, which UTF-16 text would not be, so the
    // label cannot be true and UTF-8 is taken instead.
    if (charset == kUtf16Le || charset == kUtf16Be) return kUtf8;
    if (charset == "x-user-defined") return kWindows1252;
    return charset;
  }

  // "Extracting a character encoding from a meta element".
  static bool CharsetFromContent(std::string_view s, std::string* out) {
    // Expects s in lower case, as GetAttribute delivers it. In "text/html; charset=gbk" the word
    // is found at 11, pos moves to the "=" at 18, and the label runs from 19 to the end.
    size_t pos = 0;
    while (true) {
      size_t found = std::string_view::npos;
      for (size_t i = pos; i + 7 <= s.size(); ++i) {
        if (s.substr(i, 7) == "charset") {
          found = i;
          break;
        }
      }
      if (found == std::string_view::npos) return false;
      pos = found + 7;
      while (pos < s.size() && IsAsciiSpace(s[pos])) ++pos;
      if (pos < s.size() && s[pos] == '=') break;
      // not followed by "=": look for the next "charset" from here
    }
    ++pos;
    while (pos < s.size() && IsAsciiSpace(s[pos])) ++pos;
    if (pos >= s.size()) return false;
    char q = s[pos];
    if (q == '"' || q == '\'') {
      size_t end = s.find(q, pos + 1);
      // An opening quote without its partner yields no label at all.
      if (end == std::string_view::npos) return false;
      *out = std::string(s.substr(pos + 1, end - pos - 1));
      return true;
    }
    // An unquoted label ends at white space or ";". It may come out empty, which EncodingForLabel
    // then matches to nothing.
    size_t end = pos;
    while (end < s.size() && !IsAsciiSpace(s[end]) && s[end] != ';') ++end;
    *out = std::string(s.substr(pos, end - pos));
    return true;
  }

  // "Get an attribute": false when there is none (at ">" or at the end).
  bool GetAttribute(std::string& name, std::string& value) {
    // The caller reuses both strings from one attribute to the next, so they have to be emptied
    // first.
    name.clear();
    value.clear();
    while (pos_ < s_.size() && (IsAsciiSpace(s_[pos_]) || s_[pos_] == '/')) ++pos_;
    if (pos_ >= s_.size() || s_[pos_] == '>') {
      // Passing the ">" here lets Run go on right behind the tag.
      if (pos_ < s_.size()) ++pos_;
      return false;
    }
    // Name.
    while (true) {
      if (pos_ >= s_.size()) return false;
      char c = s_[pos_];
      // A leading "=" belongs to the name: "=a=b" is the name "=a" with the value "b".
      if (c == '=' && !name.empty()) {
        ++pos_;
        break;
      }
      if (IsAsciiSpace(c)) {
        while (pos_ < s_.size() && IsAsciiSpace(s_[pos_])) ++pos_;
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] != '=') return true;  // attribute without value
        ++pos_;
        break;
      }
      // The byte is not consumed: the next call skips a "/" or sees the ">" and ends the tag.
      if (c == '/' || c == '>') return true;
      name.push_back(LowerAscii(c));
      ++pos_;
    }
    // Value.
    while (pos_ < s_.size() && IsAsciiSpace(s_[pos_])) ++pos_;
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '"' || c == '\'') {
      ++pos_;
      while (true) {
        // Input that ends inside the quotes discards the attribute, so a charset cut off by the
        // limit is not used.
        if (pos_ >= s_.size()) return false;
        if (s_[pos_] == c) {
          ++pos_;
          return true;
        }
        value.push_back(LowerAscii(s_[pos_++]));
      }
    }
    // "a=>" is an attribute with an empty value; the ">" stays for the next call.
    if (c == '>') return true;
    value.push_back(LowerAscii(c));
    ++pos_;
    while (pos_ < s_.size() && !IsAsciiSpace(s_[pos_]) && s_[pos_] != '>') {
      value.push_back(LowerAscii(s_[pos_++]));
    }
    // An unquoted value counts only when something ends it. One that runs into the end of the
    // input may be cut short, like "gb" from "gb2312".
    return pos_ < s_.size();
  }

  std::string_view s_;
  // The next byte to look at, shared by Run, Meta and GetAttribute; it only moves forward, which
  // is what makes the scan end.
  size_t pos_ = 0;
};

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    // Bounds of the second byte, the only one with special cases: they shut out overlong forms
    // after 0xE0 and 0xF0, surrogates after 0xED (0xED 0xA0 would begin U+D800) and values above
    // U+10FFFF after 0xF4.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      // 0x80 to 0xBF are continuation bytes with no start, 0xC0 and 0xC1 could only begin overlong
      // forms, and 0xF5 upwards would exceed U+10FFFF.
      return false;
    }
    // Has to come before the reads below. A sequence cut off at the end is invalid, which is why
    // SniffEncoding trims the tail of its sample first.
    if (i + len > s.size()) return false;
    unsigned char c1 = s[i + 1];
    if (c1 < lo || c1 > hi) return false;
    for (int k = 2; k < len; ++k) {
      unsigned char ck = s[i + k];
      if (ck < 0x80 || ck > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

// The encoding of a body by the sniffing rules (never empty).
std::string_view SniffEncoding(std::string_view bytes) {
  std::string_view head = bytes.substr(0, kSniffBytes);
  // The order is the ranking: a byte order mark beats a declaration in the markup, and a
  // declaration beats the guess made from the bytes.
  if (head.substr(0, 3) == "\xEF\xBB\xBF") return kUtf8;
  if (head.substr(0, 2) == "\xFE\xFF") return kUtf16Be;
  if (head.substr(0, 2) == "\xFF\xFE") return kUtf16Le;
  if (std::string_view declared = Prescan(head).Run(); !declared.empty()) return declared;
  // A character cut off by the 1024-byte limit does not count against UTF-8.
  for (size_t i = head.size(); i > 0 && i + 3 > head.size(); --i) {
    // Three steps back are enough, since a cut sequence holds at most three of its four bytes.
    // With E4 BD at the end, BD is passed over, E4 is a start byte, and both are dropped.
    unsigned char b = head[i - 1];
    if (b < 0x80) break;
    if (b >= 0xC0) {  // start of a sequence
      head = head.substr(0, i - 1);
      break;
    }
  }
  bool high = false;
  for (unsigned char c : head) high = high || c >= 0x80;
  // Text without a high byte is reported as windows-1252, not UTF-8. GBK is never guessed: it
  // comes only from a declaration.
  if (high && ValidUtf8(head)) return kUtf8;
  return kWindows1252;
}

base::Result<std::string> DecodeEncoding(std::string_view bytes) {
  std::string_view encoding = SniffEncoding(bytes);
  if (encoding.empty()) return base::Error{"determineEncoding.NewDecoder is empty"};
  // The first 1024 bytes decide, but the whole body is converted. Bytes in an encoding other than
  // GBK come back unchanged, so the result is not UTF-8 in every case.
  if (encoding == kGbk) return GbkToUtf8(bytes);
  return std::string(bytes);
}

std::string DecodeBody(std::string bytes) {
  // Makes the same choice as DecodeEncoding for callers that want a plain string and no error to
  // handle.
  if (SniffEncoding(bytes) == kGbk) return GbkToUtf8(bytes);
  return bytes;
}

}  // namespace reqkit
