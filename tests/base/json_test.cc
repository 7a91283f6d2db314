/*
 * Drives the JSON layer from both ends: models::FromText and ListFromText fill typed models, while
 * base::json::Parse and Dump handle untyped values. A result that tests false is a failure and
 * carries its message. The cases pin how keys are matched, what a failed decode still leaves in
 * the target, and where oversized or deeply nested input is refused. Models stop at 64 levels of
 * nesting and plain parsing at 512.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "models/models.h"

namespace {

TEST(Json, ReaderMatchesKeysWithoutCaseAndKeepsGoingAfterTypeError) {
  models::ApiUserTemplate t;
  // "ID" holds text where a number belongs, which is the error reported, yet decoding goes on:
  // TYPE and usename still reach type and use_name. useValue is a number for a text field, so that
  // field keeps its empty default.
  auto s = models::FromText(R"({"ID":"x","TYPE":"v2ex","usename":"a","useValue":5,"extra":1})", t);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("cannot unmarshal string"), std::string::npos);
  EXPECT_EQ(t.id, 0);
  EXPECT_EQ(t.type, "v2ex");
  EXPECT_EQ(t.use_name, "a");
  EXPECT_EQ(t.use_value, "");
}

TEST(Json, ExactKeyWinsOverFoldedOne) {
  models::FileRequest f;
  ASSERT_TRUE(models::FromText(R"({"PATH":"a","path":"b"})", f));
  EXPECT_EQ(f.path, "b");
}

TEST(Json, IntegersRejectFloatsAndOverflow) {
  models::RequestRun r;
  EXPECT_FALSE(models::FromText(R"({"id":1.5})", r));
  // This is 2^64 - 1, too large for a signed 64-bit integer; it has to fail rather than wrap to
  // -1.
  EXPECT_FALSE(models::FromText(R"({"id":18446744073709551615})", r));
  // A null member is no type error, so the decode succeeds.
  ASSERT_TRUE(models::FromText(R"({"id":-3,"action":null})", r));
  EXPECT_EQ(r.id, -3);
}

TEST(Json, ParseErrors) {
  models::RequestLogin l;
  auto empty = models::FromText("", l);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "unexpected end of JSON input");
  EXPECT_FALSE(models::FromText("{", l));
  // Well-formed JSON is still refused when it is an array and the model needs an object.
  EXPECT_FALSE(models::FromText("[1,2]", l));
}

TEST(Json, DumpReplacesInvalidUtf8) {
  base::json::Ordered o = base::json::Ordered::object();
  o["k"] = std::string("a\xff");
  // The lone byte FF is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD, so one bad
  // byte does not cost the whole text.
  EXPECT_EQ(base::json::Dump(o), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, ListNullVersusEmpty) {
  std::vector<models::ApiUserCrons> list;
  // Starts as true so that the null below has to clear it.
  bool present = true;
  ASSERT_TRUE(models::ListFromText("null", list, &present));
  EXPECT_FALSE(present);
  // The wrong type fails the call, but the element stays in the list with what could be read:
  // hours is 8 and type keeps its 0.
  ASSERT_FALSE(models::ListFromText(R"([{"hours":8,"minute":30,"type":"x"}])", list, &present));
  EXPECT_TRUE(present);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].hours, 8);
  EXPECT_EQ(list[0].type, 0);
}

// Bodies of the largest size a logged-in request may send (1 MiB), in the
// shapes that cost the most: those that would build far more in memory
// than their size are refused in one pass, real ones are decoded.
TEST(Json, ModelDecodingIsBoundedInMemoryAndDepth) {
  constexpr size_t kSize = 1 << 20;
  // Repeats piece while the whole, tail included, is still under kSize, so the text ends properly
  // and stays just below 1 MiB. With "{}," that makes about 350,000 empty objects.
  auto fill = [](std::string head, const std::string& piece, const std::string& tail) {
    while (head.size() + piece.size() + tail.size() < kSize) head += piece;
    return head + tail;
  };
  std::string headers = "[";
  for (int i = 0; i < 1000; ++i) headers += std::string(i ? "," : "") + R"({"key":"X-H)" + std::to_string(i) + R"(","value":"v"})";
  headers += "]";
  const struct {
    const char* shape;
    std::string text;
    const char* error;  // "" when decoded
  } cases[] = {
      {"deep nesting", std::string(kSize, '['), "invalid JSON: nested deeper than 64 levels"},
      {"deep nesting, closed", std::string(kSize / 2, '[') + std::string(kSize / 2, ']'),
       "invalid JSON: nested deeper than 64 levels"},
      {"empty arrays", fill(R"({"body":"x","u":[)", "[],", "[]]}"), "invalid JSON: needs more than"},
      {"empty objects", fill(R"({"u":[)", "{},", "{}]}"), "invalid JSON: needs more than"},
      {"small numbers", fill(R"({"u":[)", "0,", "0]}"), "invalid JSON: needs more than"},
      {"object members", fill(R"({"u":{)", R"("":0,)", R"("":0}})"), "invalid JSON: needs more than"},
      {"one long string", R"({"name":"n","body":")" + std::string(kSize - 40, 'b') + R"("})", ""},
      {"many short strings", fill(R"({"name":"n","u":[)", R"("abcdefghijklmnopqrstuvwxyz",)", R"(""]})"), ""},
      {"a thousand headers", R"({"name":"n","url":"http://127.0.0.1/","header":)" + headers + "}", ""},
  };
  for (const auto& c : cases) {
    models::ApiUserCustom custom;
    auto s = models::FromText(c.text, custom, "ApiUserCustom");
    // An empty error marks a shape that must decode. Otherwise the message has to begin with the
    // given text; rfind from position 0 is a prefix test, which leaves the figure after "more
    // than" open.
    if (*c.error) {
      ASSERT_FALSE(s) << c.shape;
      EXPECT_EQ(s.error().message.rfind(c.error, 0), 0u) << c.shape << ": " << s.error().message;
    } else {
      EXPECT_TRUE(s) << c.shape << ": " << s.error().message;
    }
  }
  models::ApiUserCustom custom;
  // Picks "one long string" by its index, and 8 below is "a thousand headers"; both numbers must
  // follow if cases are added or moved.
  ASSERT_TRUE(models::FromText(cases[6].text, custom, "ApiUserCustom"));
  EXPECT_EQ(custom.body.size(), kSize - 40);
  ASSERT_TRUE(models::FromText(cases[8].text, custom, "ApiUserCustom"));
  ASSERT_TRUE(custom.header);
  EXPECT_EQ(custom.header->size(), 1000u);

  std::vector<models::ApiUserCrons> list;
  // Lists go through a reader of their own, which has to apply the same memory bound.
  auto s = models::ListFromText(fill("[", "{},", "{}]"), list);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message.rfind("invalid JSON: needs more than", 0), 0u) << s.error().message;
}

// Text from sites has no memory bound, but its depth is bounded: copying
// or writing a value recurses once per level.
TEST(Json, ParseBoundsDepthAndKeepsTheParsersText) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  auto refused = base::json::Parse(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "invalid JSON: nested deeper than 512 levels");
  auto fine = base::json::Parse(std::string(500, '[') + std::string(500, ']'));
  ASSERT_TRUE(fine);
  // Dump adds no blanks or line breaks, so 500 opening and 500 closing brackets come back as 1000
  // bytes.
  EXPECT_EQ(base::json::Dump(fine.value()).size(), 1000u);

  auto bad = base::json::Parse("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message,
            "invalid JSON: parse error at line 1, column 6: syntax error while parsing value - unexpected end of input; "
            "expected '[', '{', or a literal");
  // The text must be one value and nothing more: the object ends at column 2 and the x at column 4
  // is the error.
  auto trailing = base::json::Parse("{} x");
  ASSERT_FALSE(trailing);
  EXPECT_EQ(trailing.error().message.rfind("invalid JSON: parse error at line 1, column 4", 0), 0u)
      << trailing.error().message;
}

}  // namespace
