// Every endpoint that reads input, fed input it cannot use: always status
// 200 with "success" -1 and a message, never a crash, never a change to
// stored data.
#include <gtest/gtest.h>

#include "api_server.h"

namespace api_test {
namespace {

struct Endpoint {
  const char* method;
  const char* path;
};

const Endpoint kJsonEndpoints[] = {
    {"POST", "/api/user/template"}, {"PUT", "/api/user/template"}, {"POST", "/api/user/custom"},
    {"PUT", "/api/user/custom"},    {"POST", "/api/user/crons"},   {"POST", "/api/user/push"},
    {"POST", "/api/user/repos"},    {"POST", "/api/user/repo/1"},  {"PUT", "/api/user/repo/1"},
    {"POST", "/api/run"},           {"POST", "/api/push"},         {"POST", "/api/file/open"},
    {"POST", "/api/file/list"},
};
const Endpoint kMultipartEndpoints[] = {{"POST", "/api/user/scripts"}, {"POST", "/api/file/upload"}};

std::string MultipartWithoutFile() {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n/tmp/x\r\n--XyZ--\r\n";
}

TEST(BadInput, EveryBodyEndpointRefusesUnusableBodies) {
  Client c = NewClient();
  const std::string repo = MakeDir(ApiServer::Get().dir() + "/bad/" + std::to_string(c.id()));
  AddRepo(c, "bad", repo);
  const std::string before = StoreSnapshot();

  // Just over the JSON limit (refused unread; the client's socket buffers
  // take it whole, so the answer is read).
  const std::string huge = R"({"name":")" + std::string(server::kMaxJsonBody, 'x') + R"("})";
  struct Body {
    const char* what;
    std::string text;
    std::string content_type;
  };
  const Body bodies[] = {
      {"empty", "", "application/json"},
      {"truncated", "{", "application/json"},
      {"not json", "hello", "application/json"},
      {"a string", "\"text\"", "application/json"},
      {"a number", "123", "application/json"},
      {"array of numbers", "[1]", "application/json"},
      {"wrong types",
       R"({"id":"x","type":1,"useName":1,"name":1,"url":1,"action":1,"path":1,"content":1,"ftqq":1,)"
       R"("filename":1,"value":"x","header":"x","hours":"x"})",
       "application/json"},
      {"huge", huge, "application/json"},
      {"multipart", MultipartWithoutFile(), "multipart/form-data; boundary=XyZ"},
      {"invalid utf-8", "{\"name\":\"\xff\xfe\",\"id\":\"\xc3\"}", "application/json"},
  };

  for (const Endpoint& e : kJsonEndpoints) {
    for (const Body& b : bodies) {
      Answer a = c.Send(e.method, e.path, b.text, {{"Content-Type", b.content_type}});
      EXPECT_EQ(a.status, 200) << e.method << " " << e.path << " " << b.what;
      EXPECT_EQ(a.success(), -1) << e.method << " " << e.path << " " << b.what << ": " << a.body.substr(0, 200);
      EXPECT_FALSE(a.message().empty()) << e.method << " " << e.path << " " << b.what;
    }
  }
  for (const Endpoint& e : kMultipartEndpoints) {
    for (const Body& b : bodies) {
      Answer a = c.Send(e.method, e.path, b.text, {{"Content-Type", b.content_type}});
      EXPECT_EQ(a.status, 200) << e.path << " " << b.what;
      EXPECT_EQ(a.success(), -1) << e.path << " " << b.what << ": " << a.body.substr(0, 200);
      EXPECT_FALSE(a.message().empty()) << e.path << " " << b.what;
    }
    // A large form without a file part.
    std::string big = "--XyZ\r\nContent-Disposition: form-data; name=\"other\"\r\n\r\n" +
                      std::string(9 * 1024 * 1024, 'y') + "\r\n" + MultipartWithoutFile();
    Answer a = c.Send(e.method, e.path, big, {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
    EXPECT_EQ(a.success(), -1) << e.path;
    // A form that ends in the middle of the file part.
    std::string cut = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.js\"\r\n\r\nhalf";
    a = c.Send(e.method, e.path, cut, {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
    EXPECT_EQ(a.success(), -1) << e.path << " " << a.body;
  }

  EXPECT_EQ(StoreSnapshot(), before);
  EXPECT_EQ(c.Get("/api/system/info").result()["lastDate"], "");
  EXPECT_EQ(c.Get("/api/user/info").success(), 0);  // still serving
}

TEST(BadInput, OddPathIdsAreRefused) {
  Client c = NewClient();
  const std::string before = StoreSnapshot();
  const char* ids[] = {"abc", "7x",   "x7", "-",    "+",   "1e3", "0x10", "1.5", "%EF%BC%99", "%00",
                       "%20", "%207", "7%20", "99999999999999999999", "-9223372036854775809", "--1", "+-1"};
  const Endpoint endpoints[] = {{"DELETE", "/api/user/template/"},
                                {"DELETE", "/api/user/custom/"},
                                {"GET", "/api/user/repo/"},
                                {"DELETE", "/api/user/repo/"}};
  for (const Endpoint& e : endpoints) {
    for (const char* id : ids) {
      Answer a = c.Send(e.method, std::string(e.path) + id, "", {});
      EXPECT_EQ(a.status, 200) << e.method << " " << e.path << id;
      EXPECT_EQ(a.success(), -1) << e.method << " " << e.path << id << ": " << a.body;
      EXPECT_FALSE(a.message().empty()) << e.method << " " << e.path << id;
    }
  }
  EXPECT_EQ(StoreSnapshot(), before);
}

}  // namespace
}  // namespace api_test
