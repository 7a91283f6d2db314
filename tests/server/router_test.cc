// Route matching, the token carriers and the router on the real server
// (body draining, recovery, 404).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "server/http.h"
#include "server/router.h"
#include "server/server.h"

namespace server {
namespace {

TEST(MatchPattern, Table) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
    std::map<std::string, std::string> params;
  };
  const Case cases[] = {
      {"/", "/", true, {}},
      {"/", "/x", false, {}},
      {"/api/user/info", "/api/user/info", true, {}},
      {"/api/user/info", "/api/user/info/", false, {}},
      {"/api/user/info", "/api/user", false, {}},
      {"/api/user/info", "/api/user/info/x", false, {}},
      {"/api/user/info", "api/user/info", false, {}},
      {"/api/user/repo/:id", "/api/user/repo/12", true, {{"id", "12"}}},
      {"/api/user/repo/:id", "/api/user/repo/", false, {}},
      {"/api/user/repo/:id", "/api/user/repo/1/2", false, {}},
      {"/api/user/scripts/:filename", "/api/user/scripts/a b.js", true, {{"filename", "a b.js"}}},
      {"/assets/*filepath", "/assets/dist/js/app.js", true, {{"filepath", "dist/js/app.js"}}},
      {"/assets/*filepath", "/assets/", true, {{"filepath", ""}}},
      {"/assets/*filepath", "/assets", false, {}},
      {"/assets/*filepath", "/assetsx/a", false, {}},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> params;
    EXPECT_EQ(MatchPattern(c.pattern, c.path, &params), c.match) << c.pattern << " " << c.path;
    if (c.match) {
      EXPECT_EQ(params, c.params) << c.pattern << " " << c.path;
    }
  }
}

TEST(SessionToken, CarriersAndPrecedence) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string query;
    std::string want;
  };
  const Case cases[] = {
      {"none", {}, "", ""},
      {"cookie", {{"Cookie", "a=1; sessionid=C; b=2"}}, "", "C"},
      {"quoted cookie", {{"Cookie", "sessionid=\"C\""}}, "", "C"},
      {"query", {}, "Q", "Q"},
      {"header any case", {{"X-TOKEN", "H"}}, "", "H"},
      {"cookie wins", {{"Cookie", "sessionid=C"}, {"x-token", "H"}}, "Q", "C"},
      {"empty cookie falls through", {{"Cookie", "sessionid="}, {"x-token", "H"}}, "Q", "Q"},
      {"query before header", {{"x-token", "H"}}, "Q", "Q"},
      {"other cookie name", {{"Cookie", "xsessionid=C"}, {"x-token", "H"}}, "", "H"},
      {"second cookie header", {{"Cookie", "a=1"}, {"Cookie", "sessionid=C2"}}, "", "C2"},
  };
  for (const Case& c : cases) {
    std::vector<Header> headers;
    for (const auto& [k, v] : c.headers) headers.push_back({k, v});
    Request req("GET", c.query.empty() ? "/" : "/?xToken=" + c.query, headers);
    EXPECT_EQ(SessionToken(req), c.want) << c.name;
  }
}

TEST(RequestLogLine, HidesQueryToken) {
  Request req("GET", "/api/user/info?a=1&xToken=secret.jwt.value&b=2");
  req.SetAddresses("127.0.0.1", "127.0.0.1");
  std::string line = RequestLogLine(req, 200, 1.5);
  EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  EXPECT_NE(line.find("/api/user/info?a=1&xToken=***&b=2"), std::string::npos) << line;
  EXPECT_NE(line.find("200"), std::string::npos);
  EXPECT_NE(line.find("127.0.0.1"), std::string::npos);
  EXPECT_NE(line.find("GET"), std::string::npos);
  // An escaped key is the same parameter.
  EXPECT_EQ(RequestLogLine(Request("GET", "/x?%78Token=secret"), 200, 0).find("secret"), std::string::npos);
}

// The router on the real server with a route table of its own.
class RouterServer : public ::testing::Test {
 protected:
  void Start(std::vector<Route> routes, SessionLookup session = {}, unsigned event_loops = 0,
             std::chrono::milliseconds tick = std::chrono::milliseconds(250)) {
    routes_ = std::move(routes);
    ServerOptions options{&routes_, std::move(session)};
    options.event_loops = event_loops;
    options.tick = tick;
    server_ = std::make_unique<Server>(std::move(options));
    ASSERT_TRUE(server_->Listen("127.0.0.1", 0, "127.0.0.1:0"));
    port_ = server_->port();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(server_->Start());
  }
  void TearDown() override { server_.reset(); }
  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    return c;
  }

  std::vector<Route> routes_;
  std::unique_ptr<Server> server_;
  int port_ = 0;
};

TEST_F(RouterServer, NotFoundAndRecovery) {
  Start({
      {"GET", "/boom", false, [](Request&) { throw std::runtime_error("boom"); }, "boom"},
      {"GET", "/half", false,
       [](Request& r) {
         ReplyOk(r);
         throw 7;
       },
       "half"},
      {"GET", "/ok/:id", false, [](Request& r) { ReplyResult(r, r.params["id"]); }, "ok"},
  });
  auto c = Client();
  auto res = c.Get("/nothing");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  EXPECT_EQ(res->body, "404 page not found");
  EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain");
  res = c.Post("/ok/1", "x", "text/plain");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);

  for (const char* path : {"/boom", "/half"}) {
    res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 500) << path;
    EXPECT_EQ(res->body, "") << path;
  }
  // The server goes on, on the same connection too.
  res = c.Get("/ok/42");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":0,"result":"42"})");
}

TEST_F(RouterServer, LoginRequiredRefusesWithoutSession) {
  std::atomic<int> calls{0};
  Start({{"POST", "/secret", true, [&](Request& r) { calls++; ReplyOk(r); }, "secret"}});
  auto c = Client();
  httplib::Headers headers = {{"x-token", "not.a.token"}};
  auto res = c.Post("/secret", headers, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->body, R"({"success":-1,"scope":-3001,"message":"请先登录"})");
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(calls.load(), 0);
}

// A handler that answers without reading the body must not leave it in the
// connection: the next request on the same connection is parsed correctly.
TEST_F(RouterServer, UnreadBodyIsDrainedForKeepAlive) {
  Start({
      {"POST", "/ignore", false, [](Request& r) { ReplyOk(r); }, "ignore"},
      {"POST", "/echo", false,
       [](Request& r) {
         auto body = r.Body();
         if (!body) return ReplyError(r, body.error());
         ReplyResult(r, body.value());
       },
       "echo"},
  });
  auto c = Client();
  std::string big(60000, 'x');  // within the limit of an open route
  for (int i = 0; i < 3; ++i) {
    auto res = c.Post("/ignore", big, "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"success":0})");
    res = c.Post("/echo", "abc<", "text/plain");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"success":0,"result":"abc\u003c"})");
    // Multipart bodies too.
    httplib::MultipartFormDataItems items = {{"file", big, "a.js", "text/javascript"}};
    res = c.Post("/ignore", items);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, R"({"success":0})");
  }
}

TEST_F(RouterServer, BodyLimitAndMultipart) {
  struct Seen {
    std::vector<PartHeader> parts;
    std::vector<std::string> data;
  };
  auto seen = std::make_shared<Seen>();
  Start({
      {"POST", "/body", false,
       [](Request& r) {
         auto body = r.Body();
         if (!body) return ReplyError(r, body.error());
         ReplyResult(r, static_cast<int64_t>(body->size()));
       },
       "body"},
      {"POST", "/form", true,
       [seen](Request& r) {
         auto s = r.ReadMultipart(
             [&](const PartHeader& h) {
               seen->parts.push_back(h);
               seen->data.emplace_back();
               return true;
             },
             [&](std::string_view d) {
               seen->data.back().append(d);
               return true;
             });
         Reply(r, s);
       },
       "form"},
      {"POST", "/form-stop", true,
       [](Request& r) {
         auto s = r.ReadMultipart([](const PartHeader&) { return false; }, [](std::string_view) { return true; });
         Reply(r, s);
       },
       "form-stop"},
      {"POST", "/open-form", false,
       [](Request& r) {
         auto s = r.ReadMultipart([](const PartHeader&) { return true; }, [](std::string_view) { return true; });
         Reply(r, s);
       },
       "open-form"},
  },
        // A caller with an x-token header is logged in.
        [](Request& r) {
          if (r.header("x-token").empty()) return;
          r.user_id = 1;
          r.token = r.header("x-token");
        });
  // An open route takes the small limit of callers who are not logged in.
  auto c = Client();
  auto res = c.Post("/body", std::string(kMaxAnonymousBody, 'a'), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":0,"result":65536})");
  res = c.Post("/body", std::string(kMaxAnonymousBody + 1, 'a'), "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":-1,"message":"http: request body too large"})");
  EXPECT_EQ(res->get_header_value("Connection"), "close");

  auto c2 = Client();
  c2.set_default_headers({{"x-token", "t"}});
  res = c2.Post("/form", "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":-1,"message":"request Content-Type isn't multipart/form-data"})");

  std::string content(300000, 'z');
  content[0] = 'A';
  content.back() = 'B';
  httplib::MultipartFormDataItems items = {
      {"id", "7", "", ""},
      {"file", content, "run.js", "application/javascript"},
  };
  res = c2.Post("/form", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":0})");
  ASSERT_EQ(seen->parts.size(), 2u);
  EXPECT_EQ(seen->parts[0].name, "id");
  EXPECT_EQ(seen->parts[0].filename, "");
  EXPECT_EQ(seen->data[0], "7");
  EXPECT_EQ(seen->parts[1].name, "file");
  EXPECT_EQ(seen->parts[1].filename, "run.js");
  EXPECT_EQ(seen->parts[1].content_type, "application/javascript");
  EXPECT_EQ(seen->data[1], content);

  res = c2.Post("/form-stop", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":-1,"message":"multipart: read stopped"})");

  // Forms are bodies like any other: an open route takes the small limit.
  res = Client().Post("/open-form", items);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"success":-1,"message":"http: request body too large"})");
  EXPECT_EQ(res->get_header_value("Connection"), "close");
}

}  // namespace
}  // namespace server

namespace server {
namespace {

// Sends bytes on a new connection, ends the sending side if asked, and
// returns what comes back ("<timeout>" when nothing more came for wait_ms).
std::string RawExchange(int port, std::string_view bytes, int wait_ms, bool end_sending) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (fd >= 0) ::close(fd);
    return "<no connection>";
  }
  (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (end_sending) ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) {
      got += "<timeout>";
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

// Clients that end their side in the middle of a request's headers: the
// next clients are answered, whatever became of those connections (some
// stay open until their header deadline: the library may not see the end
// of input that arrived together with the bytes before it).
TEST_F(RouterServer, ClientsEndingInsideHeadersLeaveOthersServed) {
  Start({{"GET", "/ping", false, [](Request& r) { SendStatus(r, 200, "pong"); }, "ping"},
         {"GET", "/quick", false, [](Request& r) { SendStatus(r, 200, "pong"); }, "quick", true}});
  int unanswered = 0;
  for (int i = 0; i < 150 && unanswered < 4; ++i) {
    RawExchange(port_, "PUT /fkPOST /eNcho HTTP/1.1\r\nHost: ?rm HTTPa\r\nx-to/", 50, true);
    std::string ping =
        RawExchange(port_, "GET /ping HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 10000, false);
    // A route answered on the event thread answers a client that ended its
    // sending side after the request too. (A request handed to a worker
    // may not: the library reads a resumed connection before it answers,
    // and takes the end of input there as an error.)
    std::string quick =
        RawExchange(port_, "GET /quick HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 10000, true);
    for (const std::string& got : {ping, quick}) {
      if (got.find("\r\n\r\npong") != std::string::npos) continue;
      ++unanswered;
      ADD_FAILURE() << i << ": " << got;
    }
  }
}

// Routes that never block are answered by the event loops themselves: with
// every worker held by a slow handler, and more slow requests queued, they
// are still answered at once, whatever the number of loops (one: poll(),
// more: the library's threads and the server's own). The held requests
// then finish, and Stop() waits for nothing that is left.
TEST_F(RouterServer, QuickRoutesAnswerWhileWorkersAreHeld) {
  for (unsigned loops : {1u, 2u, 3u}) {
    SCOPED_TRACE("event loops: " + std::to_string(loops));
    std::mutex mu;
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> held{0};
    Start(
        {
            {"GET", "/slow", false,
             [&](Request& r) {
               held++;
               std::unique_lock<std::mutex> lock(mu);
               cv.wait(lock, [&] { return release; });
               ReplyOk(r);
             },
             "slow"},
            {"GET", "/info", true, [](Request& r) { ReplyResult(r, r.user_id); }, "info", true},
        },
        [](Request& r) {
          if (r.header("x-token") != "t") return;
          r.user_id = 7;
          r.token = "t";
        },
        loops);
    const int slow = static_cast<int>(kMaxWorkers) + 4;
    std::vector<std::future<int>> waiting;
    for (int i = 0; i < slow; ++i) {
      waiting.push_back(std::async(std::launch::async, [this] {
        auto c = Client();
        c.set_read_timeout(30, 0);
        auto res = c.Get("/slow");
        return res ? res->status : -1;
      }));
    }
    for (int i = 0; i < 500 && held.load() < static_cast<int>(kMaxWorkers); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(held.load(), static_cast<int>(kMaxWorkers));
    auto c = Client();
    c.set_read_timeout(5, 0);
    for (int i = 0; i < 20; ++i) {
      auto res = c.Get("/info", {{"x-token", "t"}});
      ASSERT_TRUE(res) << i;
      EXPECT_EQ(res->body, R"({"success":0,"result":7})");
      // The login check runs there too.
      res = c.Get("/info");
      ASSERT_TRUE(res) << i;
      EXPECT_EQ(res->body, R"({"success":-1,"scope":-3001,"message":"请先登录"})");
    }
    {
      std::lock_guard<std::mutex> lock(mu);
      release = true;
    }
    cv.notify_all();
    for (auto& f : waiting) EXPECT_EQ(f.get(), 200);
    EXPECT_EQ(held.load(), slow);
    server_.reset();
  }
}

// Many clients at once over every loop: each gets its own answers on its
// kept-alive connection.
TEST_F(RouterServer, ConnectionsSpreadOverLoopsKeepTheirAnswers) {
  for (unsigned loops : {1u, 2u, 4u}) {
    SCOPED_TRACE("event loops: " + std::to_string(loops));
    Start({
        {"GET", "/q/:n", false, [](Request& r) { ReplyResult(r, r.params["n"]); }, "quick", true},
        {"POST", "/w/:n", false,
         [](Request& r) {
           auto body = r.Body();
           if (!body) return ReplyError(r, body.error());
           ReplyResult(r, r.params["n"] + body.value());
         },
         "worker"},
    },
          {}, loops);
    std::vector<std::future<int>> clients;
    for (int k = 0; k < 12; ++k) {
      clients.push_back(std::async(std::launch::async, [this, k] {
        auto c = Client();
        int good = 0;
        for (int i = 0; i < 25; ++i) {
          std::string n = std::to_string(k) + "-" + std::to_string(i);
          auto res = c.Get("/q/" + n);
          good += res && res->body == R"({"success":0,"result":")" + n + "\"}";
          res = c.Post("/w/" + n, "+b", "text/plain");
          good += res && res->body == R"({"success":0,"result":")" + n + "+b\"}";
        }
        return good;
      }));
    }
    for (auto& f : clients) EXPECT_EQ(f.get(), 50);
    server_.reset();
  }
}

// A handler's answer goes out as soon as it is done, on every loop: the
// one the server runs itself is woken for it, not left to find it at its
// next round of deadlines (lengthened here to a minute, past the clients'
// patience). Fresh connections land on each loop in turn.
TEST_F(RouterServer, WorkerAnswersWakeTheirLoop) {
  for (unsigned loops : {2u, 3u}) {
    SCOPED_TRACE("event loops: " + std::to_string(loops));
    Start({
        {"GET", "/w/:n", true, [](Request& r) { ReplyResult(r, r.params["n"]); }, "worker"},
        {"POST", "/w/:n", true,
         [](Request& r) {
           auto body = r.Body();
           if (!body) return ReplyError(r, body.error());
           ReplyResult(r, r.params["n"] + body.value());
         },
         "worker body"},
    },
          [](Request& r) {
            r.user_id = 7;
            r.token = "t";
          },
          loops, std::chrono::minutes(1));
    int good = 0;
    const std::string big(200 * 1024, 'b');  // more than the body channel holds
    for (int i = 0; i < 12; ++i) {
      httplib::Client c("127.0.0.1", port_);
      c.set_read_timeout(10, 0);
      c.set_write_timeout(10, 0);
      std::string n = std::to_string(i);
      auto res = c.Get("/w/" + n);
      good += res && res->body == R"({"success":0,"result":")" + n + "\"}";
      res = c.Post("/w/" + n, big, "text/plain");
      good += res && res->body == R"({"success":0,"result":")" + n + big + "\"}";
    }
    EXPECT_EQ(good, 24);
    server_.reset();
  }
}

// Handlers that check a password run on workers of their own: with more
// of them waiting than those workers, every other request is still served
// by the request workers, and the waiting ones are served in turn.
TEST_F(RouterServer, PasswordChecksNeverHoldTheRequestWorkers) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> held{0};
  Start({
      {"POST", "/login", false,
       [&](Request& r) {
         held++;
         std::unique_lock<std::mutex> lock(mu);
         cv.wait(lock, [&] { return release; });
         ReplyOk(r);
       },
       "login", false, true},
      {"GET", "/w", false, [](Request& r) { ReplyOk(r); }, "worker"},
  });
  const int logins = static_cast<int>(config::kMaxPasswordWorkers + kMaxWorkers);
  std::vector<std::future<int>> waiting;
  for (int i = 0; i < logins; ++i) {
    waiting.push_back(std::async(std::launch::async, [this] {
      auto c = Client();
      c.set_read_timeout(30, 0);
      auto res = c.Post("/login", "{}", "application/json");
      return res ? res->status : -1;
    }));
  }
  for (int i = 0; i < 500 && held.load() < static_cast<int>(config::kMaxPasswordWorkers); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(held.load(), static_cast<int>(config::kMaxPasswordWorkers));
  // More concurrent requests than there are request workers.
  std::vector<std::future<int>> others;
  for (int i = 0; i < static_cast<int>(kMaxWorkers) + 4; ++i) {
    others.push_back(std::async(std::launch::async, [this] {
      auto c = Client();
      c.set_read_timeout(10, 0);
      auto res = c.Get("/w");
      return res ? res->status : -1;
    }));
  }
  for (auto& f : others) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(held.load(), static_cast<int>(config::kMaxPasswordWorkers));
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  for (auto& f : waiting) EXPECT_EQ(f.get(), 200);
  EXPECT_EQ(held.load(), logins);
}

}  // namespace
}  // namespace server
