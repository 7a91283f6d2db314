// The host check against DNS rebinding and the cross-origin guard of
// requests that change state.
#include "server/origin_guard.h"

#include <gtest/gtest.h>

namespace server {
namespace {

// Each row is a Host header value and the verdict HostAllowed must give for it, with one own name
// and a parsed list shared by the whole table. Names that merely contain a good part must fail:
// "localhost.evil.example" and "127.0.0.1.evil.example" begin well but end in a foreign domain.
TEST(HostCheck, Table) {
  HostNames names;
  names.own = "myrouter.example.net";
  // One string covers the clean-up rules: spaces around an entry go, letters become lower case,
  // the blank entry between two commas is dropped, and the trailing dot of "other.example.org." is
  // cut. The order of entries stays.
  names.allowed = ParseAllowedHosts(" Vennick.Example.COM , ,other.example.org. ");
  // Stops the test on a mismatch, since the rows with listed names below depend on this exact
  // list.
  ASSERT_EQ(names.allowed, (std::vector<std::string>{"vennick.example.com", "other.example.org"}));
  struct Case {
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:9930", true},
      {"192.168.1.1:9930", true},
      {"[::1]", true},
      {"[::1]:9930", true},
      {"[fe80::1%25eth0]:9930", false},  // not an address inet_pton reads
      {"localhost", true},
      {"LOCALHOST:9930", true},
      {"router.lan", true},
      {"router.lan.:9930", true},
      {"nas.local", true},
      {"box.home.arpa", true},
      {"svc.internal", true},
      {"myhost", true},
      {"myhost:80", true},
      {"myrouter.example.net", true},
      {"vennick.example.com:9930", true},
      {"other.example.org", true},
      {"evil.example", false},
      {"evil.example:9930", false},
      {"lan", true},  // a single label
      {".lan", false},
      {"evil.lan.example", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.evil.example", false},
      {"", false},
      {":9930", false},
      {"::1", false},  // IPv6 needs brackets
      {"[::1", false},
      {"127.0.0.1:port", false},
      {"127.0.0.1:", false},
      {"a b.lan", false},
      {"evil.example@127.0.0.1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostAllowed(c.host, names), c.allowed) << c.host;

  // Without the list, a listed name is refused like any other.
  EXPECT_FALSE(HostAllowed("vennick.example.com", HostNames{"myrouter.example.net", {}}));
}

// CrossOriginRefusal answers with text: empty lets the request pass, anything else is the reason
// for refusing it.
TEST(CrossOrigin, Table) {
  // The first five fields are all strings filled by position, so a row with two of them swapped
  // still compiles and tests something else.
  struct Case {
    const char* method;
    const char* host;
    const char* origin;
    const char* fetch_site;
    const char* proto;
    bool refused;
  };
  const Case cases[] = {
      // Tools send neither header.
      {"POST", "127.0.0.1:9930", "", "", "", false},
      {"DELETE", "router.lan", "", "", "", false},
      // The page's own calls.
      {"POST", "127.0.0.1:9930", "http://127.0.0.1:9930", "same-origin", "", false},
      {"PUT", "Router.LAN:9930", "http://router.lan:9930", "same-origin", "", false},
      {"POST", "router.lan", "http://router.lan:80", "", "", false},
      {"POST", "router.lan:80", "http://router.lan", "", "", false},
      {"POST", "[::1]:9930", "http://[::1]:9930", "same-origin", "", false},
      {"POST", "vennick.example.com", "https://vennick.example.com", "same-origin", "https", false},
      {"POST", "127.0.0.1:9930", "", "none", "", false},
      // Other sites, other ports, other schemes.
      {"POST", "127.0.0.1:9930", "http://evil.example", "cross-site", "", true},
      {"POST", "127.0.0.1:9930", "", "cross-site", "", true},
      {"POST", "127.0.0.1:9930", "", "same-site", "", true},
      {"POST", "127.0.0.1:9930", "http://127.0.0.1:8080", "", "", true},
      {"POST", "127.0.0.1:9930", "http://127.0.0.2:9930", "", "", true},
      {"POST", "127.0.0.1:9930", "https://127.0.0.1:9930", "", "", true},
      {"POST", "vennick.example.com", "http://vennick.example.com", "", "https", true},
      {"POST", "127.0.0.1:9930", "null", "", "", true},
      {"POST", "127.0.0.1:9930", "http://127.0.0.1:9930.evil.example", "", "", true},
      {"PUT", "127.0.0.1:9930", "http://evil.example", "", "", true},
      {"DELETE", "127.0.0.1:9930", "http://evil.example", "", "", true},
      {"PATCH", "127.0.0.1:9930", "http://evil.example", "", "", true},
      // Reads never change state and pass.
      {"GET", "127.0.0.1:9930", "http://evil.example", "cross-site", "", false},
      {"HEAD", "127.0.0.1:9930", "http://evil.example", "cross-site", "", false},
      {"OPTIONS", "127.0.0.1:9930", "http://evil.example", "cross-site", "", false},
  };
  for (const Case& c : cases) {
    std::string why = CrossOriginRefusal(c.method, c.host, c.origin, c.fetch_site, c.proto);
    EXPECT_EQ(!why.empty(), c.refused) << c.method << " " << c.host << " " << c.origin << " " << c.fetch_site;
    if (c.refused) {
      // rfind with start 0 can match only at the very beginning, so the result is 0 for the right
      // prefix and npos otherwise; text may follow the prefix.
      EXPECT_EQ(why.rfind("403 Forbidden: cross-origin request refused", 0), 0u) << why;
    }
  }
}

}  // namespace
}  // namespace server
