// The bytes of the API envelope.
#include <gtest/gtest.h>

#include "server/http.h"

namespace server {
namespace {

using base::json::Ordered;

// Compares exact bytes. In each case success is written, while scope 0, an empty message and a
// null result pointer leave their keys out.
TEST(Envelope, Bytes) {
  Ordered list = Ordered::array({1, 2});
  Ordered object = Ordered::object();
  // "z" goes in before "a", so output with sorted keys would fail the comparison.
  object["z"] = 1;
  object["a"] = "x";
  // A default-constructed value is JSON null. Passed by address it yields "result":null, unlike a
  // nullptr, which drops the key.
  Ordered null_value;
  Ordered html = "<b>&</b>";
  struct Case {
    const char* name;
    int success, scope;
    std::string message;
    const Ordered* result;
    std::string want;
  };
  const Case cases[] = {
      {"ok", 0, 0, "", nullptr, R"({"success":0})"},
      {"result keeps key order", 0, 0, "", &object, R"({"success":0,"result":{"z":1,"a":"x"}})"},
      {"list", 0, 0, "", &list, R"({"success":0,"result":[1,2]})"},
      {"null result is written", 0, 0, "", &null_value, R"({"success":0,"result":null})"},
      {"error", -1, 0, "path is empty", nullptr, R"({"success":-1,"message":"path is empty"})"},
      {"login refusal", -1, -3001, "请先登录", nullptr, R"({"success":-1,"scope":-3001,"message":"请先登录"})"},
      {"html escaped in message", -1, 0, "a<b>&c", nullptr, R"({"success":-1,"message":"a\u003cb\u003e\u0026c"})"},
      {"html escaped in result", 0, 0, "", &html, R"({"success":0,"result":"\u003cb\u003e\u0026\u003c/b\u003e"})"},
      {"quotes and control", -1, 0, "\"q\"\n", nullptr, R"({"success":-1,"message":"\"q\"\n"})"},
      {"invalid utf-8 replaced", -1, 0, "a\xff", nullptr, "{\"success\":-1,\"message\":\"a\xef\xbf\xbd\"}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Envelope(c.success, c.scope, c.message, c.result), c.want) << c.name;
  }
}

TEST(Envelope, RepliesSetStatusAndType) {
  Request r("GET", "/");
  // The reference is taken once and shows each later reply made on r.
  const Answer& res = r.answer();
  ReplyError(r, base::Error{"x<y"});
  // An error still answers with HTTP status 200; the failure is told only by success in the body.
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, R"({"success":-1,"message":"x\u003cy"})");
  EXPECT_EQ(res.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.header_count("Content-Type"), 1u);
  // A second reply on the same request replaces the body and the Content-Type instead of adding to
  // them.
  Reply(r, base::Status{});
  EXPECT_EQ(res.body, R"({"success":0})");
  EXPECT_EQ(res.header_count("Content-Type"), 1u);
  Reply(r, base::Error{""});
  EXPECT_EQ(res.body, R"({"success":-1})");
}

}  // namespace
}  // namespace server
