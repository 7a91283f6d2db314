// The serve mode of the binary: banner, login, the token carriers and
// refusals, the web interface, listen failures and misbehaving clients.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <poll.h>
#include <zlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>

#include "app/app_testing.h"
#include "base/clock.h"
#include "base/json.h"
#include "controller/login/token.h"
#include "store/store.h"
#include "testing/testing.h"

namespace {

using app_testing::Process;
using testing_util::TempDir;

constexpr const char* kRefusal = R"({"success":-1,"scope":-3001,"message":"请先登录"})";

class ServeTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(); }
  void TearDown() override { base::SetClockForTesting(nullptr); }

  void Start(const std::vector<std::string>& extra = {}) {
    port_ = app_testing::FreePort();
    std::vector<std::string> args = {"--addr", "127.0.0.1", "--port", std::to_string(port_), "--store", dir_.path()};
    args.insert(args.end(), extra.begin(), extra.end());
    proc_ = std::make_unique<Process>(args);
    ASSERT_TRUE(proc_->spawned());
    ASSERT_TRUE(proc_->WaitOutput(" - Local:\thttp://127.0.0.1:" + std::to_string(port_) + "\n"))
        << proc_->out() << proc_->err();
  }
  void Stop() {
    proc_->Kill();
    proc_->Wait();
  }
  httplib::Client Client() { return httplib::Client("127.0.0.1", port_); }

  httplib::Result Login(const std::string& name, const std::string& password) {
    base::json::Json body = {{"login", name}, {"password", password}};
    return Client().Post("/api/action/login", body.dump(), "application/json");
  }
  // Logs in and returns the token ("" on failure).
  std::string Token(const std::string& name, const std::string& password) {
    auto res = Login(name, password);
    if (!res) return "";
    auto j = base::json::Parse(res->body);
    if (!j || !j->contains("result")) return "";
    return j.value()["result"]["token"].get<std::string>();
  }
  // GET /api/user/info with the given headers and query; true when the
  // login check let it through.
  bool Accepted(const httplib::Headers& headers, const std::string& query = "") {
    auto res = Client().Get("/api/user/info" + query, headers);
    EXPECT_TRUE(res);
    if (!res) return false;
    EXPECT_EQ(res->status, 200);
    return res->body != kRefusal;
  }
  bool AcceptedCookie(const std::string& token) { return Accepted({{"Cookie", "sessionid=" + token}}); }

  // The store of the running server, opened in this process too.
  template <typename Fn>
  void WithStore(Fn fn) {
    ASSERT_TRUE(store::NewSqlite3(dir_.path() + "/qd_store/db/db.db", false));
    fn();
    ASSERT_TRUE(store::Close());
  }

  TempDir dir_;
  int port_ = 0;
  std::unique_ptr<Process> proc_;
};

TEST_F(ServeTest, BannerLines) {
  std::string want = "plovermark:\t3.1.2\n - debug:\tfalse\nApp running at:\n - Local:\thttp://127.0.0.1:" +
                     std::to_string(port_) + "\n";
  EXPECT_EQ(proc_->out(), want);
}

TEST_F(ServeTest, DebugBannerAndRequestLog) {
  Stop();
  Start({"--debug"});
  EXPECT_NE(proc_->out().find("plovermark:\t3.1.2\n - debug:\ttrue\nApp running at:\n"), std::string::npos);
  EXPECT_NE(proc_->out().find("/api/user/repo/:id"), std::string::npos) << "route list";
  auto res = Client().Get("/api/user/info?xToken=secret-value");
  ASSERT_TRUE(res);
  ASSERT_TRUE(proc_->WaitOutput("\"/api/user/info?xToken=")) << proc_->out();
  EXPECT_EQ(proc_->out().find("secret-value"), std::string::npos);
}

TEST_F(ServeTest, FirstLoginCreatesTheAccount) {
  auto res = Login(" admin ", " secret ");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  auto j = base::json::Parse(res->body);
  ASSERT_TRUE(j) << res->body;
  const base::json::Json& body = j.value();
  EXPECT_EQ(body["success"], 0);
  EXPECT_EQ(body["result"]["user"], (base::json::Json{{"id", 1}, {"name", "admin"}, {"levle", 9}}));
  std::string token = body["result"]["token"];
  EXPECT_EQ(res->get_header_value("Set-Cookie"), "sessionid=" + token + "; Max-Age=2419200; Path=/; HttpOnly; SameSite=Lax");
  std::string claims_text;
  size_t a = token.find('.'), b = token.rfind('.');
  ASSERT_TRUE(controller::Base64UrlDecode(token.substr(a + 1, b - a - 1), &claims_text));
  auto claims = base::json::Parse(claims_text);
  ASSERT_TRUE(claims);
  EXPECT_EQ(claims.value()["exp"].get<int64_t>() - claims.value()["iat"].get<int64_t>(), 2419200);
  EXPECT_TRUE(AcceptedCookie(token));

  // The trimmed name and password log in; anything else is refused alike.
  EXPECT_NE(Token("admin", "secret"), "");
  for (auto [name, password] : std::vector<std::pair<std::string, std::string>>{
           {"bob", "secret"}, {"admin", "wrong"}, {"", ""}}) {
    res = Login(name, password);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"success":-1,"message":"账号或密码错误"})") << name;
    EXPECT_EQ(res->get_header_value("Set-Cookie"), "");
  }
  for (const char* bad : {"", "{", R"({"login":1})"}) {
    res = Client().Post("/api/action/login", bad, "application/json");
    ASSERT_TRUE(res);
    auto e = base::json::Parse(res->body);
    ASSERT_TRUE(e) << res->body;
    EXPECT_EQ(e.value()["success"], -1) << bad;
    EXPECT_FALSE(e.value()["message"].get<std::string>().empty()) << bad;
  }
  WithStore([] {
    auto n = store::Count<store::User>();
    ASSERT_TRUE(n);
    EXPECT_EQ(n.value(), 1);
  });
}

TEST_F(ServeTest, TokenCarriersAndCookiePrecedence) {
  std::string token = Token("admin", "pw");
  ASSERT_NE(token, "");
  EXPECT_FALSE(Accepted({}));
  EXPECT_TRUE(Accepted({{"Cookie", "theme=dark; sessionid=" + token}}));
  EXPECT_TRUE(Accepted({}, "?xToken=" + token));
  EXPECT_TRUE(Accepted({{"x-token", token}}));
  EXPECT_TRUE(Accepted({{"X-TOKEN", token}}));
  // A non-empty cookie wins even when it is not valid.
  EXPECT_FALSE(Accepted({{"Cookie", "sessionid=bogus"}, {"x-token", token}}, "?xToken=" + token));
  // An empty one does not.
  EXPECT_TRUE(Accepted({{"Cookie", "sessionid="}, {"x-token", token}}));
  // Open routes need no token.
  auto res = Client().Get("/api/available-template");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body, kRefusal);
}

// HMAC-signs header and claims as given.
std::string Forge(const std::string& header, const std::string& claims, const std::string& key, const EVP_MD* md) {
  std::string input = controller::Base64UrlEncode(header) + "." + controller::Base64UrlEncode(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  return input + "." + controller::Base64UrlEncode(std::string(reinterpret_cast<char*>(mac), len));
}

TEST_F(ServeTest, RefusedTokens) {
  std::string token = Token("admin", "pw");
  ASSERT_NE(token, "");
  std::string key, generation;
  WithStore([&] {
    auto option = store::First<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
    ASSERT_TRUE(option);
    key = option->option_value;
    auto user = store::First<store::User>({store::Eq(&store::User::id, int64_t{1})});
    ASSERT_TRUE(user);
    generation = user->token;
  });
  ASSERT_EQ(key.size(), 36u);
  int64_t now = base::NowUnix();
  auto claims = [&](int64_t id, const std::string& tok) {
    return base::json::Json{{"id", id}, {"token", tok}, {"iat", now}, {"nbf", now}, {"exp", now + 1000}}.dump();
  };
  base::json::Ordered user_claims = {{"id", 1}, {"token", generation}};

  // Positive controls: the claims and key are right.
  EXPECT_TRUE(AcceptedCookie(controller::JWT(key, controller::kTokenLifetime).Encode(user_claims)));
  EXPECT_TRUE(AcceptedCookie(Forge(R"({"alg":"HS512","typ":"JWT"})", claims(1, generation), key, EVP_sha512())));

  base::SetClockForTesting([now] { return (now - 30 * 86400) * 1000; });
  std::string expired = controller::JWT(key, controller::kTokenLifetime).Encode(user_claims);
  base::SetClockForTesting(nullptr);
  struct Case {
    const char* name;
    std::string token;
  };
  const Case cases[] = {
      {"other key", controller::JWT("00000000-0000-4000-8000-000000000000", controller::kTokenLifetime).Encode(user_claims)},
      {"expired", expired},
      {"none algorithm",
       controller::Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." + controller::Base64UrlEncode(claims(1, generation)) + "."},
      {"id 0", Forge(R"({"alg":"HS256","typ":"JWT"})", claims(0, generation), key, EVP_sha256())},
      {"unknown user", Forge(R"({"alg":"HS256","typ":"JWT"})", claims(2, generation), key, EVP_sha256())},
      {"other generation", Forge(R"({"alg":"HS256","typ":"JWT"})", claims(1, "zzzz"), key, EVP_sha256())},
  };
  for (const Case& c : cases) EXPECT_FALSE(AcceptedCookie(c.token)) << c.name;

  // A password reset while the server runs ends the earlier logins.
  EXPECT_TRUE(AcceptedCookie(token));
  auto reset = app_testing::Run({"--repwd", "newpass", "--store", dir_.path()});
  ASSERT_EQ(reset.status, 0) << reset.err;
  EXPECT_FALSE(AcceptedCookie(token));
  EXPECT_EQ(Token("admin", "pw"), "");
  std::string fresh = Token("admin", "newpass");
  ASSERT_NE(fresh, "");
  EXPECT_TRUE(AcceptedCookie(fresh));

  // So does a user deleted by another process, after his token was
  // accepted once.
  WithStore([] {
    store::User second{0, "second", "pw2", 0, ""};
    ASSERT_TRUE(store::Create(second));
  });
  std::string other = Token("second", "pw2");
  ASSERT_NE(other, "");
  EXPECT_TRUE(AcceptedCookie(other));
  EXPECT_TRUE(AcceptedCookie(other));
  WithStore([] { ASSERT_TRUE(store::Delete<store::User>({store::Eq(&store::User::name, std::string("second"))})); });
  EXPECT_FALSE(AcceptedCookie(other));
  EXPECT_TRUE(AcceptedCookie(fresh));

  // A restart reads the same key back: the token stays good.
  Stop();
  Start();
  EXPECT_TRUE(AcceptedCookie(fresh));
}

TEST_F(ServeTest, WebInterfaceAndNotFound) {
  auto c = Client();
  auto res = c.Get("/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(res->body.find("<"), std::string::npos);
  std::string index = res->body;

  res = c.Get("/assets/dist/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, index);
  res = c.Get("/assets/dist/");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, index);
  res = c.Head("/assets/dist/index.html");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, "");

  for (const char* path : {"/assets/dist/missing.js", "/assets/dist/missing/"}) {
    res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "") << path;
  }
  for (const char* path : {"/nothing", "/api/user/info/", "/index.html"}) {
    res = c.Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
    EXPECT_EQ(res->body, "404 page not found") << path;
  }
  res = c.Delete("/api/action/login");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
}

TEST_F(ServeTest, PortInUseEndsWithAnError) {
  Process second({"--addr", "127.0.0.1", "--port", std::to_string(port_), "--store", dir_.path()});
  int status = second.Wait();
  EXPECT_NE(status, 0);
  EXPECT_NE(second.err().find("address already in use"), std::string::npos) << second.err();
  // The first server is untouched.
  auto res = Client().Get("/api/user/info");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, kRefusal);
}

TEST_F(ServeTest, RacingFirstLoginsCreateOneAccount) {
  constexpr int kLogins = 8;
  std::vector<std::thread> threads;
  std::vector<std::string> bodies(kLogins);
  for (int i = 0; i < kLogins; ++i) {
    threads.emplace_back([&, i] {
      auto res = Login("user" + std::to_string(i), "pw");
      if (res) bodies[i] = res->body;
    });
  }
  for (auto& t : threads) t.join();
  int ok = 0;
  for (const std::string& body : bodies) {
    if (body.rfind(R"({"success":0,)", 0) == 0) ok++;
    else EXPECT_EQ(body, R"({"success":-1,"message":"账号或密码错误"})");
  }
  EXPECT_EQ(ok, 1);
  WithStore([] {
    auto n = store::Count<store::User>();
    ASSERT_TRUE(n);
    EXPECT_EQ(n.value(), 1);
  });
}

// A raw connection to the server, for clients that misbehave.
class RawConnection {
 public:
  // From the loopback address 127.0.0.<from>.
  explicit RawConnection(int port, int from = 1) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK - 1 + static_cast<uint32_t>(from));
    if (from != 1 && ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawConnection() { ::close(fd_); }
  bool connected() const { return connected_; }
  // False once the server has closed or reset the connection.
  bool Send(std::string_view data) {
    while (!data.empty()) {
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until the server closes the connection or `seconds` pass; true
  // when it was closed. What was read is in received().
  bool ClosedWithin(int seconds) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return true;
      received_.append(buf, static_cast<size_t>(n));
    }
    return false;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string received_;
};

// More connections than the server has threads send their headers a byte at
// a time. They are cut after the header time limit, and a well-behaved
// client that arrives behind them is answered.
TEST_F(ServeTest, SlowClientsAreCutAndOthersAnswered) {
  constexpr int kSlow = 60;  // the server has 48 threads
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    // Four addresses, each within its share of connections.
    slow.push_back(std::make_unique<RawConnection>(port_, 2 + i % 4));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->Send("GET /api/user/info HTTP/1.1\r\nHost: a\r\nX-Slow: "));
  }
  std::atomic<bool> done{false};
  std::thread dribbler([&] {
    while (!done) {
      for (auto& c : slow) c->Send("x");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  auto client = Client();
  client.set_read_timeout(60, 0);
  auto res = client.Get("/api/user/info");
  EXPECT_TRUE(res) << "not answered behind slow clients";
  if (res) {
    EXPECT_EQ(res->body, kRefusal);
  }
  for (auto& c : slow) {
    EXPECT_TRUE(c->ClosedWithin(45));
    EXPECT_EQ(c->received().find("200 OK"), std::string::npos);
  }
  done = true;
  dribbler.join();
}

// Request lines and headers without end are cut long before they are read
// whole; the service goes on answering.
TEST_F(ServeTest, OversizedHeadersAreCut) {
  constexpr size_t kFlood = 64u * 1024 * 1024;
  std::string lines;
  while (lines.size() < kFlood) lines += "X-Pad: " + std::string(1000, 'a') + "\r\n";
  struct Case {
    const char* what;
    std::string start;
    std::string flood;
  };
  const Case cases[] = {
      {"header lines", "GET /api/user/info HTTP/1.1\r\nHost: a\r\n", lines},
      {"one header line", "GET /api/user/info HTTP/1.1\r\nX-Pad: ", std::string(kFlood, 'a')},
      {"request line", "GET /", std::string(kFlood, 'a')},
  };
  for (const Case& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected());
    EXPECT_FALSE(conn.Send(c.start + c.flood)) << c.what << ": the whole flood was taken";
    EXPECT_TRUE(conn.ClosedWithin(30)) << c.what;
    EXPECT_EQ(conn.received().find("200 OK"), std::string::npos) << c.what;
    auto res = Client().Get("/api/user/info");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->body, kRefusal) << c.what;
  }
}

// Connections that send nothing: from two addresses, far more than the
// server has threads. Each address keeps only its share (the rest are
// closed at once), the kept ones are closed when their first byte is late,
// and a client from a third address is answered at once meanwhile.
TEST_F(ServeTest, SilentConnectionsDoNotDelayOthers) {
  struct Flood {
    int from;
    int count;
  };
  const Flood floods[] = {{2, 250}, {3, 100}};
  std::vector<std::unique_ptr<RawConnection>> silent;
  for (const Flood& f : floods) {
    for (int i = 0; i < f.count; ++i) {
      silent.push_back(std::make_unique<RawConnection>(port_, f.from));
      ASSERT_TRUE(silent.back()->connected()) << "127.0.0." << f.from << " #" << i;
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  auto start = std::chrono::steady_clock::now();
  auto client = Client();
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(5, 0);
  auto res = client.Get("/api/user/info");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(res) << "not answered behind silent connections";
  EXPECT_EQ(res->body, kRefusal);
  EXPECT_LT(seconds, 1.0) << "answered after " << seconds << " s";

  // Closed at accept beyond the share, and by the first-byte limit (5 s)
  // for the kept ones: all long before the 15 s header limit.
  size_t index = 0;
  for (const Flood& f : floods) {
    int closed = 0;
    for (int i = 0; i < f.count; ++i, ++index) {
      if (silent[index]->ClosedWithin(i == 0 ? 9 : 1)) ++closed;
    }
    EXPECT_EQ(closed, f.count) << "from 127.0.0." << f.from;
  }
}

// More kept-alive clients than the server has threads: each has had one
// answer and keeps its connection open for a next request. A connection
// that arrives behind them does not wait for their keep-alive time: idle
// kept-alive connections make room, and every client, queued or new, is
// answered at once.
TEST_F(ServeTest, KeptAliveConnectionsMakeRoomForWaitingOnes) {
  constexpr int kKept = 60;  // the server has 48 threads; 4 addresses of 15
  const std::string request = "GET /api/user/info HTTP/1.1\r\nHost: a\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> kept;
  for (int i = 0; i < kKept; ++i) {
    kept.push_back(std::make_unique<RawConnection>(port_, 2 + i % 4));
    ASSERT_TRUE(kept.back()->connected());
    ASSERT_TRUE(kept.back()->Send(request));
  }
  auto start = std::chrono::steady_clock::now();
  auto client = Client();
  client.set_read_timeout(10, 0);
  auto res = client.Get("/api/user/info");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(res) << "not answered behind kept-alive connections";
  EXPECT_EQ(res->body, kRefusal);
  EXPECT_LT(seconds, 1.0) << "answered after " << seconds << " s";
  // Every kept-alive client had its answer, the queued ones too; a
  // connection ended to make room was ended after its answer, cleanly.
  int answered = 0;
  for (auto& c : kept) {
    c->ClosedWithin(0);
    for (int tries = 0; tries < 20 && c->received().find(kRefusal) == std::string::npos; ++tries) c->ClosedWithin(1);
    if (c->received().find(kRefusal) != std::string::npos) ++answered;
  }
  EXPECT_EQ(answered, kKept);
}

// A body over the limit of an open route is refused without being read:
// only the headers are sent, and the answer comes at once, with the
// connection closed after it.
TEST_F(ServeTest, LargeBodyOnAnOpenRouteIsRefusedUnread) {
  const struct {
    const char* what;
    std::string head;
    std::string answer;  // a part of the answer
  } cases[] = {
      {"login, 8 MiB",
       "POST /api/action/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
       "Content-Length: 8388608\r\n\r\n",
       R"({"success":-1,"message":"http: request body too large"})"},
      {"login, 64 KiB and one byte",
       "POST /api/action/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
       "Content-Length: 65537\r\n\r\n",
       R"({"success":-1,"message":"http: request body too large"})"},
      {"not logged in",
       "POST /api/user/custom HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
       "Content-Length: 1048576\r\n\r\n",
       kRefusal},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected()) << c.what;
    ASSERT_TRUE(conn.Send(c.head)) << c.what;
    EXPECT_TRUE(conn.ClosedWithin(5)) << c.what;
    EXPECT_NE(conn.received().find(c.answer), std::string::npos) << c.what << ": " << conn.received();
    EXPECT_NE(conn.received().find("Connection: close"), std::string::npos) << c.what;
  }
  // A logged-in caller's JSON body: 1 MiB at most, refused unread beyond.
  std::string token = Token("admin", "password-1");
  ASSERT_FALSE(token.empty());
  {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send("POST /api/user/custom HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                          "x-token: " + token + "\r\nContent-Length: 1048577\r\n\r\n"));
    EXPECT_TRUE(conn.ClosedWithin(5));
    EXPECT_NE(conn.received().find(R"({"success":-1,"message":"http: request body too large"})"), std::string::npos)
        << conn.received();
  }
  std::string custom = R"({"name":"big","url":"http://127.0.0.1:1/","method":"POST","body":")";
  custom += std::string((1 << 20) - custom.size() - 2, 'b') + R"("})";
  ASSERT_EQ(custom.size(), 1u << 20);
  auto stored = Client().Post("/api/user/custom", {{"x-token", token}}, custom, "application/json");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->body.find(R"("success":0)"), 1u) << stored->body.substr(0, 200);

  // A login body within the limit is read and decoded as before.
  RawConnection conn(port_);
  std::string body = R"({"login":"a","password":")" + std::string(60000, 'x') + R"("})";
  ASSERT_TRUE(conn.Send("POST /api/action/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                        "Connection: close\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body));
  EXPECT_TRUE(conn.ClosedWithin(10));
  EXPECT_EQ(conn.received().find("too large"), std::string::npos) << conn.received();
  EXPECT_NE(conn.received().find("200 OK"), std::string::npos) << conn.received();
}

// The service's peak memory (VmHWM), in KiB.
long PeakKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Asks for GET /api/user/info every 200 ms until stopped; the slowest
// answer in seconds (a missing answer counts as 99).
class Prober {
 public:
  explicit Prober(int port)
      : thread_([this, port] {
          while (!stop_) {
            auto start = std::chrono::steady_clock::now();
            httplib::Client c("127.0.0.1", port);
            c.set_connection_timeout(5, 0);
            c.set_read_timeout(5, 0);
            auto res = c.Get("/api/user/info");
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!res || res->body != kRefusal) s = 99;
            worst_ = std::max(worst_.load(), s);
            ++answers_;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
          }
        }) {}
  // Stops; the slowest answer.
  double Stop() {
    stop_ = true;
    thread_.join();
    return worst_;
  }
  int answers() const { return answers_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> worst_{0};
  std::atomic<int> answers_{0};
  std::thread thread_;
};

// n bytes of zeros, gzip-compressed.
std::string GzipZeros(size_t n) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(1 << 20, '\0'), out, buf(1 << 16, '\0');
  for (size_t done = 0; done < n;) {
    size_t piece = std::min(zeros.size(), n - done);
    done += piece;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(piece);
    int flush = done == n ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      out.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

// Requests whose bodies would be huge in memory if they were read before
// the checks, or read whole, or inflated: each is answered, its
// connection ends without its body being taken, the service's peak memory
// grows by less than 16 MiB, and other clients are answered within a
// second throughout.
TEST_F(ServeTest, HugeBodiesCostNoMemory) {
  std::string token = Token("admin", "password-1");
  ASSERT_FALSE(token.empty());
  const std::string chunk = std::string("10000\r\n") + std::string(0x10000, 'a') + "\r\n";
  const std::string bomb = GzipZeros(size_t{512} << 20);
  const struct {
    const char* what;
    std::string head;
    std::string first;  // body bytes sent before the filler
    bool chunked;       // the filler: 64 KiB chunks, else raw bytes
    std::string answer;  // a part of the answer
  } cases[] = {
      {"a method no route uses, chunked", "PRI / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n", "", true,
       "HTTP/1.1 501"},
      {"a refused host name, chunked",
       "POST /api/action/login HTTP/1.1\r\nHost: evil.example\r\nTransfer-Encoding: chunked\r\n\r\n", "", true,
       "HTTP/1.1 403"},
      {"a cross-site form, no login",
       "POST /api/file/upload HTTP/1.1\r\nHost: a\r\nOrigin: http://evil.example\r\n"
       "Content-Type: multipart/form-data; boundary=B\r\nTransfer-Encoding: chunked\r\n\r\n",
       "", true, "HTTP/1.1 403"},
      {"a form with junk after its boundary, no login",
       "POST /api/file/upload HTTP/1.1\r\nHost: a\r\n"
       "Content-Type: multipart/form-data; boundary=B\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\n--Bxx\r\n", true, kRefusal},
      {"a form with junk after its boundary, logged in",
       "POST /api/file/upload HTTP/1.1\r\nHost: a\r\nx-token: " + token +
           "\r\nContent-Type: multipart/form-data; boundary=B\r\nTransfer-Encoding: chunked\r\n\r\n",
       "5\r\n--Bxx\r\n", true, "multipart: malformed form data"},
      {"a compressed body",
       "POST /api/user/custom HTTP/1.1\r\nHost: a\r\nx-token: " + token +
           "\r\nContent-Type: application/json\r\nContent-Encoding: gzip\r\nContent-Length: " +
           std::to_string(bomb.size()) + "\r\n\r\n",
       bomb, false, "HTTP/1.1 415"},
  };
  for (const auto& c : cases) {
    long before = PeakKiB(proc_->pid());
    ASSERT_GT(before, 0);
    Prober prober(port_);
    RawConnection conn(port_);
    ASSERT_TRUE(conn.connected()) << c.what;
    bool open = conn.Send(c.head) && conn.Send(c.first);
    // Up to 150 MiB more, while the service takes it.
    for (size_t sent = 0; open && c.chunked && sent < (size_t{150} << 20); sent += chunk.size()) {
      open = conn.Send(chunk);
    }
    EXPECT_TRUE(conn.ClosedWithin(10)) << c.what;
    EXPECT_NE(conn.received().find(c.answer), std::string::npos) << c.what << ": " << conn.received().substr(0, 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    double worst = prober.Stop();
    long after = PeakKiB(proc_->pid());
    EXPECT_LT(after - before, 16 * 1024) << c.what << ": peak " << before << " KiB -> " << after << " KiB";
    EXPECT_GE(prober.answers(), 1) << c.what;
    EXPECT_LT(worst, 1.0) << c.what << ": a normal request waited " << worst << " s";
  }
}

// Clients that send their bodies a byte at a time, 16 from each of three
// addresses: they hold no thread, others are answered within a second
// throughout, and each is cut once its body is late.
TEST_F(ServeTest, SlowBodiesAreCutAndOthersAnswered) {
  constexpr int kSlow = 48;
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < kSlow; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port_, 2 + i % 3));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->Send("POST /api/action/login HTTP/1.1\r\nHost: a\r\nContent-Type: application/json\r\n"
                                  "Content-Length: 1000\r\n\r\n{"));
  }
  Prober prober(port_);
  auto start = std::chrono::steady_clock::now();
  std::vector<bool> closed(kSlow, false);
  int open = kSlow;
  while (open > 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(40)) {
    for (int i = 0; i < kSlow; ++i) {
      if (closed[i]) continue;
      if (!slow[i]->Send(" ") || slow[i]->ClosedWithin(0)) {
        closed[i] = true;
        --open;
      }
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  double worst = prober.Stop();
  EXPECT_EQ(open, 0) << "slow bodies still open after " << seconds << " s";
  EXPECT_LT(seconds, 30);
  EXPECT_LT(worst, 1.0) << "a normal request waited " << worst << " s";
  for (auto& c : slow) EXPECT_EQ(c->received().find("200 OK"), std::string::npos);
}

// A request that may change state is refused for a foreign Referer when it
// has no Origin, and folded header lines are not taken.
TEST_F(ServeTest, RefererAndFoldedHeaders) {
  const struct {
    const char* what;
    std::string request;
    std::string answer;
  } cases[] = {
      {"foreign referer",
       "POST /api/action/login HTTP/1.1\r\nHost: a\r\nReferer: http://evil.example/page\r\n"
       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 403"},
      {"own referer",
       "POST /api/action/login HTTP/1.1\r\nHost: a\r\nReferer: http://a/login\r\n"
       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 200"},
      {"folded origin",
       "POST /api/action/login HTTP/1.1\r\nHost: a\r\nX-A: b\r\n Origin: http://evil.example\r\n"
       "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       "HTTP/1.1 400"},
  };
  for (const auto& c : cases) {
    RawConnection conn(port_);
    ASSERT_TRUE(conn.Send(c.request)) << c.what;
    conn.ClosedWithin(2);
    EXPECT_EQ(conn.received().rfind(c.answer, 0), 0u) << c.what << ": " << conn.received().substr(0, 200);
  }
}

}  // namespace
