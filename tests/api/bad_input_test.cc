// Every endpoint that reads input, fed input it cannot use: always status
// 200 with "success" -1 and a message, never a crash, never a change to
// stored data.
#include <gtest/gtest.h>

#include "api_server.h"

namespace api_test {
namespace {

// The path is complete for the body tests; for the odd-id test it is a prefix ending in a slash,
// and the id is appended to it.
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

// Has one text part and no file part. The boundary XyZ must match the Content-Type the callers
// send. The leading --XyZ also ends a preceding part, which lets the large form below append this
// text after its own part.
std::string MultipartWithoutFile() {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"destination\"\r\n\r\n/tmp/x\r\n--XyZ--\r\n";
}

TEST(BadInput, EveryBodyEndpointRefusesUnusableBodies) {
  Client c = NewClient();
  const std::string repo = MakeDir(ApiServer::Get().dir() + "/bad/" + std::to_string(c.id()));
  AddRepo(c, "bad", repo);
  // Taken after NewCaller and AddRepo because both write rows; taken earlier, the comparison at
  // the end would fail on the test's own setup.
  const std::string before = StoreSnapshot();

  // Just over the JSON limit (refused unread; the client's socket buffers
  // take it whole, so the answer is read).
  const std::string huge = R"({"name":")" + std::string(server::kMaxJsonBody, 'x') + R"("})";
  struct Body {
    const char* what;
    std::string text;
    std::string content_type;
  };
  // The same list goes to JSON and multipart endpoints, so each kind also meets the other's
  // content type. The wrong-types object gathers many field names so that one text serves every
  // route. The huge body is kMaxJsonBody plus 11 bytes of framing. In the last one, 0xff and 0xfe
  // never occur in UTF-8 and 0xc3 lacks its continuation byte.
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
      // success() gives 99 when the answer is not JSON or has no such field, so -1 can only come
      // from a real JSON refusal.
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
    // The text stops at "half" with no closing boundary, so the file part is never finished
    // although its name and filename are present.
    a = c.Send(e.method, e.path, cut, {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
    EXPECT_EQ(a.success(), -1) << e.path << " " << a.body;
  }

  EXPECT_EQ(StoreSnapshot(), before);
  EXPECT_EQ(c.Get("/api/system/info").result()["lastDate"], "");
  EXPECT_EQ(c.Get("/api/user/info").success(), 0);  // still serving
}

// The routes added beside the documented ones read their bodies with the
// same bounded reader: a body that would nest deeply or build a large value
// is refused by its text, and none raises the service's peak memory.
TEST(BadInput, AddedRoutesReadBodiesWithTheBoundedReader) {
  Client c = NewClient();
  const Endpoint endpoints[] = {{"POST", "/api/x/channels"},
                                {"POST", "/api/x/push/test"},
                                {"POST", "/api/x/repo/path"},
                                {"POST", "/api/x/push/options"}};
  // Staying 1024 bytes below the limit makes the parser refuse these bodies, not the size check.
  // The loops overshoot by a few bytes at most, which the margin absorbs.
  const size_t size = server::kMaxJsonBody - 1024;
  std::string empties = "[";
  while (empties.size() < size) empties += "[],";
  // The last element has no trailing comma and the outer array is closed, so this is valid JSON,
  // refused for what it would need and not for its syntax.
  empties += "[]]";
  struct Body {
    const char* what;
    std::string text;
    const char* message;  // the start of the refusal
  } bodies[] = {
      {"deep arrays", std::string(size, '['), "invalid JSON: nested deeper than 64 levels"},
      {"deep objects", [&] {
         // Each round adds 5 bytes and one level, so the 65th opening brace, the first beyond 64
         // levels, is already byte 321.
         std::string t;
         while (t.size() < size) t += R"({"a":)";
         return t;
       }(),
       "invalid JSON: nested deeper than 64 levels"},
      {"many empty arrays", empties, "invalid JSON: needs more than"},
  };
  // The server runs inside this process, so the process's own figures include it. The bodies are
  // built before the reading, which keeps their size out of the growth measured.
  const bool reset = testing_util::ResetPeakMemory(0);
  const long before = testing_util::MemoryKiB(0, "VmRSS:");
  for (const Endpoint& e : endpoints) {
    for (const Body& b : bodies) {
      Answer a = c.Send(e.method, e.path, b.text, {{"Content-Type", "application/json"}});
      EXPECT_EQ(a.success(), -1) << e.path << " " << b.what;
      // rfind with position 0 matches only at the start, making this a prefix test.
      EXPECT_EQ(a.message().rfind(b.message, 0), 0u) << e.path << " " << b.what << ": " << a.message();
    }
  }
  const long peak = testing_util::MemoryKiB(0, "VmHWM:");
  // Without a successful reset the peak could stem from earlier tests, so the bound of 32 MiB is
  // checked only when the reset and both readings worked.
  if (reset && before > 0 && peak > 0) {
    EXPECT_LT(peak - before, 32 * 1024) << "KiB over the resident size before";
  }

  // An object of many keys is read in one pass (an ordered map took seconds).
  std::string wide = "{";
  for (int i = 0; wide.size() < size - 32; ++i) wide += "\"k" + std::to_string(i) + "\":0,";
  // Follows the comma left by the loop and closes the object; the 32 bytes held back above make
  // room for it.
  wide += "\"path\":\"\"}";
  for (const Endpoint& e : endpoints) {
    auto start = std::chrono::steady_clock::now();
    Answer a = c.Send(e.method, e.path, wide, {{"Content-Type", "application/json"}});
    EXPECT_EQ(a.status, 200) << e.path;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << e.path;
  }
  EXPECT_EQ(c.Get("/api/user/info").success(), 0);
}

TEST(BadInput, OddPathIdsAreRefused) {
  Client c = NewClient();
  const std::string before = StoreSnapshot();
  // Besides stray letters and signs, the list has escaped blanks around a digit (%207 is a space
  // and 7), a full-width digit, and numbers outside int64_t: the last negative one is one below
  // the minimum. Send turns off URL encoding, so the escapes go out as written.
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
  // A DELETE that read "7x" as 7 and removed that row would show up here, even if its answer
  // claimed a refusal.
  EXPECT_EQ(StoreSnapshot(), before);
}

}  // namespace
}  // namespace api_test
