// The client against fake sites: carry-over, redirects, gzip, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/run_token.h"
#include "config/limits.h"
#include "reqkit/reqkit.h"
#include "testing/env.h"
#include "testing/testing.h"

namespace reqkit {
namespace {

using testing_util::FakeSite;

// Reaches the same server by another host name than site.url(), so a redirect between the two is a
// change of host without a second server.
std::string LocalhostUrl(const FakeSite& site) { return "http://localhost:" + std::to_string(site.port()); }

// The answer's headers are stored in the client and sent with later requests, even Content-Type.
// Its cookies are kept as well and join the configured Cookie header.
TEST(CarryOver, CookiesAndHeadersOfAResponseGoWithLaterRequests) {
  FakeSite site;
  site.server().Get("/first", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Set-Cookie", "s=1; Path=/; HttpOnly");
    res.set_content("<p>first</p>", "text/html");
  });
  site.server().Get("/second", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  site.Start();

  ReqkitConfig config;
  config.header = NewHeader({{"Cookie", "k=v"}});
  Reqkit client(config);
  auto first = client.GET(site.url() + "/first");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->Headers().at("Content-Type"), (std::vector<std::string>{"text/html"}));

  RequestConfig request;
  request.header = NewHeader({{"Content-Type", "application/json"}});
  ASSERT_TRUE(client.GET(site.url() + "/second", &request));
  auto second = site.requests().back();
  // The configured header comes first and the stored cookie after it, in one line. For
  // Content-Type the carried value precedes the one given with the request, and both are sent.
  EXPECT_EQ(second.Header("Cookie"), "k=v; s=1");
  EXPECT_EQ(second.Headers("Content-Type"), (std::vector<std::string>{"text/html", "application/json"}));
  ASSERT_EQ(client.config().cookies.size(), 1u);
  EXPECT_EQ(client.config().cookies[0].name, "s");
}

TEST(CarryOver, EverySetCookieLineIsKeptAndMalformedOnesSkipped) {
  FakeSite site;
  site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    // Four of the seven lines give no cookie: "garbage" has no equals sign, "=nameless" no name,
    // the value of q never closes its quote, and ";;" is empty. The quotes around 2 are taken off.
    for (const char* c : {"a=1", "garbage", "=nameless", "q=\"unterminated", "b=\"2\"; Secure", ";;", "c=3"}) {
      res.headers.emplace("Set-Cookie", c);
    }
    res.set_content("", "text/plain");
  });
  site.Start();
  Reqkit client;
  ASSERT_TRUE(client.GET(site.url() + "/"));
  std::vector<std::string> got;
  for (const Cookie& c : client.config().cookies) got.push_back(c.name + "=" + c.value);
  EXPECT_EQ(got, (std::vector<std::string>{"a=1", "b=2", "c=3"}));
  // The skipped lines are missing from the cookies alone; the carried header still has all seven
  // as received.
  EXPECT_EQ(client.config().header.at("Set-Cookie").size(), 7u);
}

// Serves every kind of redirect the tests need from one site: a countdown chain, one route per
// status, a loop, foreign schemes, a missing Location and a change of host. The /echo target
// answers with the method and body it saw, so a test can read what the client sent after the
// redirect.
class RedirectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // /r/N redirects to /r/N-1; /r/0 answers.
    site_.server().Get(R"(/r/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("<title>end</title>", "text/html");
        return;
      }
      res.status = 302;
      res.set_header("Location", "/r/" + std::to_string(n - 1));
    });
    // Makes a handler for one status and target. Its cookie carries the status as value, so a test
    // can tell that the cookie of a redirect answer, and not just of the final one, was stored.
    auto to = [](int status, std::string where) {
      return [status, where](const httplib::Request&, httplib::Response& res) {
        res.status = status;
        res.set_header("Location", where);
        res.set_header("Set-Cookie", "hop=" + std::to_string(status));
      };
    };
    site_.server().Post("/303", to(303, "/echo"));
    site_.server().Post("/302", to(302, "/echo"));
    site_.server().Post("/307", to(307, "/echo"));
    site_.server().Post("/308", to(308, "/echo"));
    site_.server().Get("/301", to(301, "/echo"));
    site_.server().Get("/loop", to(302, "/loop"));
    site_.server().Get("/ftp", to(302, "ftp://127.0.0.1/file"));
    site_.server().Get("/file", to(302, "file:///etc/passwd"));
    site_.server().Get("/nolocation", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + ":" + req.body, "text/plain");
    };
    site_.server().Get("/echo", echo);
    site_.server().Post("/echo", echo);
    site_.Start();
    other_ = LocalhostUrl(site_);
    // Leads to /echo on the same server under the name localhost. The handler reads other_ when a
    // request arrives.
    site_.server().Get("/cross", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", other_ + "/echo");
    });
  }
  FakeSite site_;
  std::string other_;
};

TEST_F(RedirectTest, NineRedirectsAreFollowedTheTenthFails) {
  Reqkit client;
  // From /r/9 down to /r/0 there are nine redirects and ten requests. StatusCode() is that of the
  // last answer, while redirect_code() keeps the status of the redirect before it.
  auto nine = client.GET(site_.url() + "/r/9");
  ASSERT_TRUE(nine) << nine.error().message;
  EXPECT_EQ(nine->StatusCode(), 200);
  EXPECT_TRUE(nine->IsRedirect());
  EXPECT_EQ(nine->redirect_code(), 302);
  EXPECT_EQ(nine->redirect_count(), 9);
  EXPECT_EQ(nine->Title(), "end");

  auto ten = client.GET(site_.url() + "/r/10");
  ASSERT_FALSE(ten);
  // Starting at /r/10, the answer of /r/1 is the tenth redirect. The message names the target that
  // was not fetched, written as it stood in the Location header.
  EXPECT_EQ(ten.error().message, "Get \"/r/0\": stopped after 10 redirects");

  auto loop = client.GET(site_.url() + "/loop");
  ASSERT_FALSE(loop);
  EXPECT_TRUE(loop.error().message.ends_with("stopped after 10 redirects"));
}

TEST_F(RedirectTest, ClearRedirectDeliversTheRedirectAnswer) {
  ReqkitConfig config;
  config.clear_redirect = true;
  Reqkit client(config);
  auto resp = client.GET(site_.url() + "/r/3");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->StatusCode(), 302);
  EXPECT_TRUE(resp->IsRedirect());
  EXPECT_EQ(resp->redirect_code(), 302);
  // The redirect counts as one although it was not followed; the single request at the site proves
  // that the client stopped there.
  EXPECT_EQ(resp->redirect_count(), 1);
  EXPECT_EQ(resp->Headers().at("Location")[0], "/r/2");
  EXPECT_EQ(site_.requests().size(), 1u);

  // Per request as well.
  Reqkit plain;
  // The setting of one request is enough, even when the client itself follows redirects.
  RequestConfig request;
  request.clear_redirect = true;
  auto once = plain.GET(site_.url() + "/r/1", &request);
  ASSERT_TRUE(once);
  EXPECT_EQ(once->StatusCode(), 302);
}

TEST_F(RedirectTest, MethodAndBodyFollowTheStatus) {
  struct Case {
    std::string path;
    std::string want;  // what /echo saw
    int code;
  };
  // "GET:" means that the POST became a GET with an empty body, which happens for 302 and 303. The
  // answers 307 and 308 repeat the method and send "data" again.
  const Case cases[] = {
      {"/303", "GET:", 303}, {"/302", "GET:", 302}, {"/307", "POST:data", 307}, {"/308", "POST:data", 308},
  };
  for (const Case& c : cases) {
    // A new client for each case keeps the cookie count at one.
    Reqkit client;
    RequestConfig request;
    request.body = "data";
    auto resp = client.POST(site_.url() + c.path, &request);
    ASSERT_TRUE(resp) << c.path << ": " << resp.error().message;
    EXPECT_EQ(resp->Body(), c.want) << c.path;
    EXPECT_EQ(resp->redirect_code(), c.code);
    EXPECT_EQ(resp->redirect_count(), 1);
    EXPECT_TRUE(resp->IsRedirect());
    // The redirect answer's cookie joined the client.
    ASSERT_EQ(client.config().cookies.size(), 1u) << c.path;
    // The value is the status of the redirect answer, so the cookie cannot have come from /echo,
    // which sets none.
    EXPECT_EQ(client.config().cookies[0].value, std::to_string(c.code));
  }
}

TEST_F(RedirectTest, CookieHeaderOnlyGoesToTheSameHost) {
  ReqkitConfig config;
  config.header = NewHeader({{"Cookie", "secret=1"}, {"X-Keep", "yes"}});
  Reqkit client(config);
  auto same = client.GET(site_.url() + "/301");
  ASSERT_TRUE(same);
  // The redirect answer has just set hop=301, but within the same chain the configured Cookie
  // header goes on alone.
  EXPECT_EQ(site_.requests().back().Header("Cookie"), "secret=1");

  site_.ClearRequests();
  // The first client now holds the hop cookie and would send more than "secret=1", so the second
  // half starts with a fresh one and an empty request list.
  Reqkit fresh(config);
  auto cross = fresh.GET(site_.url() + "/cross");
  ASSERT_TRUE(cross) << cross.error().message;
  auto reqs = site_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].Header("Cookie"), "secret=1");
  EXPECT_EQ(reqs[1].Header("Host"), "localhost:" + std::to_string(site_.port()));
  // A header that was not sent reads as "". The cookie is dropped at the change of host, whereas
  // X-Keep shows that ordinary headers travel on.
  EXPECT_EQ(reqs[1].Header("Cookie"), "");
  EXPECT_EQ(reqs[1].Header("X-Keep"), "yes");
}

TEST_F(RedirectTest, OtherSchemesAndMissingLocation) {
  Reqkit client;
  // The scheme of a redirect target is checked like that of a direct call. Without this check a
  // site could make the client read a local file.
  for (const char* path : {"/ftp", "/file"}) {
    auto resp = client.GET(site_.url() + path);
    ASSERT_FALSE(resp) << path;
    EXPECT_NE(resp.error().message.find("unsupported protocol scheme"), std::string::npos) << resp.error().message;
  }
  auto direct = client.GET("file:///etc/passwd");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "Get \"file:///etc/passwd\": unsupported protocol scheme \"file\"");

  auto bare = client.GET(site_.url() + "/nolocation");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->StatusCode(), 302);
  EXPECT_TRUE(bare->IsRedirect());
  // A 302 without Location is handed over as the answer, not as an error. IsRedirect() is true
  // from the status, while the code stays 0 because there was no target to go to.
  EXPECT_EQ(bare->redirect_code(), 0);
}

TEST(Transport, GzipIsAskedForAndDecodedUnlessTheCallerChoseAnEncoding) {
  static const char kGzip[] =
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xc9\x28\xc9\xcd\xb1\xb3\x29\xc9\x2c\xc9\x49\xb5\xab\xca\x2c"
      "\x28\x48\x4d\x51\x28\x48\x4c\x4f\xb5\xd1\x87\x08\xd9\xe8\x83\x15\x00\x00\x99\x90\xfe\xf8\x27\x00\x00\x00";
  // The length is given because the data contains zero bytes, which would end a C string early.
  // The minus one leaves out the zero that the compiler adds to the literal.
  const std::string gz(kGzip, sizeof(kGzip) - 1);
  FakeSite site;
  site.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gz, "text/html");
  });
  site.Start();

  Reqkit client;
  auto resp = client.GET(site.url() + "/");
  ASSERT_TRUE(resp) << resp.error().message;
  // The client asks for gzip by itself and therefore undoes it by itself. Both removed headers
  // describe the compressed bytes and would be wrong for the decoded body.
  EXPECT_EQ(site.requests().back().Header("Accept-Encoding"), "gzip");
  EXPECT_EQ(resp->Title(), "zipped page");
  EXPECT_EQ(resp->Headers().count("Content-Encoding"), 0u);
  EXPECT_EQ(resp->Headers().count("Content-Length"), 0u);

  Reqkit raw;
  RequestConfig request;
  // A caller who names an encoding takes over the decoding: the body is compared with the raw
  // bytes, and Content-Encoding stays so that the caller knows what they are.
  request.header = NewHeader({{"Accept-Encoding", "identity"}});
  auto kept = raw.GET(site.url() + "/", &request);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->Body(), gz);
  EXPECT_EQ(kept->Headers().at("Content-Encoding")[0], "gzip");
}

TEST(Transport, FailuresComeBackAsErrors) {
  int closed_port;
  {
    // The site lives just for this block. Once it is destroyed its port no longer listens, so the
    // number is a port that refuses connections.
    FakeSite gone;
    gone.Start();
    closed_port = gone.port();
  }
  Reqkit client;
  std::string url = "http://127.0.0.1:" + std::to_string(closed_port) + "/x";
  auto refused = client.POST(url);
  ASSERT_FALSE(refused);
  // Errors start with the method, capital letter first, and the quoted address. The next case
  // shows the address in its escaped form, with %20 for the spaces.
  EXPECT_TRUE(refused.error().message.starts_with("Post \"" + url + "\": ")) << refused.error().message;

  auto junk = client.GET("not a url");
  ASSERT_FALSE(junk);
  EXPECT_TRUE(junk.error().message.starts_with("Get \"not%20a%20url\": ")) << junk.error().message;

  FakeSite slow;
  slow.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    res.set_content("late", "text/plain");
  });
  slow.Start();
  ReqkitConfig config;
  // The site waits 1500 ms, far beyond this limit, so a slow test machine does not change the
  // result.
  config.timeout_ms = 200;
  Reqkit impatient(config);
  auto late = impatient.GET(slow.url() + "/");
  ASSERT_FALSE(late);
  EXPECT_NE(late.error().message.find("timed out"), std::string::npos) << late.error().message;
}

TEST(Transport, HostileBodiesDoNotHurt) {
  std::string junk;
  // The arithmetic is unsigned and wraps, so the bytes look random but are the same in every run
  // and a failure can be repeated.
  for (int i = 0; i < 70000; ++i) junk.push_back(static_cast<char>((i * 2654435761u) >> 13));
  // The explicit length is needed for the zero byte in front, at which a plain C string would end.
  junk += std::string("\0<meta charset=gbk>\xff\xfe", 20);
  // These 50 MiB lie between the default limit of 32 MiB and the 64 MiB set further down, so the
  // page can be read only with the limit raised.
  const std::string big(50 << 20, 'a');
  FakeSite site;
  site.server().Get("/junk", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(junk, "application/octet-stream");
  });
  site.server().Get("/big", [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "text/plain"); });
  site.server().Get("/badgzip", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content("this is not gzip", "text/plain");
  });
  site.Start();

  Reqkit client;
  auto j = client.GET(site.url() + "/junk");
  ASSERT_TRUE(j) << j.error().message;
  EXPECT_EQ(j->Body().size() > 0, true);
  EXPECT_EQ(j->Title(), "");
  // Bytes that form no page still give a body. A missing title is an empty string, while a query
  // without a match fails.
  EXPECT_FALSE(j->Query("div span"));

  // The client already exists here, so the limit has to be looked up for the request and not at
  // construction.
  testing_util::ScopedEnv limit("VENNICK_MAX_BODY", "64M");  // past the 32 MiB default
  auto b = client.GET(site.url() + "/big");
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ(b->Body().size(), big.size());
  // Only the first part of a long page is parsed.
  EXPECT_EQ(b->QueryText("body").value().size(), static_cast<size_t>(config::MaxHtmlBytes()));

  // The header promises gzip and the body is not, so the call fails as a whole and hands out no
  // partial body.
  auto g = client.GET(site.url() + "/badgzip");
  ASSERT_FALSE(g);
  EXPECT_TRUE(g.error().message.starts_with("Get \"" + site.url() + "/badgzip\": "));
}

TEST(Response, JsonDecodesWithWrongTypesReported) {
  FakeSite site;
  site.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"Code": 7, "MSG": "ok", "data": [1], "extra": true})", "application/json");
  });
  site.server().Get("/text", [](const httplib::Request&, httplib::Response& res) { res.set_content("nope", "text/plain"); });
  site.Start();
  Reqkit client;
  auto resp = client.GET(site.url() + "/");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->Title(), "");
  // The parser puts plain text into a body element, so an answer that is not HTML can still be
  // queried and comes back unchanged.
  EXPECT_EQ(resp->QueryText("body").value(), R"({"Code": 7, "MSG": "ok", "data": [1], "extra": true})");

  int code = 0;
  std::string msg;
  std::string data;
  // Keys match without regard to case: "Code" fills code and "MSG" fills msg. The array under data
  // is an error, but reading goes on, so msg is set although it is asked for afterwards. The name
  // "Answer" becomes the front of the path in the message, and the unread key "extra" is ignored.
  auto status = resp->JSON(
      [&](base::json::Reader& r) {
        r.Field("code", code);
        r.Field("data", data);
        r.Field("msg", msg);
      },
      "Answer");
  EXPECT_FALSE(status);
  EXPECT_EQ(status.error().message, "json: cannot unmarshal array into field Answer.data of type string");
  EXPECT_EQ(code, 7);
  EXPECT_EQ(msg, "ok");

  auto text = client.GET(site.url() + "/text");
  ASSERT_TRUE(text);
  // Text that is not JSON fails before any field is asked for, so the empty callback does not
  // matter.
  EXPECT_FALSE(text->JSON([](base::json::Reader&) {}));
}

using testing_util::ScopedEnv;

// What gzip makes of n zero bytes: a few kilobytes that inflate to n.
// The gzip of what a shell command prints.
std::string GzipOfCommand(const std::string& source) {
  // The pipe binds to the last command of the source, so a source with its own redirection over
  // several commands has to bring parentheses.
  std::string command = source + " | gzip -c";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  // A pipe that cannot be opened gives an empty string. The callers assert that the size is above
  // zero, so this shows up as a failed setup and not as a strange answer.
  if (!pipe) return out;
  char buf[65536];
  size_t got;
  while ((got = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, got);
  ::pclose(pipe);
  return out;
}

std::string GzipOfZeros(size_t n) { return GzipOfCommand("head -c " + std::to_string(n) + " /dev/zero"); }

// The kibibytes of a line of /proc/self/status ("VmHWM:", "VmRSS:"); -1
// when the line is missing.
long StatusKiB(const std::string& key) {
  std::string status = testing_util::ReadAll("/proc/self/status");
  size_t at = status.find(key);
  if (at == std::string::npos) return -1;
  // The number follows after blanks, which strtol skips, and it stops at the unit. The key has to
  // include the colon.
  return std::strtol(status.c_str() + at + key.size(), nullptr, 10);
}

// Forgets the peak so far: VmHWM starts again from the current RSS (false
// when it cannot, or under AddressSanitizer, whose quarantine keeps freed
// memory resident).
bool ResetPeak() {
  if (testing_util::UnderAddressSanitizer()) return false;
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  bool ok = std::fputs("5", f) >= 0;
  // The text may sit in the stream's buffer until the file is closed, so the result of fclose
  // counts as much as that of fputs.
  return std::fclose(f) == 0 && ok;
}

TEST(BodyLimit, AnswersPastTheLimitFailTheCallAfterDecompression) {
  // 256 MiB of zeros shrink to less than the 1 MiB limit, as the next two checks make sure. A
  // limit that counted the bytes on the wire would therefore let this answer through.
  const std::string bomb = GzipOfZeros(size_t{256} << 20);
  ASSERT_GT(bomb.size(), 0u);
  ASSERT_LT(bomb.size(), size_t{1} << 20);  // the wire carries little
  // Exactly the limit of 1048576 bytes. With one "y" more the answer must fail, and without it the
  // answer must pass.
  const std::string exact(1 << 20, 'x');
  FakeSite site;
  site.server().Get("/bomb", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(bomb, "text/html");
  });
  site.server().Get("/plain", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(exact + "y", "text/plain");
  });
  site.server().Get("/exact", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(exact, "text/plain");
  });
  site.Start();

  ScopedEnv limit("VENNICK_MAX_BODY", "1M");
  Reqkit client;
  // The order matters: reset the peak, note the current memory, make the call, read the peak.
  // Anything large allocated in between would be blamed on the call.
  const bool peak_reset = ResetPeak();
  const long rss_before = StatusKiB("VmRSS:");
  auto bombed = client.GET(site.url() + "/bomb");
  const long peak = StatusKiB("VmHWM:");
  ASSERT_FALSE(bombed);
  EXPECT_EQ(bombed.error().message, "Get \"" + site.url() +
                                        "/bomb\": answer body larger than 1 MiB (VENNICK_MAX_BODY); reading stopped there");
  // Where the peak cannot be reset or read, the memory check is skipped and the error text alone
  // is tested.
  if (peak_reset && rss_before > 0 && peak > 0) {
    // 256 MiB inflated would show; the limit and the fake site's copy of
    // the small bomb are all that may.
    RecordProperty("peak_rss_growth_kib", std::to_string(peak - rss_before));
    // The bound is 24 MiB, far from the 256 MiB that full decompression would need, with room for
    // buffers.
    EXPECT_LT(peak - rss_before, 24L << 10) << "peak RSS grew by " << (peak - rss_before) << " KiB";
  }

  auto plain = client.GET(site.url() + "/plain");
  ASSERT_FALSE(plain);
  EXPECT_NE(plain.error().message.find("larger than 1 MiB"), std::string::npos) << plain.error().message;

  auto fits = client.GET(site.url() + "/exact");
  ASSERT_TRUE(fits) << fits.error().message;
  EXPECT_EQ(fits->Body().size(), exact.size());

  // A caller who chose the encoding gets the bytes as sent, which fit.
  RequestConfig raw;
  // With the encoding chosen by the caller nothing is inflated, so the limit applies to the
  // compressed bytes.
  raw.header = NewHeader({{"Accept-Encoding", "identity"}});
  auto compressed = client.GET(site.url() + "/bomb", &raw);
  ASSERT_TRUE(compressed) << compressed.error().message;
  // Compared inside EXPECT_TRUE so that a mismatch prints the size and not the whole body.
  EXPECT_TRUE(compressed->Body() == bomb) << compressed->Body().size() << " bytes";
}

// Pages built to make a parser work without end: 30 MiB of "<a>" that
// travel as 30 KB of gzip, and 500 KB of nested "<div>". Reading them costs
// their bytes; a query parses a bounded part and fails with the reason.
TEST(ParseBounds, HostilePagesFromASiteStayBounded) {
  // 30 MiB stays below the default body limit of 32 MiB: the page must be read in full here and be
  // refused by the parser, not by the transport.
  const size_t anchors_size = size_t{30} << 20;
  // yes would print forever; head ends it after the wanted number of bytes. The parentheses put
  // the whole chain under one error redirection, which hides complaints about the closed pipe.
  const std::string anchors = GzipOfCommand("(yes '<a>' | tr -d '\\n' | head -c " + std::to_string(anchors_size) + ") 2>/dev/null");
  ASSERT_GT(anchors.size(), 0u);
  ASSERT_LT(anchors.size(), size_t{1} << 20);
  // Each tag has five bytes, so the loop stops after 100,000 open elements, far past the depth of
  // 512 named in the error below.
  std::string nested;
  while (nested.size() < 500'000) nested += "<div>";
  FakeSite site;
  site.server().Get("/anchors", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(anchors, "text/html");
  });
  site.server().Get("/nested", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(nested, "text/html");
  });
  site.Start();
  Reqkit client;

  // Reading the page alone parses nothing: its bytes (and the string's
  // growth while they arrive) are all the memory it takes.
  const bool peak_reset = ResetPeak();
  long rss_before = StatusKiB("VmRSS:");
  auto got = client.GET(site.url() + "/anchors");
  long peak = StatusKiB("VmHWM:");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->Body().size(), anchors_size);
  const long body_kib = static_cast<long>(anchors_size >> 10);
  if (peak_reset && rss_before > 0 && peak > 0) {
    RecordProperty("read_peak_growth_kib", std::to_string(peak - rss_before));
    // The body's 30720 KiB plus 32 MiB make 63488 KiB, room for the string to grow while the page
    // arrives but not for a tree of ten million elements.
    EXPECT_LT(peak - rss_before, body_kib + (32L << 10)) << "peak RSS grew by " << (peak - rss_before) << " KiB";
  }

  // A query parses the first MaxHtmlBytes() and gives up at the tree budget.
  ResetPeak();
  // Measured anew after the reset, so the body that is already in memory belongs to the starting
  // value and the bound covers the parse alone.
  rss_before = StatusKiB("VmRSS:");
  auto queried = got->Query("a");
  peak = StatusKiB("VmHWM:");
  ASSERT_FALSE(queried);
  EXPECT_EQ(queried.error().message,
            "page not parsed: its HTML tree needs more than " + config::FormatSize(config::MaxHtmlTreeBytes()));
  // Query can report why the page was not parsed. Title() and OuterHtml() return plain strings and
  // give an empty one instead, so a caller who needs the reason has to query.
  EXPECT_EQ(got->Title(), "");
  EXPECT_EQ(got->OuterHtml(), "");
  if (peak_reset && rss_before > 0 && peak > 0) {
    RecordProperty("parse_peak_growth_kib", std::to_string(peak - rss_before));
    EXPECT_LT(peak - rss_before, 32L << 10) << "peak RSS grew by " << (peak - rss_before) << " KiB";
  }

  // Deep nesting is refused once it passes the depth bound, long before
  // the parser's scans of its open elements grow quadratic.
  const auto started = std::chrono::steady_clock::now();
  // The clock is already running, so the time includes the download as well as the refused parse.
  auto deep = client.GET(site.url() + "/nested");
  ASSERT_TRUE(deep) << deep.error().message;
  auto div = deep->Query("div");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  ASSERT_FALSE(div);
  EXPECT_EQ(div.error().message, "page not parsed: elements nested deeper than 512");
  RecordProperty("nested_seconds", std::to_string(seconds));
  // A generous bound for slow machines: it is meant to catch quadratic growth, not small
  // differences in speed.
  EXPECT_LT(seconds, 10.0);
}

// A run stopped by its owner stops a parse it is in: the query fails.
TEST(ParseBounds, AStopOfTheRunInterruptsTheParse) {
  std::string page = "<title>t</title>";
  for (int i = 0; i < 5000; ++i) page += "<p>row " + std::to_string(i) + "</p>";
  auto token = std::make_shared<base::RunToken>();
  // Stopping the token before the parse begins makes the test independent of timing and needs no
  // second thread.
  token->Stop();
  {
    // The token applies while this scope lives, which is why the last check stands outside the
    // block.
    base::RunScope scope(token);
    auto stopped = ParseHtml(page).Query("title");
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().message, "stopped by user");
  }
  EXPECT_EQ(ParseHtml(page).Title(), "t");  // outside the run the same page parses
}

// A site that answers every request with the same ten header names (new
// values each time) and sets the cookies "seen" (the request count) and
// "fixed" again.
class RepeatedHeadersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.server().Get("/", [this](const httplib::Request&, httplib::Response& res) {
      // The number is taken once per answer, so the ten headers and the cookie agree. The counter
      // is atomic because the handler runs on a server thread.
      int n = ++count_;
      for (int i = 1; i <= 10; ++i) res.set_header("X-Trace-" + std::to_string(i), std::to_string(n));
      res.headers.emplace("Set-Cookie", "seen=" + std::to_string(n));
      res.headers.emplace("Set-Cookie", "fixed=1");
      res.set_content("ok", "text/plain");
    });
    site_.Start();
  }
  FakeSite site_;
  std::atomic<int> count_{0};
};

TEST_F(RepeatedHeadersTest, ANameSentAgainReplacesWhatWasCarried) {
  ReqkitConfig config;
  config.header = NewHeader({{"Cookie", "k=v"}, {"X-Trace-1", "mine"}});
  // "fixed" starts with 0 and ahead of "own", so the test can see both that the value becomes 1
  // and that its place does not move.
  config.cookies = {{"fixed", "0"}, {"own", "o"}};
  Reqkit client(config);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(client.GET(site_.url() + "/"));
  // The 50th request went out before the 50th answer came, so it carries the values of answer 49.
  // The client's stored headers, checked at the end, are already those of answer 50.
  auto last = site_.requests().back();
  // The client's own value first, then the one carried from the last answer.
  EXPECT_EQ(last.Headers("X-Trace-1"), (std::vector<std::string>{"mine", "49"}));
  EXPECT_EQ(last.Headers("X-Trace-10"), (std::vector<std::string>{"49"}));
  // Cookies set again keep their place and take the new value.
  EXPECT_EQ(last.Header("Cookie"), "k=v; fixed=1; own=o; seen=49");
  ASSERT_EQ(client.config().cookies.size(), 3u);
  // If answers added to what was carried, ten names from 49 answers would make 490 header lines by
  // now.
  EXPECT_LT(last.headers.size(), 30u);
  EXPECT_EQ(client.config().header.at("Set-Cookie"), (std::vector<std::string>{"seen=50", "fixed=1"}));
}

// Sends one chain across two servers: /away at the first site, /back at the second, then /echo at
// the first again. Both differ by port alone, which makes them two origins but one host, so the
// rule for credentials and the rule for cookies give different results.
TEST_F(RedirectTest, CredentialsStayWithTheFirstOrigin) {
  FakeSite elsewhere;
  elsewhere.server().Get("/back", [this](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", site_.url() + "/echo");
  });
  elsewhere.server().Get("/echo", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("elsewhere", "text/plain");
  });
  elsewhere.Start();
  site_.server().Get("/away", [&elsewhere](const httplib::Request&, httplib::Response& res) {
    res.status = 302;
    res.set_header("Location", elsewhere.url() + "/back");
  });

  ReqkitConfig config;
  config.header = NewHeader({{"Authorization", "Bearer t"},
                             {"Proxy-Authorization", "Basic p"},
                             {"X-Api-Key", "k"},
                             {"Cookie", "c=1"}});
  const std::vector<std::string> secrets = {"Authorization", "Proxy-Authorization", "Cookie"};

  // The same origin keeps everything.
  Reqkit same(config);
  // /301 leads to /echo on the same site, so the last request is the one after the redirect.
  ASSERT_TRUE(same.GET(site_.url() + "/301"));
  for (const auto& name : secrets) EXPECT_NE(site_.requests().back().Header(name), "") << name;

  // Another origin (here another port of the same host) gets none of them,
  // nor does the first origin again later in that chain; other headers go on.
  site_.ClearRequests();
  // The list was emptied and the client is new, so request 0 is /away and request 1 is the return
  // to /echo.
  Reqkit away(config);
  auto resp = away.GET(site_.url() + "/away");
  ASSERT_TRUE(resp) << resp.error().message;
  auto there = elsewhere.requests();
  ASSERT_EQ(there.size(), 1u);
  // Cookie is not in this list because the second port is on the same host, and a host change is
  // what drops the cookie.
  for (const auto& name : {"Authorization", "Proxy-Authorization"}) {
    EXPECT_EQ(there[0].Header(name), "") << name;
  }
  EXPECT_EQ(there[0].Header("X-Api-Key"), "k");
  auto back = site_.requests();
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].Header("Authorization"), "Bearer t");
  EXPECT_EQ(back[1].path, "/echo");
  // Coming back does not restore the credentials: the second site chose this target, and it must
  // not be able to direct them.
  EXPECT_EQ(back[1].Header("Authorization"), "");
  EXPECT_EQ(back[1].Header("Proxy-Authorization"), "");
  EXPECT_EQ(back[1].Header("Cookie"), "c=1");  // the cookie rule looks at the host only
  EXPECT_EQ(back[1].Header("X-Api-Key"), "k");

  // A host change drops them along with the cookie.
  site_.ClearRequests();
  // With localhost as target the host differs too, so here the full list including Cookie must be
  // gone while X-Api-Key still arrives.
  Reqkit cross(config);
  ASSERT_TRUE(cross.GET(site_.url() + "/cross"));
  auto reqs = site_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  for (const auto& name : secrets) EXPECT_EQ(reqs[1].Header(name), "") << name;
  EXPECT_EQ(reqs[1].Header("X-Api-Key"), "k");
}

}  // namespace
}  // namespace reqkit
