// HTML parsing, selectors and the text/attribute queries.
#include <gtest/gtest.h>

#include "reqkit/reqkit.h"
#include "testing/env.h"

namespace reqkit {
namespace {

// The page is laid out so that near misses show. Span g2 comes before g1 but sits one level
// deeper, inside the link, so a child and a descendant selector give different answers. The value
// "alpha beta" serves the word, prefix, suffix and substring operators.
const char kPage[] = R"(<!DOCTYPE html>
<html><head><title>Forum Title</title></head><body>
<div id="main" class="qdleft wrap">
  <div class="paiming cl"><span class="font">12</span></div>
  <form><input type="hidden" name="formhash" value="abc123"><input class="super normal button" type="submit" value="go"></form>
  <table><tr><td class="cell"><a href="/x"><span class="gray">g2</span></a><span class="gray">g1</span></td></tr></table>
  <p lang="en-US" data-x="alpha beta">para</p>
  <custom-Tag>ct</custom-Tag>
  <div id="1st" class="-dash">digits</div>
</div></body></html>)";

TEST(Selector, MatchesTheFirstElementInDocumentOrder) {
  Node doc = ParseHtml(kPage);
  struct Case {
    std::string selector;
    std::string attr;  // attribute to read
    std::string want;  // its value, or the text when attr is empty
  };
  // In "#\\31 st" the selector itself holds \31, the CSS escape for the digit 1, and the blank
  // ends the escape, which leaves the id 1st. The bare "#1st" is accepted too, although strict CSS
  // wants the escape. "*" finds the html element, which has no lang, so an empty value is expected
  // there.
  const Case cases[] = {
      {"title", "", "Forum Title"},
      {"input[name=\"formhash\"]", "value", "abc123"},
      {"input[name=formhash]", "value", "abc123"},
      {"input[name='formhash']", "value", "abc123"},
      {"input.super.normal.button", "value", "go"},
      {".qdleft .paiming.cl .font", "", "12"},
      {".cell > span.gray", "", "g1"},
      {".cell span.gray", "", "g2"},
      {"td>a>span", "", "g2"},
      {"DIV#main > form  >input[type]", "value", "abc123"},
      {"#main", "id", "main"},
      {"[lang|=en]", "", "para"},
      {"[data-x~=beta]", "", "para"},
      {"[data-x^=alp]", "", "para"},
      {"[data-x$=\"eta\"]", "", "para"},
      {"[data-x*='ha b']", "", "para"},
      {"p[data-x = \"alpha beta\" ]", "", "para"},
      {"custom-tag", "", "ct"},
      {"#\\31 st", "", "digits"},
      {"#1st", "", "digits"},
      {".-dash", "", "digits"},
      {"*", "lang", ""},
  };
  for (const Case& c : cases) {
    if (c.attr.empty()) {
      auto text = doc.QueryText(c.selector);
      ASSERT_TRUE(text) << c.selector << ": " << text.error().message;
      EXPECT_EQ(text.value(), c.want) << c.selector;
    } else {
      auto value = doc.QueryAttr(c.selector, c.attr);
      ASSERT_TRUE(value) << c.selector << ": " << value.error().message;
      EXPECT_EQ(value.value(), c.want) << c.selector;
    }
  }
}

TEST(Selector, NoMatchAndSyntaxErrors) {
  Node doc = ParseHtml(kPage);
  // These parse well but match nothing. With |= the value must be the whole attribute or be
  // followed by a hyphen, so "e" and "en-" both miss "en-US". An empty operand for ^= or *=
  // matches no element, though as a plain string test it would match them all.
  for (const char* none : {"span.nothere", "[lang|=en-]", "[lang|=e]", "[data-x~=alp]", "[data-x^='']",
                           "[data-x*=\"\"]", "form > span", "p p", "#main > span"}) {
    auto r = doc.Query(none);
    ASSERT_FALSE(r) << none;
    EXPECT_EQ(r.error().message, "not found rule node") << none;
  }
  // Lists, pseudo-classes and sibling combinators are valid CSS but are refused like real syntax
  // errors. The caller gets a message that begins differently from the one for no match, so the
  // two can be told apart.
  for (const char* bad : {"a, b", "a:first-child", "a + b", "a ~ b", "", "   ", "a >", "> a", "[x", ".1a", "#",
                          "[x==y]", "div::before", "a > > b", "[x=\"open]", "a|b", "[=x]", "\\"}) {
    auto r = doc.Query(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message.starts_with("css selector \"")) << bad << " -> " << r.error().message;
    EXPECT_FALSE(doc.QueryText(bad));
    EXPECT_FALSE(doc.QueryAttr(bad, "id"));
  }
}

TEST(Query, TextTakesFirstAndLastChildOrFallsBackToMarkup) {
  Node doc = ParseHtml(
      "<div id=t>a<b></b>c</div>"
      "<div id=e></div>"
      "<div id=o><span class=x>in</span></div>"
      "<div id=s><b></b></div>"
      "<div id=c><!--note--></div>"
      "<div id=p><i>1</i>mid<u>2</u></div>"
      "<div id=w> <em>x</em></div>"
      "<div id=l><em class=k>x</em>tail</div>");
  struct Case {
    std::string selector;
    std::string want;
  };
  // The text is built from the first and last child only, joined by a blank; "mid" in #p is left
  // out. A text or comment gives its content and an element without attributes gives its tag name,
  // while one with attributes gives nothing, as #l shows. When nothing is left, as in #e and #o,
  // the element's own markup is returned. A sole child counts once, so #s is "b" and not "b b".
  const Case cases[] = {
      {"#t", "a c"},
      {"#e", "<div id=\"e\"></div>"},
      {"#o", "<div id=\"o\"><span class=\"x\">in</span></div>"},
      {"#s", "b"},
      {"#c", "note"},
      {"#p", "i u"},
      {"#w", "  em"},
      {"#l", "tail"},
  };
  for (const Case& c : cases) {
    auto text = doc.QueryText(c.selector);
    ASSERT_TRUE(text) << c.selector;
    EXPECT_EQ(text.value(), c.want) << c.selector;
  }
  auto missing = doc.QueryText("#nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "not found rule node");
}

TEST(Query, AttrOfMissingAttributeIsEmptyWithoutError) {
  // The parser lowercases attribute names, keeps the case of values and decodes &amp; in them.
  // That is why "href" and "#Link" match below.
  Node doc = ParseHtml("<a ID=Link HREF='/go?a=1&amp;b=2'>x</a>");
  EXPECT_EQ(doc.QueryAttr("a", "href").value(), "/go?a=1&b=2");
  EXPECT_EQ(doc.QueryAttr("#Link", "id").value(), "Link");
  auto none = doc.QueryAttr("a", "title");
  ASSERT_TRUE(none);
  EXPECT_EQ(none.value(), "");
  EXPECT_EQ(doc.QueryAttr("a", "HREF").value(), "");  // names are matched exactly
  // A missing element is an error, in contrast to a missing attribute on an element that was
  // found.
  EXPECT_FALSE(doc.QueryAttr("b", "href"));
}

TEST(Query, ElementsQueryTheirOwnDescendants) {
  Node doc = ParseHtml("<ul id=a><li>1</li></ul><ul id=b><li>2</li></ul>");
  auto b = doc.Query("#b");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->QueryText("li").value(), "2");
  EXPECT_EQ(b->QueryText("body li").value(), "2");  // ancestors above the element count
  // The element the query starts from is no candidate itself, only what lies inside it.
  EXPECT_FALSE(b->Query("ul"));
}

TEST(OuterHtml, EscapesLikeTheSerialiser) {
  Node doc = ParseHtml(
      "<div id=q title='a\"b&amp;c<d'>x &lt; y &amp; z&nbsp;<br><img src=s><!--c--></div>"
      "<div id=sc><script>if (a<b && c) {}</script><style>p>i{}</style></div>"
      "<svg id=v><foreignObject></foreignObject></svg>");
  // Attribute values gain double quotes, so a quote inside one must become &quot;. The void
  // elements br and img get no end tag.
  EXPECT_EQ(doc.Query("#q")->OuterHtml(),
            "<div id=\"q\" title=\"a&quot;b&amp;c&lt;d\">x &lt; y &amp; z&nbsp;<br><img src=\"s\"><!--c--></div>");
  // Script and style contents are written raw. A parser doesn't decode entities there, so an
  // escaped && would change the script when the markup is read again.
  EXPECT_EQ(doc.Query("#sc")->OuterHtml(), "<div id=\"sc\"><script>if (a<b && c) {}</script><style>p>i{}</style></div>");
  // The HTML parser lowercases tag names but restores the mixed case of known SVG ones, and the
  // output has to keep it.
  EXPECT_EQ(doc.Query("#v")->OuterHtml(), "<svg id=\"v\"><foreignObject></foreignObject></svg>");
  EXPECT_EQ(ParseHtml("<!DOCTYPE html><p>x").OuterHtml(),
            "<!DOCTYPE html><html><head></head><body><p>x</p></body></html>");
}

TEST(ParseHtml, NeverRefusesInput) {
  // The explicit length of 4 is needed because a string built from the bare literal would stop at
  // its first null byte.
  const std::string inputs[] = {"", std::string("\0\0\xff<", 4), "<<<>>>", "</p></p>", "{\"a\":1}",
                                "<table><td><td><tr>", std::string(100000, '<')};
  for (const std::string& in : inputs) {
    Node doc = ParseHtml(in);
    EXPECT_EQ(doc.Title(), "");
    // The parser supplies an html element even when the input is empty or isn't markup at all.
    EXPECT_TRUE(doc.Query("html"));
  }
}

// Nesting up to the bound parses and is walked without recursion; deeper
// nesting is refused with the reason, and nothing crashes.
TEST(ParseHtml, NestingDepthIsBounded) {
  std::string deep;
  // With html, body and b around and inside them, 500 spans make 503 levels, just under the bound
  // of 512.
  for (int i = 0; i < 500; ++i) deep += "<span>";
  Node nested = ParseHtml(deep + "<b>end</b>");
  EXPECT_EQ(nested.QueryText("span > b").value(), "end");
  // The output must be longer than the start tags alone, since each span also gets its end tag.
  EXPECT_GT(nested.OuterHtml().size(), deep.size());

  // Carries on from the 500 spans already in the string, so it ends with 30000.
  for (int i = 500; i < 30000; ++i) deep += "<span>";
  // ParseHtml still returns a node when it refuses a page. The reason shows up only in the error
  // of a later query, while OuterHtml and Title just come back empty.
  Node refused = ParseHtml(deep + "<b>end</b>");
  auto b = refused.QueryText("span > b");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message, "page not parsed: elements nested deeper than 512");
  EXPECT_EQ(refused.OuterHtml(), "");
  EXPECT_EQ(refused.Title(), "");
}

// Only the first MaxHtmlBytes() of a page are parsed, and a line says so.
TEST(ParseHtml, OnlyTheFirstPartOfALongPageIsParsed) {
  // Has to be in place before the parse. 64K is 65536 bytes, and the late paragraph starts at byte
  // 100017, well beyond that.
  testing_util::ScopedEnv limit("VENNICK_MAX_HTML", "64K");
  const std::string page = "<p id=early>e</p>" + std::string(100'000, 'x') + "<p id=late>l</p>";
  ::testing::internal::CaptureStderr();
  Node doc = ParseHtml(page);
  EXPECT_EQ(doc.QueryText("#early").value(), "e");
  std::string log = ::testing::internal::GetCapturedStderr();
  // To the caller, an element in the part cut off looks the same as one that never existed; only
  // the log line tells of the cut.
  EXPECT_EQ(doc.Query("#late").error().message, "not found rule node");
  EXPECT_NE(log.find("page: page of 100033 bytes, only its first 64 KiB parsed as HTML (VENNICK_MAX_HTML)"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace reqkit
