// Character-set sniffing and the GBK conversion.
#include <gtest/gtest.h>

#include "reqkit/gbk.h"
#include "reqkit/reqkit.h"
#include "testing/gbk.h"
#include "testing/testing.h"

namespace reqkit {
namespace {

using testing_util::ToGbk;

// Seven characters outside ASCII and the plain "+2": 23 bytes in UTF-8 but 16 in GBK, so the two
// encodings can't be mistaken for each other.
const std::string kChinese = "签到成功，积分+2";

TEST(DecodeEncoding, ConvertsOnlyPagesSniffedAsGbk) {
  const std::string text = ToGbk(kChinese);
  // If the encoder returned its input unchanged, converted and unconverted pages would look the
  // same and the rows below would prove nothing.
  ASSERT_NE(text, kChinese);
  struct Case {
    std::string head;
    bool converted;
  };
  // The first known label decides: an unknown one is passed over, while utf-8 ahead of gbk settles
  // the matter. A content attribute counts only along with http-equiv. The last row's 1100 blanks
  // push the tag beyond the 1024 bytes that the HTML standard's prescan covers.
  const Case cases[] = {
      {R"(<meta charset="gb2312">)", true},
      {R"(<META CHARSET=GBK>)", true},
      {R"(<meta charset='x-gbk'/>)", true},
      {R"(<meta charset=" Chinese ">)", true},
      {R"(<meta charset="csgb2312">)", true},
      {R"(<meta charset="iso-ir-58">)", true},
      {R"(<meta charset="gb_2312-80">)", true},
      {R"(<meta http-equiv="Content-Type" content="text/html; charset=gbk">)", true},
      {R"(<meta content='text/html; charset="GB2312"' http-equiv=content-type>)", true},
      {R"(<meta charset="no-such-label"><meta charset="gbk">)", true},
      {R"(<html lang="zh"><head><title>x</title><meta charset=gbk>)", true},
      // Not GBK or not a declaration the prescan accepts.
      {R"(<meta content="text/html; charset=gbk">)", false},  // no pragma
      {R"(<meta charset="utf-8"><meta charset="gbk">)", false},
      {R"(<meta charset="gb18030">)", false},
      {R"(<meta charset="big5">)", false},
      {R"(<!-- <meta charset="gbk"> -->)", false},
      {R"(<div title='<meta charset="gbk">'>)", false},
      {R"(<metadata charset="gbk">)", false},
      {"\xEF\xBB\xBF<meta charset=\"gbk\">", false},
      {"", false},
      {std::string(1100, ' ') + R"(<meta charset="gbk">)", false},
  };
  for (const Case& c : cases) {
    std::string page = c.head + "<p>" + text + "</p>";
    auto out = DecodeEncoding(page);
    ASSERT_TRUE(out) << c.head;
    if (c.converted) {
      EXPECT_EQ(out.value(), c.head + "<p>" + kChinese + "</p>") << c.head;
    } else {
      // An unconverted page must come back byte for byte, with the GBK bytes still in it, and not
      // as an error.
      EXPECT_EQ(out.value(), page) << c.head;
    }
  }
}

// The built-in table against GBK bytes written out by hand (as a GBK
// encoder of a C library gives them): CJK, full-width punctuation, the
// euro sign and the symbols whose mapping differs between GBK tables.
TEST(DecodeEncoding, GbkTableMatchesKnownBytes) {
  // DecodeEncoding converts only what declares itself as GBK, so the bytes need this tag in front.
  // It is plain ASCII and comes through the conversion unchanged.
  const std::string head = "<meta charset=gbk>";
  const std::string bytes =
      "\xC7\xA9\xB5\xBD\xB3\xC9\xB9\xA6\xA3\xAC\xBB\xFD\xB7\xD6+2"
      "\xD6\xD0\xCE\xC4\xC2\xDB\xCC\xB3\x80\xA1\xA4\xA1\xAA";
  const std::string text = kChinese + "中文论坛€·—";
  auto out = DecodeEncoding(head + bytes);
  ASSERT_TRUE(out);
  EXPECT_EQ(out.value(), head + text);
  EXPECT_EQ(ToGbk(text), bytes);  // the fixtures' encoder is its inverse
  // Counts the pairs that have a character, 0 meaning none. The loops try 126 lead bytes with 191
  // trail bytes, 24066 pairs in all, so a bound of 21000 catches a table with a large part lost
  // while allowing for the gaps in GBK.
  int mapped = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    for (int trail = 0x40; trail <= 0xFE; ++trail) mapped += GbkPair(lead, trail) != 0;
  }
  EXPECT_GT(mapped, 21000);
  EXPECT_EQ(GbkPair(0xD6, 0x7F), 0U);  // no trail byte 0x7F
  // 0x80 is the euro sign by itself and must not act as a lead byte, or it would swallow the byte
  // after it.
  EXPECT_EQ(GbkPair(0x80, 0x40), 0U);
}

TEST(DecodeEncoding, BadGbkSequencesBecomeReplacementCharacters) {
  const std::string head = "<meta charset=gbk>";
  struct Case {
    std::string in;
    std::string want;
  };
  // A bad byte costs one replacement character and nothing more. After 0x81 the blank survives,
  // since 0x20 is no trail byte. 0xFE followed by 0xFF gives two replacements, and the next
  // character is still read from its proper start.
  const Case cases[] = {
      {"a\x81 b", "a\xEF\xBF\xBD b"},          // lead byte, then ASCII
      {"\xFF" "x", "\xEF\xBF\xBD" "x"},
      {"\x80", "\xE2\x82\xAC"},                 // euro sign
      {"ok\xB2", "ok\xEF\xBF\xBD"},             // cut off at the end
      {ToGbk("中") + "\xFE\xFF" + ToGbk("文"), "中\xEF\xBF\xBD\xEF\xBF\xBD文"},
  };
  for (const Case& c : cases) {
    auto out = DecodeEncoding(head + c.in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out.value(), head + c.want);
  }
}

// The obvious byte-by-byte decoding, to hold the fast one against.
std::string PlainGbkToUtf8(std::string_view bytes) {
  std::string out;
  // Appends one code point as UTF-8 in one to three bytes. That covers values up to U+FFFF; a
  // table with higher ones would need a four-byte branch here.
  auto put = [&](char32_t c) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      // For the euro sign, 0x20AC, the three bytes are 0xE0 | 0x2 = 0xE2, 0x80 | 0x02 = 0x82 and
      // 0x80 | 0x2C = 0xAC.
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the ASCII test below
    // without this cast.
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      put(b);
    } else if (b == 0x80) {
      put(0x20AC);
    } else if (char32_t c = i + 1 < bytes.size() ? GbkPair(b, bytes[i + 1]) : 0; c != 0) {
      put(c);
      // The pair used up two bytes, so the trail byte is skipped here and the loop steps past the
      // lead.
      ++i;
    } else {
      // Only the lead byte is given up; the byte after it is looked at afresh and may be ASCII or
      // begin a pair.
      put(0xFFFD);
    }
  }
  return out;
}

// Inputs that grow past the first sizing (single bytes that become three),
// ASCII runs of every length around the eight-byte steps, and noise.
TEST(DecodeEncoding, FastGbkDecodingMatchesThePlainOne) {
  std::vector<std::string> inputs = {
      "",
      std::string(5000, '\x80'),
      std::string(4001, '\xFF'),
      "abc" + std::string(3000, '\x81'),
      ToGbk("中文") + std::string(1000, '\x80') + ToGbk("论坛") + "\xB2",
  };
  // Runs of 0 to 19 letters fall before, on and after the multiples 8 and 16, ahead of the pairs,
  // between them and the euro byte, and at the end of the input.
  for (size_t run = 0; run < 20; ++run) {
    inputs.push_back(std::string(run, 'a') + ToGbk("签到") + std::string(run, 'b') + "\x80" + std::string(run, 'c'));
  }
  uint32_t seed = 20;
  for (int i = 0; i < 50; ++i) {
    std::string noise;
    for (int k = 0; k < 700; ++k) {
      // The fixed seed makes the noise the same on each run, and unsigned arithmetic wraps without
      // undefined behaviour. The byte is taken from bit 16 up because the low bits of such a
      // generator repeat after short cycles.
      seed = seed * 1103515245 + 12345;
      noise += static_cast<char>(seed >> 16);
    }
    inputs.push_back(noise);
  }
  for (const std::string& in : inputs) EXPECT_EQ(GbkToUtf8(in), PlainGbkToUtf8(in)) << in.size();
}

TEST(DecodeEncoding, ResponsesAreConvertedBeforeParsing) {
  // The handlers below hold both pages by reference, so the strings are declared ahead of the site
  // and outlive it.
  const std::string declared = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                               "<title>" + ToGbk("论坛") + "</title></head><body><div class=\"msg\">" +
                               ToGbk(kChinese) + "</div></body></html>";
  const std::string undeclared = "<html><body>" + ToGbk(kChinese) + "</body></html>";
  testing_util::FakeSite site;
  site.server().Get("/declared", [&](const httplib::Request&, httplib::Response& res) {
    // The header names no charset, which leaves the meta tag as the only sign of the encoding.
    res.set_content(declared, "text/html");
  });
  site.server().Get("/undeclared", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(undeclared, "text/html");
  });
  site.Start();
  Reqkit client;
  auto page = client.GET(site.url() + "/declared");
  ASSERT_TRUE(page);
  EXPECT_NE(page->Body().find(kChinese), std::string::npos);
  // The title and the selector text come out of the parsed tree, so they are right only if the
  // conversion ran before the parser.
  EXPECT_EQ(page->Title(), "论坛");
  EXPECT_EQ(page->QueryText(".msg").value(), kChinese);

  auto raw = client.GET(site.url() + "/undeclared");
  ASSERT_TRUE(raw);
  // Without a declaration the body stays raw GBK, and the UTF-8 text can't be found in it.
  EXPECT_EQ(raw->Body(), undeclared);
  EXPECT_EQ(raw->Body().find(kChinese), std::string::npos);

  // An element found in a response stays usable after the response is gone.
  Node msg;
  {
    auto again = client.GET(site.url() + "/declared");
    ASSERT_TRUE(again);
    msg = again->Query(".msg").value();
  }
  EXPECT_EQ(msg.OuterHtml(), "<div class=\"msg\">" + kChinese + "</div>");
}

}  // namespace
}  // namespace reqkit
