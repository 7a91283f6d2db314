// Request building: the URL text, header merging and cookie folding.
#include <gtest/gtest.h>

#include "reqkit/reqkit.h"
#include "testing/testing.h"

namespace reqkit {
namespace {

// Each row gives a URL, extra parameters and the exact text expected back. Pairs are sorted by key
// and escaped anew. For a key found in both places the URL's value comes first, so a=1 with a=2
// and 0="x y" gives 0=x+y&a=1&a=2. A URL that can't be parsed comes back byte for byte, and its
// extra parameters are dropped: z=1 is missing from the a=1;b=2 row.
TEST(BuildUrl, ReencodesTheQuery) {
  struct Case {
    std::string url;
    Params params;
    std::string want;
  };
  const Case cases[] = {
      {"http://h/p?b=2&a=1", {}, "http://h/p?a=1&b=2"},
      {"http://h/p?x=a:b", {}, "http://h/p?x=a%3Ab"},
      {"http://h/p?eqid=&st=0", {}, "http://h/p?eqid=&st=0"},
      {"http://h/p?st=0&pn=1", {}, "http://h/p?pn=1&st=0"},
      {"http://h/p?id=k_misign:sign&operation=qiandao", {}, "http://h/p?id=k_misign%3Asign&operation=qiandao"},
      {"http://h/p?q=a+b&r=%E4%BD%A0", {}, "http://h/p?q=a+b&r=%E4%BD%A0"},
      {"http://h/p?flag", {}, "http://h/p?flag="},
      {"http://h/p?a=1", {{"a", {"2"}}, {"0", {"x y"}}}, "http://h/p?0=x+y&a=1&a=2"},
      {"http://h/p", {{"kw", {"贴吧"}}}, "http://h/p?kw=%E8%B4%B4%E5%90%A7"},
      {"http://h/p#top", {{"a", {"1"}}}, "http://h/p?a=1#top"},
      {"http://h:8080/a%20b?", {}, "http://h:8080/a%20b?"},
      {"http://h/a b?c=d", {}, "http://h/a%20b?c=d"},
      {"http://h/p?&&", {}, "http://h/p"},
      // Unparsable: sent as given.
      {"http://h/p?a=1;b=2", {{"z", {"1"}}}, "http://h/p?a=1;b=2"},
      {"http://h/p?a=%zz&b=1", {}, "http://h/p?a=%zz&b=1"},
      {"http://h/%zz?b=1&a=2", {}, "http://h/%zz?b=1&a=2"},
      {"http://h:port/?b=1&a=2", {}, "http://h:port/?b=1&a=2"},
      {"://h/?b=1&a=2", {}, "://h/?b=1&a=2"},
      {"http://h/\x01?b=1&a=2", {}, "http://h/\x01?b=1&a=2"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuildUrl(c.url, c.params), c.want) << c.url;
}

// Keys are sorted, while the values of one key keep their given order. Escaping & and = keeps the
// value x&y=z from splitting into two pairs, and an empty value still writes its key and equals
// sign.
TEST(EncodeForm, SortsAndEscapes) {
  EXPECT_EQ(EncodeForm({{"b", {"2"}}, {"a", {"1", "x&y=z"}}, {"e", {""}}}), "a=1&a=x%26y%3Dz&b=2&e=");
  EXPECT_EQ(EncodeForm({}), "");
}

TEST(Header, NewHeaderAndAddHeaderCanonicaliseAndAppend) {
  Header h = NewHeader({{"content-type", "a"}, {"x-token", "t"}});
  EXPECT_EQ(h, (Header{{"Content-Type", {"a"}}, {"X-Token", {"t"}}}));

  ReqkitConfig config;
  config.header = h;
  // The second call adds the config's own header to itself: the list a, b must double once to a,
  // b, a, b.
  config.AddHeader(Header{{"content-type", {"b"}}, {"accept", {"c"}}}).AddHeader(config.header);
  EXPECT_EQ(config.header["Content-Type"], (std::vector<std::string>{"a", "b", "a", "b"}));
  EXPECT_EQ(config.header["Accept"], (std::vector<std::string>{"c", "c"}));
  // count is used here because operator[] would insert the very key whose absence is being
  // checked.
  EXPECT_EQ(config.header.count("content-type"), 0u);
}

class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.server().Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // The recorded request lacks the body (it is read after recording): echo it.
    site_.server().Post(".*", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.body, "text/plain");
    });
    site_.Start();
  }
  // Calls back() on the recorded requests, so at least one request must have reached the site
  // first.
  testing_util::Received Last() { return site_.requests().back(); }
  testing_util::FakeSite site_;
};

TEST_F(RequestTest, QueryGoesOutSortedAndUnparsableQueryUnchanged) {
  Reqkit client;
  ASSERT_TRUE(client.GET(site_.url() + "/q?b=2&a=1&eqid=&x=a:b"));
  EXPECT_EQ(Last().target, "/q?a=1&b=2&eqid=&x=a%3Ab");

  RequestConfig request;
  request.params = {{"pn", {"1"}}};
  ASSERT_TRUE(client.GET(site_.url() + "/q?st=0", &request));
  EXPECT_EQ(Last().target, "/q?pn=1&st=0");

  // The request still carries pn=1 from the call before. The semicolon makes the query unparsable,
  // so pn is not appended either.
  ASSERT_TRUE(client.GET(site_.url() + "/q?b=1;a=2", &request));
  EXPECT_EQ(Last().target, "/q?b=1;a=2");
}

TEST_F(RequestTest, HeadersMergeAndCookiesFoldIntoTheCookieHeader) {
  ReqkitConfig config;
  config.header = NewHeader({{"cookie", "k=v"}, {"user-agent", "UA/1"}, {"x-a", "client"}});
  config.cookies = {{"c1", "1"}};
  Reqkit client(config);
  RequestConfig request;
  // Only x-a may reach the site from this list. The other three describe the connection and the
  // body, so the values sent must come from the real address and the real body.
  request.header = {{"x-a", {"request"}}, {"host", {"evil.example"}}, {"content-length", {"99"}},
                    {"transfer-encoding", {"chunked"}}};
  request.cookies = {{"c2", "two words"}, {"bad\r\nname", "x;y"}};
  request.body = "payload";
  auto resp = client.POST(site_.url() + "/h", &request);
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->Body(), "payload");
  auto r = Last();
  // The order is the Cookie header's own text, then the client's cookies, then the request's. A
  // value with a space is quoted, CR and LF in a name each become a hyphen, and the semicolon is
  // dropped from x;y.
  EXPECT_EQ(r.Header("Cookie"), "k=v; c1=1; c2=\"two words\"; bad--name=xy");
  EXPECT_EQ(r.Headers("X-A"), (std::vector<std::string>{"client", "request"}));
  EXPECT_EQ(r.Header("User-Agent"), "UA/1");
  EXPECT_EQ(r.Header("Host"), "127.0.0.1:" + std::to_string(site_.port()));
  // The seven bytes of "payload", not the 99 asked for.
  EXPECT_EQ(r.Header("Content-Length"), "7");
  EXPECT_EQ(r.Header("Transfer-Encoding"), "");
  EXPECT_EQ(r.Header("Content-Type"), "");  // no form type made up
  EXPECT_EQ(r.Header("Expect"), "");
  EXPECT_EQ(r.method, "POST");
}

TEST_F(RequestTest, RejectedMethodAndHeaderAreErrors) {
  Reqkit client;
  auto bad_method = client.Do("BAD METHOD", site_.url() + "/", nullptr);
  ASSERT_FALSE(bad_method);
  EXPECT_EQ(bad_method.error().message, "net/http: invalid method \"BAD METHOD\"");

  RequestConfig request;
  // Sent as it is, the line break would start a second header line.
  request.header = {{"X-Bad", {"a\r\nInjected: 1"}}};
  auto bad_value = client.GET(site_.url() + "/", &request);
  ASSERT_FALSE(bad_value);
  EXPECT_NE(bad_value.error().message.find("invalid header field value for \"X-Bad\""), std::string::npos);
  // Neither call got as far as the site: both were refused before a request went out.
  EXPECT_TRUE(site_.requests().empty());
}

}  // namespace
}  // namespace reqkit
