// libFuzzer target for requests as they arrive on a connection: request
// line, header lines and body framing (lengths, chunks, chunk extensions
// and trailers), sent as raw bytes to the service's server in-process on
// 127.0.0.1. The library parses them; the target checks what this program
// does with the result: the guards, the body channel between the event
// thread and the handlers, the answers.
//
// Input: the bytes of one connection. Checks, per input: whatever comes
// back is an HTTP/1.1 answer, a handler never sees more body than its
// limit, and the server answers a normal request afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"
#include "server/server.h"

namespace {

server::Server* g_server = nullptr;
std::vector<server::Route>* g_routes = nullptr;
int g_port = 0;

void Echo(server::Request& r) {
  auto body = r.Body();
  if (!body) return server::ReplyError(r, body.error());
  if (body->size() > server::kMaxJsonBody) std::abort();
  server::ReplyResult(r, static_cast<int64_t>(body->size()));
}

void Form(server::Request& r) {
  size_t seen = 0;
  base::Status s = r.ReadMultipart([](const server::PartHeader&) { return true; },
                                   [&](std::string_view piece) {
                                     seen += piece.size();
                                     return true;
                                   });
  if (seen > r.body_limit()) std::abort();
  server::Reply(r, s);
}

// Sends bytes on a new connection, ends the sending side if asked, and
// returns what comes back, waiting at most wait_ms for each piece; status
// says how the exchange ended.
std::string Exchange(std::string_view bytes, int wait_ms, bool end_sending, std::string* status = nullptr) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) std::abort();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(g_port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  if (end_sending) ::shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) != 1) {
      if (status) *status = "no answer within " + std::to_string(wait_ms) + " ms";
      break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && status) *status = "receive error " + std::to_string(errno);
    if (n == 0 && status) *status = "closed by the server";
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return got;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_routes = new std::vector<server::Route>{
      // Answered on the event thread: workers may all be held meanwhile by
      // earlier inputs' unfinished bodies (everyone here is logged in, and
      // such a body holds its worker until its deadline).
      {"GET", "/ping", false, [](server::Request& r) { server::SendStatus(r, 200, "pong"); }, "ping", true},
      {"POST", "/open", false, Echo, "open"},
      {"POST", "/echo", true, Echo, "echo"},
      {"PUT", "/form", true, Form, "form"},
  };
  // A caller with an x-token header is logged in.
  g_server = new server::Server(server::ServerOptions{g_routes, [](server::Request& r) {
                                                        if (r.header("x-token").empty()) return;
                                                        r.user_id = 1;
                                                        r.token = "t";
                                                      }});
  if (!g_server->Listen("127.0.0.1", 0, "127.0.0.1:0") || !g_server->Start()) std::abort();
  g_port = g_server->port();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string got = Exchange(std::string_view(reinterpret_cast<const char*>(data), size), 1000, true);
  if (!got.empty() && got.rfind("HTTP/1.", 0) != 0) {
    std::fprintf(stderr, "request: not an HTTP answer: %.80s\n", got.c_str());
    std::abort();
  }
  // A loaded machine may take a while; a server that stopped never answers.
  // The ping keeps its sending side open all the same: the library drops
  // the answer to a request handed to a worker when the client ended its
  // side meanwhile.
  std::string how;
  std::string ping = Exchange("GET /ping HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", 10000, false, &how);
  if (ping.find("\r\n\r\npong") == std::string::npos) {
    std::fprintf(stderr, "request: the server stopped answering (%s): %.200s\n", how.c_str(), ping.c_str());
    std::abort();
  }
  return 0;
}
