/*
 * Pins the text helpers of the base folder with small tables of input and expected output:
 * trimming, header names, form encoding, integer parsing, splitting, Base64 and path joining. The
 * helpers work on UTF-8 bytes, so several cases turn on where a character begins and ends. Parsers
 * that can fail return false and hand their value back through a pointer.
 */
#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/text.h"

namespace {

TEST(Text, TrimSpaceRemovesAsciiAndUnicodeBlanks) {
  EXPECT_EQ(base::TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(base::TrimSpace("\xC2\xA0x\xC2\xA0"), "x");
  EXPECT_EQ(base::TrimSpace("   "), "");
  EXPECT_EQ(base::TrimSpace(""), "");
  // Every Unicode white space goes, at both ends; other characters and
  // inner spaces stay.
  const struct {
    // U+3000 is the bytes E3 80 80. The row with only E3 80 after it must lose the whole character
    // and keep the two loose bytes, so trimming has to compare complete sequences.
    const char* in;
    const char* want;
  } cases[] = {
      {"\u3000admin\u2003", "admin"},       // ideographic space, em space
      {"\u1680\u2000\u200A x \u2028\u2029", "x"},
      {"\u202F\u205F\xC2\x85" "pw\u00A0", "pw"},
      {"\u3000\u3000", ""},
      {"a\u3000b", "a\u3000b"},
      {"\u3001a\u3001", "\u3001a\u3001"},  // ideographic comma
      {"\u200Ba\u200B", "\u200Ba\u200B"},  // zero width space is not white space
      {"\u3000\xE3\x80", "\xE3\x80"},      // a cut sequence is kept
      {"\xE3\x80\x80", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(base::TrimSpace(c.in), c.want) << c.in;
}

TEST(Text, CanonicalHeaderKey) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"content-type", "Content-Type"}, {"X-TOKEN", "X-Token"}, {"x-token", "X-Token"},
      {"a b", "a b"},                   {"x:y", "x:y"},          {"", ""},
  };
  // Letters at the start and after a hyphen become capitals and the others small. A name with a
  // blank or colon cannot be a header name and comes back unchanged.
  for (const auto& c : cases) EXPECT_EQ(base::CanonicalHeaderKey(c.in), c.want) << c.in;
}

TEST(Text, QueryEscapeIsFormEncoding) {
  EXPECT_EQ(base::QueryEscape("k_misign:sign"), "k_misign%3Asign");
  // A blank turns into +, so a real + must become %2B or it would read back as a blank.
  EXPECT_EQ(base::QueryEscape("a b+c~-._"), "a+b%2Bc~-._");
  EXPECT_EQ(base::QueryEscape("签"), "%E7%AD%BE");
  std::string out;
  EXPECT_TRUE(base::QueryUnescape("a+b%2Bc", &out));
  EXPECT_EQ(out, "a b+c");
  // A % needs two hex digits after it: here there are none, and in the next case only one.
  EXPECT_FALSE(base::QueryUnescape("%zz", &out));
  EXPECT_FALSE(base::QueryUnescape("%4", &out));
}

TEST(Text, ParseInt64AcceptsOnlySignedDecimal) {
  struct Case {
    const char* in;
    bool ok;
    int64_t want;
  } cases[] = {
      {"7", true, 7},           {"+7", true, 7},   {"-7", true, -7},
      {"abc", false, 0},        {"7x", false, 0},  {"", false, 0},
      {"+", false, 0},          {" 7", false, 0},  {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, 0}, {"-9223372036854775808", true, INT64_MIN},
  };
  for (const auto& c : cases) {
    int64_t v = 0;
    std::string err;
    // Both ends of the 64-bit range are accepted and one past the upper end is refused, so
    // overflow is reported, not clamped.
    EXPECT_EQ(base::ParseInt64(c.in, &v, &err), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(v, c.want) << c.in;
    }
    if (!c.ok) {
      EXPECT_FALSE(err.empty()) << c.in;
    }
  }
}

TEST(Text, SplitKeepsEmptyPieces) {
  EXPECT_EQ(base::Split("a::b", ":"), (std::vector<std::string>{"a", "", "b"}));
  // One piece more than there are separators: empty text gives one empty piece, not an empty list.
  EXPECT_EQ(base::Split("", ":"), (std::vector<std::string>{""}));
  EXPECT_EQ(base::Split("name:", ":"), (std::vector<std::string>{"name", ""}));
}

TEST(Text, Base64Padding) {
  EXPECT_EQ(base::Base64Encode(""), "");
  EXPECT_EQ(base::Base64Encode("f"), "Zg==");
  EXPECT_EQ(base::Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(base::Base64Encode("foo"), "Zm9v");
  // FF FE splits into the six-bit values 63, 63 and 56, which are '/', '/' and '4' in the standard
  // alphabet.
  EXPECT_EQ(base::Base64Encode("\xff\xfe"), "//4=");
}

TEST(Path, JoinAndClean) {
  struct Case {
    std::vector<std::string> parts;
    const char* want;
  } cases[] = {
      {{"./", "qd_store"}, "qd_store"},
      {{"/srv/x/", "qd_store", "db"}, "/srv/x/qd_store/db"},
      {{"", "qd_store"}, "qd_store"},
      {{"a", "..", "..", "b"}, "../b"},
      {{"/", "..", "x"}, "/x"},
      {{"a//b/./c/"}, "a/b/c"},
      {{"", ""}, ""},
  };
  // Empty parts are skipped, then the path is cleaned. In a, .., .., b the first .. cancels a and
  // the second has nothing left to cancel, so it stays: ../b. Below the root it is dropped
  // instead.
  for (const auto& c : cases) EXPECT_EQ(base::PathJoin(c.parts), c.want);
}

}  // namespace
