#pragma once
// The HTTP face of the service: the routes it is handed (the JSON API and
// the embedded web interface), on one address.
//
// Connections are served by event loops of an event-driven HTTP library
// (libmicrohttpd), one per core: the library's threads run all but one, the
// thread that runs the server (Run(), or a thread of its own) the last one,
// together with the deadlines (on a single core the library's one thread
// polls, and that thread keeps the deadlines alone). A connection costs no
// thread while it waits.
// Each request's headers are checked on its event thread as soon as they
// are in (router.h, Admit). Its handler then runs there too when its route
// never blocks (Route::quick), else on a worker while the connection is
// suspended, and pulls the body through a small buffer that the event
// thread fills, so a connection holds a bounded amount of memory however
// large its body. The answer goes out when the connection is resumed;
// files go out with sendfile().
//
// Time limits: a connection with no request under way is ended after
// kIdleSeconds without a request line; a request's headers must be in
// within kHeaderSeconds of its request line; a body must keep coming
// (kBodyIdleSeconds), and after kBodyGraceSeconds a body of up to
// kMaxJsonBody must be whole and a larger one must have come at
// kMinUploadRate on average. Each client, an IPv4 /24 or an IPv6 /64,
// holds at most kMaxPerClient connections (loopback clients are counted
// apart, see ServerOptions).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/limits.h"
#include "server/router.h"

namespace server {

// The server's limits (config/limits.h).
using config::kBodyGraceSeconds;
using config::kBodyIdleSeconds;
using config::kHeaderSeconds;
using config::kIdleSeconds;
using config::kMaxConnections;
using config::kMaxPerClient;
using config::kMaxWorkers;
using config::kMinUploadRate;

struct ServerOptions {
  const std::vector<Route>* routes = nullptr;  // must outlive the server
  SessionLookup session;
  bool debug = false;  // request log on standard output
  // Whether loopback clients are held to kMaxPerClient as well. Off in the
  // service: a local proxy or tool speaks for many clients.
  bool limit_loopback = false;
  int max_per_client = kMaxPerClient;
  // Event loops; 0: one per core. With one, poll() instead of epoll.
  unsigned event_loops = 0;
  // How often the deadlines are checked (tests lengthen it, to show that
  // no answer waits for it).
  std::chrono::milliseconds tick{250};
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();  // Stop()
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Binds host:port (port 0: a free one) with SO_REUSEADDR and the
  // system's largest backlog; errors read "listen tcp <address>: ...".
  base::Status Listen(const std::string& host, int port, const std::string& address);
  int port() const;
  // Starts serving. With own_thread, the last event loop and the
  // connection deadlines run on a thread of their own; otherwise call Run().
  base::Status Start(bool own_thread = true);
  // Runs the last event loop and the connection deadlines until Stop().
  void Run();
  // Stops taking connections, lets running handlers finish, ends every
  // connection.
  void Stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Builds the server over routes (which must outlive it) and the session
// lookup, prints the banner on standard output and serves on address
// ("host:port") until it fails; returns that error.
base::Status NewRouter(const std::string& address, bool debug, const std::vector<Route>* routes,
                       SessionLookup session);

}  // namespace server
