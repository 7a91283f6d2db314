/*
 * Tests how a driver is chosen by its type and what the runs have in common: the start line, the
 * log, the request headers and the handling of an unreachable site. Most tests set up answers on
 * the fixture's fake server, point a site's address at it with Serve, call RunDriver and then
 * compare the log and the recorded requests. RawSite replaces that server where the raw bytes of a
 * request matter.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "base/text.h"

#include "drivers/forum_fixture.h"
#include "drivers/sites.h"

namespace drivers_test {
namespace {

// The types the service has always offered keep their keys, start-line
// names and order; sites added later may follow anywhere.
TEST(CatalogueTest, EveryOriginalTypeWithItsStartLineName) {
  // Key and name are compared as pairs and in this order, so a renamed, moved or missing entry
  // fails.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"v2ex", "v2ex"},
      {"smzdm", "什么值得买(网页版)"},
      {"tieba", "百度贴吧Wrap版"},
      {"tieba_web", "百度贴吧网页版"},
      {"tieba_webauto", "百度贴吧网页版一键签到"},
      {"acfun", "acfun"},
      {"bilibili", "哔哩哔哩直播区"},
      {"music163", "网易云音乐"},
      {"hao4k", "好4K"},
      {"hao4ksj", "4K世界"},
      {"mydigit", "数码之家"},
      {"pojie52", "吾爱破解论坛"},
      {"hostloc", "hostloc"},
      {"chiphell", "Chiphell"},
  };
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& e : drivers::Catalogue()) {
    // Keeps only the wanted entries but leaves them in the catalogue's order. Additional sites
    // drop out, while a wanted key listed twice would appear twice and fail.
    for (const auto& w : want) {
      if (w.first == e.key) got.emplace_back(e.key, e.display_name);
    }
  }
  EXPECT_EQ(got, want);
}

using FactoryTest = ForumTest;

// Types are matched exactly: a capital, a blank at either end or "-" in place of "_" makes them
// unknown.
TEST_F(FactoryTest, UnknownTypesWriteNothingAndSendNothing) {
  // Answers every path, so a request sent by mistake would succeed and show up among the recorded
  // ones.
  server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/html"); });
  Serve(drivers::SiteOf("chiphell")->address);
  for (const char* type : {"Tieba", "HOSTLOC", "chiphell ", " chiphell", "", "tieba-web", "unknown"}) {
    // An unknown type is no failure: the verdict is kOk with an empty line.
    EXPECT_EQ(RunDriver(type), Told(kOk, "")) << type;
  }
  EXPECT_EQ(testing_util::ReadAll(dir_.File("log.txt")), "");
  EXPECT_TRUE(site_.requests().empty());
}

TEST_F(FactoryTest, StartLineThenEmptyLineWithEmptyLabel) {
  server().Get("/member.php", [](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("/login.html");
  });
  server().Get("/login.html", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html>login</html>", "text/html");
  });
  Serve(drivers::SiteOf("hostloc")->address);
  RunDriver("hostloc", "auth=1", "");
  const std::string raw = testing_util::ReadAll(dir_.File("log.txt"));
  // Two entries, each with a local date-time prefix; the first one ends in
  // an empty line.
  ASSERT_GT(raw.size(), 20u);
  // The prefix takes 20 characters: ten for the date, a blank, eight for the time and another
  // blank. The size check before this also keeps the substr calls from position 20 within the
  // text.
  EXPECT_TRUE(base::RegexFindString(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} $)", raw.substr(0, 20)) != "") << raw;
  EXPECT_EQ(raw.substr(20, std::string("[hostloc],开始签到:\n\n").size()), "[hostloc],开始签到:\n\n");
  // Log() leaves the prefixes out, so the text can be compared without knowing the time.
  EXPECT_EQ(Log(), "[hostloc],开始签到:\n\n个人页面被重定向,您可能未登录\n");
}

TEST_F(FactoryTest, SendsUserAgentAndTheCookieExactly) {
  server().Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content("home", "text/html"); });
  Serve(drivers::SiteOf("chiphell")->address);
  RunDriver("chiphell", "a=1; b=two words");
  auto requests = site_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].Headers("User-Agent"), std::vector<std::string>{drivers::kUserAgent});
  // One header with the text as given; the blank inside "two words" must be neither encoded nor
  // cut.
  EXPECT_EQ(requests[0].Headers("Cookie"), std::vector<std::string>{"a=1; b=two words"});
  EXPECT_EQ(Log(), Expect("Chiphell", "已发送签到请求\n"));
}

// The fake site's HTTP server drops header lines with an empty value, so
// this one reads the raw request of a single connection.
class RawSite {
 public:
  // Listening starts before the thread does, so a client may connect as soon as the constructor is
  // done; the connection waits until accept takes it.
  RawSite() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in addr is still 0, which lets the system pick a free one; getsockname then tells
    // which it was.
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 1);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      // A request can arrive in several pieces, so reading goes on until the empty line that ends
      // the headers, or until the client closes or an error occurs.
      while (head_.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(conn, buf, sizeof buf);
        if (n <= 0) break;
        head_.append(buf, n);
      }
      // Content-Length has to match the four bytes of "home", or the client would wait for more or
      // cut the body.
      const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nConnection: close\r\n\r\nhome";
      ssize_t ignored = write(conn, answer.data(), answer.size());
      (void)ignored;
      close(conn);
    });
  }
  // If no client ever came, the thread still sits in accept. The shutdown wakes it, without which
  // the join would hang.
  ~RawSite() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The request line and headers, once the one connection is served.
  const std::string& head() {
    // Joining first means the thread has finished writing head_ before it is read. It blocks until
    // a request was served, and the joinable test allows further calls.
    if (thread_.joinable()) thread_.join();
    return head_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  // Written by the thread alone and read by others only after the join, so it needs no lock.
  std::string head_;
  std::thread thread_;
};

TEST_F(FactoryTest, EmptyCookieStillSendsAnEmptyCookieHeader) {
  RawSite raw;
  // Set directly rather than through Serve, because the requests must go to RawSite and not to the
  // fake server.
  config::SetBaseUrl(drivers::SiteOf("chiphell")->address, raw.url());
  RunDriver("chiphell", "");
  EXPECT_EQ(Log(), Expect("Chiphell", "已发送签到请求\n"));
  std::vector<std::string> cookie_lines;
  for (const auto& line : base::Split(raw.head(), "\r\n")) {
    // Header names ignore case, so the seven characters of "cookie:" are compared that way.
    if (strncasecmp(line.c_str(), "cookie:", 7) == 0) cookie_lines.push_back(line);
  }
  // Exactly one line must be there: leaving the header out for an empty cookie would give none.
  ASSERT_EQ(cookie_lines.size(), 1u) << raw.head();
  EXPECT_EQ(base::TrimSpace(cookie_lines[0].substr(7)), "");
}

TEST_F(FactoryTest, EachRunHasItsOwnClient) {
  server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    // A client shared between runs would keep this cookie and send it with the second request.
    res.set_header("Set-Cookie", "sess=first; Path=/");
    res.set_content("home", "text/html");
  });
  Serve(drivers::SiteOf("chiphell")->address);
  RunDriver("chiphell", "user=one", "one");
  RunDriver("chiphell", "user=two", "two");
  auto requests = site_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Only the second run's own cookie is sent, with no trace of "sess" or of the first user.
  EXPECT_EQ(requests[1].Headers("Cookie"), std::vector<std::string>{"user=two"});
  EXPECT_EQ(Log(), Expect("Chiphell", "已发送签到请求\n", "one") + Expect("Chiphell", "已发送签到请求\n", "two"));
}

// A forum that cannot be reached: the start line, the error's text, nothing more.
TEST_F(FactoryTest, FailedFirstRequestWritesTheErrorAndEnds) {
  struct Case {
    const char* type;
    const char* name;
    config::Site site;
    // The first address the driver asks for, query included, since it becomes part of the expected
    // error.
    const char* first_path;
  };
  const Case cases[] = {
      {"hao4k", "好4K", drivers::SiteOf("hao4k")->address, "/qiandao/"},
      {"hao4ksj", "4K世界", drivers::SiteOf("hao4ksj")->address, "/qiandao/"},
      {"mydigit", "数码之家", drivers::SiteOf("mydigit")->address, "/home.php?mod=spacecp"},
      {"pojie52", "吾爱破解论坛", drivers::SiteOf("pojie52")->address, "/portal.php"},
      {"hostloc", "hostloc", drivers::SiteOf("hostloc")->address, "/member.php?mod=register"},
      {"chiphell", "Chiphell", drivers::SiteOf("chiphell")->address, "/"},
  };
  const std::string closed = ClosedAddress();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The log would otherwise grow from case to case, and each comparison expects one run alone.
    ASSERT_TRUE(log_->Remove().ok());
    config::SetBaseUrl(c.site, closed);
    const drivers::Verdict verdict = RunDriver(c.type);
    // The expected text comes from a failure at the same address, so the test does not spell out
    // the wording of the network error.
    const std::string error = ErrorOf(closed + c.first_path);
    // Guards the comparison: if the address did answer, there would be no error text to compare
    // with.
    EXPECT_NE(error, "(no error)");
    EXPECT_EQ(Log(), Expect(c.name, error + "\n"));
    EXPECT_EQ(verdict, Told(kNetwork, error));
  }
  // A driver that fails on its first request must end at once, without any of its pauses.
  EXPECT_TRUE(Pauses().empty());
}

}  // namespace
}  // namespace drivers_test
