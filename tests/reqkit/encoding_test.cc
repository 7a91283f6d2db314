// Character-set sniffing and the GBK conversion.
#include <gtest/gtest.h>
#include <iconv.h>

#include "reqkit/reqkit.h"
#include "testing/testing.h"

namespace reqkit {
namespace {

// UTF-8 text as GBK bytes.
std::string Gbk(const std::string& utf8) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  std::string out(utf8.size() * 2 + 4, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  iconv(cd, &in, &in_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

const std::string kChinese = "签到成功，积分+2";

TEST(DecodeEncoding, ConvertsOnlyPagesSniffedAsGbk) {
  const std::string text = Gbk(kChinese);
  ASSERT_NE(text, kChinese);
  struct Case {
    std::string head;
    bool converted;
  };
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
      EXPECT_EQ(out.value(), page) << c.head;
    }
  }
}

TEST(DecodeEncoding, BadGbkSequencesBecomeReplacementCharacters) {
  const std::string head = "<meta charset=gbk>";
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"a\x81 b", "a\xEF\xBF\xBD b"},          // lead byte, then ASCII
      {"\xFF" "x", "\xEF\xBF\xBD" "x"},
      {"\x80", "\xE2\x82\xAC"},                 // euro sign
      {"ok\xB2", "ok\xEF\xBF\xBD"},             // cut off at the end
      {Gbk("中") + "\xFE\xFF" + Gbk("文"), "中\xEF\xBF\xBD\xEF\xBF\xBD文"},
  };
  for (const Case& c : cases) {
    auto out = DecodeEncoding(head + c.in);
    ASSERT_TRUE(out);
    EXPECT_EQ(out.value(), head + c.want);
  }
}

TEST(DecodeEncoding, ResponsesAreConvertedBeforeParsing) {
  const std::string declared = "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gb2312\">"
                               "<title>" + Gbk("论坛") + "</title></head><body><div class=\"msg\">" +
                               Gbk(kChinese) + "</div></body></html>";
  const std::string undeclared = "<html><body>" + Gbk(kChinese) + "</body></html>";
  testing_util::FakeSite site;
  site.server().Get("/declared", [&](const httplib::Request&, httplib::Response& res) {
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
  EXPECT_EQ(page->Title(), "论坛");
  EXPECT_EQ(page->QueryText(".msg").value(), kChinese);

  auto raw = client.GET(site.url() + "/undeclared");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->Body(), undeclared);
  EXPECT_EQ(raw->Body().find(kChinese), std::string::npos);
}

}  // namespace
}  // namespace reqkit
