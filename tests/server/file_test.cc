// SendFile: content types, conditional requests, byte ranges, errors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <httplib.h>

#include "server/http.h"
#include "server/server.h"
#include "testing/testing.h"

namespace server {
namespace {

using testing_util::TempDir;
using testing_util::WriteAll;

// Runs a real server on a free loopback port, with SendFile serving names from a temporary
// directory, so the tests see the headers and bodies an HTTP client gets.
class SendFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server receives a pointer to routes_, so the table is filled before the server is built.
    // HEAD has a route of its own beside GET.
    routes_ = {
        {"GET", "/file", false, [this](Request& r) { SendFile(r, dir_.path() + "/" + r.query("name")); }, "file"},
        {"HEAD", "/file", false, [this](Request& r) { SendFile(r, dir_.path() + "/" + r.query("name")); }, "file"},
    };
    server_ = std::make_unique<Server>(ServerOptions{&routes_});
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, "127.0.0.1:0"));
    ASSERT_TRUE(server_->Start());
    WriteAll(dir_.File("a.txt"), "0123456789abcdefghij");
    // A fixed modification time lets the tests compare Last-Modified, If-Modified-Since and
    // If-Range with literal dates.
    struct utimbuf times = {kMtime, kMtime};
    utime(dir_.File("a.txt").c_str(), &times);
  }
  // The name is joined to the query as it stands, so keep test names free of characters special in
  // a URL. The result is false when no response arrived, hence the ASSERT_TRUE before each
  // dereference.
  httplib::Result Get(const std::string& name, httplib::Headers headers = {}) {
    httplib::Client c("127.0.0.1", server_->port());
    return c.Get("/file?name=" + name, headers);
  }

  static constexpr time_t kMtime = 1700000000;  // Tue, 14 Nov 2023 22:13:20 GMT
  // Members are destroyed in reverse order: server_ goes first, while the routes it points to and
  // the directory its handlers read still exist.
  TempDir dir_;
  std::vector<Route> routes_;
  std::unique_ptr<Server> server_;
};

TEST_F(SendFileTest, WholeFile) {
  auto res = Get("a.txt");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "0123456789abcdefghij");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(res->get_header_value("Content-Length"), "20");
  EXPECT_EQ(res->get_header_value("Last-Modified"), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");

  httplib::Client c("127.0.0.1", server_->port());
  auto head = c.Head("/file?name=a.txt");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->body, "");
  // HEAD announces the length GET would send, 20, although its own body is empty.
  EXPECT_EQ(head->get_header_value("Content-Length"), "20");
}

// A known extension decides the type whatever its case, as d.JSON shows. Names without one are
// judged by their content, and an empty file counts as plain text.
TEST_F(SendFileTest, ContentTypes) {
  WriteAll(dir_.File("run.js"), "console.log(1)");
  WriteAll(dir_.File("noext"), "plain words\n");
  // The explicit length is needed because the data starts with a NUL, which would end a plain C
  // string at once.
  WriteAll(dir_.File("blob"), std::string("\x00\x01\x02\x03", 4));
  WriteAll(dir_.File("pic"), std::string("\x89PNG\r\n\x1a\n....", 12));
  WriteAll(dir_.File("d.JSON"), "{}");
  WriteAll(dir_.File("empty"), "");
  for (const char* active : {"x.html", "x.HTM", "x.svg", "x.xml"}) WriteAll(dir_.File(active), "<script>1</script>");
  struct Case {
    const char* name;
    const char* type;
  };
  // A user's file never runs on the service's origin: types that a browser
  // would run script from are sent as plain text.
  const Case cases[] = {
      {"run.js", "text/plain; charset=utf-8"},
      {"x.html", "text/plain; charset=utf-8"},
      {"x.HTM", "text/plain; charset=utf-8"},
      {"x.svg", "text/plain; charset=utf-8"},
      {"x.xml", "text/plain; charset=utf-8"},
      {"noext", "text/plain; charset=utf-8"},
      {"blob", "application/octet-stream"},
      {"pic", "image/png"},
      {"d.JSON", "application/json"},
      {"empty", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    auto res = Get(c.name);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, 200) << c.name;
    EXPECT_EQ(res->get_header_value("Content-Type"), c.type) << c.name;
    EXPECT_EQ(res->get_header_value("X-Content-Type-Options"), "nosniff") << c.name;
    EXPECT_EQ(res->get_header_value("Content-Security-Policy"), "sandbox; frame-ancestors 'none'") << c.name;
    // Reading the value alone would not reveal a header that was added twice.
    EXPECT_EQ(res->get_header_value_count("Content-Security-Policy"), 1u) << c.name;
  }
  // Refusals carry the same headers.
  auto missing = Get("missing.html");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->get_header_value("Content-Security-Policy"), "sandbox; frame-ancestors 'none'");
}

// The match ignores case and parameters such as charset, and covers XML-based types like
// application/rss+xml.
TEST(ActiveContent, TypesThatRunScript) {
  for (const char* type : {"text/html; charset=utf-8", "TEXT/HTML", "application/xhtml+xml", "image/svg+xml",
                           "text/xml; charset=utf-8", "application/xml", "application/rss+xml",
                           "text/javascript; charset=utf-8", "application/javascript", "text/ecmascript"}) {
    EXPECT_TRUE(IsActiveContentType(type)) << type;
  }
  for (const char* type : {"text/plain; charset=utf-8", "application/json", "image/png", "application/pdf",
                           "application/octet-stream", "text/css; charset=utf-8", "text/markdown; charset=utf-8"}) {
    EXPECT_FALSE(IsActiveContentType(type)) << type;
  }
}

TEST_F(SendFileTest, Sniffing) {
  EXPECT_EQ(SniffContentType("héllo"), "text/plain; charset=utf-8");
  EXPECT_EQ(SniffContentType("h\xc3"), "text/plain; charset=utf-8");  // cut at the end of the head
  // \xc3 opens a two-byte UTF-8 sequence and x cannot continue it, so this is invalid text and not
  // merely a cut character.
  EXPECT_EQ(SniffContentType("h\xc3x"), "application/octet-stream");
  EXPECT_EQ(SniffContentType(std::string("a\0b", 3)), "application/octet-stream");
  EXPECT_EQ(ContentTypeByExtension("/x/1.txt"), "text/plain; charset=utf-8");
  // The dot belongs to a directory, so the file has no extension and the result is empty.
  EXPECT_EQ(ContentTypeByExtension("/x.d/file"), "");
}

// The file counts as unmodified when the given date is equal to or later than its time, to the
// second: 22:13:20 gives 304, 22:13:19 gives 200. The older dashed date form is understood too,
// and an unreadable date is ignored.
TEST_F(SendFileTest, IfModifiedSince) {
  struct Case {
    const char* since;
    int status;
  };
  const Case cases[] = {
      {"Tue, 14 Nov 2023 22:13:20 GMT", 304},
      {"Wed, 15 Nov 2023 00:00:00 GMT", 304},
      {"Tue, 14 Nov 2023 22:13:19 GMT", 200},
      {"Tuesday, 14-Nov-23 22:13:20 GMT", 304},
      {"not a date", 200},
  };
  for (const Case& c : cases) {
    auto res = Get("a.txt", {{"If-Modified-Since", c.since}});
    ASSERT_TRUE(res) << c.since;
    EXPECT_EQ(res->status, c.status) << c.since;
    if (c.status == 304) {
      EXPECT_EQ(res->body, "") << c.since;
    }
  }
}

TEST_F(SendFileTest, Ranges) {
  struct Case {
    const char* range;
    int status;
    // A null body skips the body comparison, as for the 416 answers. An empty content_range
    // expects no such header, because the client returns an empty string for a missing one.
    const char* body;
    const char* content_range;
  };
  // The file has 20 bytes, so its last position is 19. An end past that is cut back (18-100
  // becomes 18-19), and a suffix longer than the file yields all of it, still as 206. A start at
  // 20 or a suffix of zero selects nothing and gives 416. Two ranges in one header are answered
  // with the whole file.
  const Case cases[] = {
      {"bytes=0-4", 206, "01234", "bytes 0-4/20"},
      {"bytes=15-", 206, "fghij", "bytes 15-19/20"},
      {"bytes=-3", 206, "hij", "bytes 17-19/20"},
      {"bytes=-30", 206, "0123456789abcdefghij", "bytes 0-19/20"},
      {"bytes=18-100", 206, "ij", "bytes 18-19/20"},
      {"bytes=19-19", 206, "j", "bytes 19-19/20"},
      {"bytes=20-", 416, nullptr, "bytes */20"},
      {"bytes=-0", 416, nullptr, "bytes */20"},
      {"bytes=0-1,4-5", 200, "0123456789abcdefghij", ""},
  };
  for (const Case& c : cases) {
    auto res = Get("a.txt", {{"Range", c.range}});
    ASSERT_TRUE(res) << c.range;
    EXPECT_EQ(res->status, c.status) << c.range;
    if (c.body) {
      EXPECT_EQ(res->body, c.body) << c.range;
    }
    EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range) << c.range;
  }
  // If-Range with another date: the whole file.
  auto res = Get("a.txt", {{"Range", "bytes=0-4"}, {"If-Range", "Mon, 01 Jan 2001 00:00:00 GMT"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body.size(), 20u);
  // This date equals the file's modification time, so the range is honoured.
  res = Get("a.txt", {{"Range", "bytes=0-4"}, {"If-Range", "Tue, 14 Nov 2023 22:13:20 GMT"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
}

TEST_F(SendFileTest, LargeFileStreamsAndSlices) {
  std::string data;
  data.reserve(3 << 20);
  // Consecutive numbers make the content differ from place to place, so a slice taken at a wrong
  // offset does not match.
  for (int i = 0; data.size() < (3u << 20); ++i) data += std::to_string(i) + ",";
  WriteAll(dir_.File("big.log"), data);
  auto res = Get("big.log");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of data.
  EXPECT_TRUE(res->body == data);
  res = Get("big.log", {{"Range", "bytes=1000000-2000000"}});
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 206);
  // Both ends of a range are inclusive, hence 2000000 - 1000000 + 1 = 1000001 bytes.
  EXPECT_TRUE(res->body == data.substr(1000000, 1000001));
}

TEST_F(SendFileTest, Errors) {
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0755), 0);
  // A link that points to itself makes opening fail with ELOOP, which is neither a missing file
  // nor a refused one, so it serves as the case for status 500.
  ASSERT_EQ(symlink("loop", dir_.File("loop").c_str()), 0);
  struct Case {
    const char* name;
    int status;
    const char* body;
  };
  const Case cases[] = {
      {"missing.txt", 404, "404 page not found"},
      {"a.txt/below", 404, "404 page not found"},
      {"folder", 404, "404 page not found"},
      {"loop", 500, "500 Internal Server Error"},
  };
  for (const Case& c : cases) {
    auto res = Get(c.name);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(res->body, c.body) << c.name;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; charset=utf-8") << c.name;
  }
}

// A file this thread cannot open. Tests run as root, who may open anything,
// so the file-system uid of this thread alone is switched to nobody while
// SendFile runs; the answer is built without a server.
TEST_F(SendFileTest, UnreadableIsForbidden) {
  std::string path = dir_.File("secret.txt");
  WriteAll(path, "x");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // Others may search the directory, so the refusal comes from the mode of the file itself.
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  bool root = geteuid() == 0;
  if (!root) {
    // Without root the test owns the file and mode 0600 would still let it read, so all permission
    // bits are removed.
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
  }
  // A running server would call SendFile on a thread of its own, where the uid switched here has
  // no effect.
  Request r("GET", "/file");
  const Answer& res = r.answer();
  if (root) setfsuid(65534);
  SendFile(r, path);
  // Switched back before the checks, so that the cleanup of the directory runs as root again.
  if (root) setfsuid(0);
  EXPECT_EQ(res.status, 403);
  EXPECT_EQ(res.body, "403 Forbidden");
}

}  // namespace
}  // namespace server
