#include <gtest/gtest.h>

#include "base/json.h"
#include "models/models.h"

namespace {

TEST(Json, ReaderMatchesKeysWithoutCaseAndKeepsGoingAfterTypeError) {
  models::ApiUserTemplate t;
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
  EXPECT_FALSE(models::FromText(R"({"id":18446744073709551615})", r));
  ASSERT_TRUE(models::FromText(R"({"id":-3,"action":null})", r));
  EXPECT_EQ(r.id, -3);
}

TEST(Json, ParseErrors) {
  models::RequestLogin l;
  auto empty = models::FromText("", l);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message, "unexpected end of JSON input");
  EXPECT_FALSE(models::FromText("{", l));
  EXPECT_FALSE(models::FromText("[1,2]", l));
}

TEST(Json, DumpReplacesInvalidUtf8) {
  base::json::Ordered o = base::json::Ordered::object();
  o["k"] = std::string("a\xff");
  EXPECT_EQ(base::json::Dump(o), "{\"k\":\"a\xEF\xBF\xBD\"}");
}

TEST(Json, ListNullVersusEmpty) {
  std::vector<models::ApiUserCrons> list;
  bool present = true;
  ASSERT_TRUE(models::ListFromText("null", list, &present));
  EXPECT_FALSE(present);
  ASSERT_FALSE(models::ListFromText(R"([{"hours":8,"minute":30,"type":"x"}])", list, &present));
  EXPECT_TRUE(present);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].hours, 8);
  EXPECT_EQ(list[0].type, 0);
}

}  // namespace
