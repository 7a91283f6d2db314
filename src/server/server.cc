// The server on libmicrohttpd: connections, the body channel between the
// event threads and the workers, answers, deadlines and per-client shares.
#include "server/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <thread>

#include "base/fs.h"
#include "base/log.h"
#include "base/pool.h"
#include "base/text.h"
#include "config/config.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// Body bytes buffered between the event thread and the handler; a full
// buffer suspends the connection until the handler takes some.
constexpr size_t kChannelBytes = 64 * 1024;
// Memory of one connection in the library (request line, headers and read
// buffer); longer headers are refused (431). The library clears it after
// every request, so each kept-alive connection holds all of it: about
// 10 KiB of headers fit, and 256 waiting connections cost about 3 MiB.
constexpr size_t kConnectionMemory = config::kConnectionMemory;
// What is dropped of a body the handler left unread before the answer goes
// out; a longer rest ends the connection without it.
constexpr uint64_t kDropAfterAnswer = 1 << 20;
constexpr auto kDropSeconds = std::chrono::seconds(1);

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string AddressText(const sockaddr* sa) {
  char buf[INET6_ADDRSTRLEN] = "";
  if (!sa) return "";
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      inet_ntop(AF_INET, reinterpret_cast<const char*>(&in6->sin6_addr) + 12, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

// The client a connection counts against: the IPv4 /24 or the IPv6 /64 of
// its address (an IPv4-mapped address as IPv4). Loopback addresses are
// clients of their own ("" with exempt set when they are not counted).
std::string ClientKey(const sockaddr* sa, bool limit_loopback) {
  if (!sa) return "";
  const unsigned char* v4 = nullptr;
  if (sa->sa_family == AF_INET) {
    v4 = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
  } else if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      v4 = reinterpret_cast<const unsigned char*>(&in6->sin6_addr) + 12;
    } else {
      if (IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)) return limit_loopback ? "6::1" : "";
      return "6" + std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 8);
    }
  }
  if (!v4) return "";
  if (v4[0] == 127) return limit_loopback ? "4" + std::string(reinterpret_cast<const char*>(v4), 4) : "";
  return "4" + std::string(reinterpret_cast<const char*>(v4), 3);
}

// One connection, from accept to close.
struct Conn {
  int fd = -1;
  std::string key;  // its client (ClientKey), "" when not counted
  std::string remote, local;  // the two addresses, as text
  // When it began to wait for a request (0 while one is under way), and
  // when that request's line arrived (0 before).
  std::atomic<int64_t> idle_since{0};
  std::atomic<int64_t> line_at{0};
  // An answer went out with the request's body unread: the socket lingers.
  std::atomic<bool> linger{false};
};

// A connection ended with its client still sending: its socket is kept a
// moment and what arrives is dropped, so that closing it does not reset the
// connection before the client has read the answer.
struct Lingering {
  int fd;
  int64_t until_ms;
  size_t left;
};
constexpr int64_t kLingerMs = 1000;
constexpr size_t kLingerBytes = 1 << 20;

// One request: the handler's side (worker) and the connection's side
// (event thread) meet here.
struct Exchange final : BodySource {
  Server::Impl* server = nullptr;
  MHD_Connection* conn = nullptr;
  // The connection is served by the loop of Loop(), which the library
  // does not wake when a connection is resumed (it has no wake channel
  // of its own when it is not running its own thread): Loop() is woken
  // through Impl::wake instead.
  bool on_own = false;
  Conn* c = nullptr;
  std::string target;
  std::unique_ptr<Request> request;
  const Route* route = nullptr;
  size_t max_body = 0;
  bool body_expected = false;
  bool begun = false;
  int64_t declared = -1;
  Clock::time_point headers_at;
  // Owners: the connection (until the request ends) and the worker.
  std::atomic<int> refs{1};

  std::mutex mu;
  std::condition_variable cv;
  std::string buf;  // body bytes not taken yet, from buf_off
  size_t buf_off = 0;
  uint64_t received = 0;
  bool dispatched = false;  // a worker has the handler
  bool at_headers = false;  // suspended right after the headers
  bool reading = false;    // the library reads the body
  bool body_end = false;   // the whole body has arrived
  bool failed = false;     // the body will not arrive
  std::string fail_text;
  bool answered = false;   // the handler is done
  Clock::time_point answered_at;
  uint64_t discarded = 0;  // body bytes dropped after the answer
  bool suspended = false;  // the connection waits for the handler
  bool ended = false;      // the request is over on the connection's side

  void Release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }

  // With mu held: lets the connection go on, when it waits.
  void ResumeLocked();

  long Read(char* out, size_t n) override {
    std::unique_lock<std::mutex> lock(mu);
    for (;;) {
      size_t have = buf.size() - buf_off;
      if (have > 0) {
        size_t take = std::min(n, have);
        std::memcpy(out, buf.data() + buf_off, take);
        buf_off += take;
        if (buf_off == buf.size()) {
          buf.clear();
          buf_off = 0;
        }
        ResumeLocked();
        return static_cast<long>(take);
      }
      if (!body_expected || body_end) return 0;
      if (failed || ended) {
        if (fail_text.empty()) fail_text = "unexpected EOF";
        return -1;
      }
      ResumeLocked();
      cv.wait(lock);
    }
  }
  std::string error() const override { return fail_text; }
};

}  // namespace

struct Server::Impl {
  // Wakes Loop() (an eventfd; -1 without a loop of its own), and what
  // Loop() polls: the wake channel and the library's epoll set.
  int wake = -1;
  int outer = -1;
  void Wake() const {
    if (wake < 0) return;
    uint64_t one = 1;
    ssize_t n = ::write(wake, &one, sizeof one);
    (void)n;  // a full counter wakes the loop all the same
  }

  ServerOptions options;
  int listen_fd = -1;
  int port = 0;
  // The connections are shared between two event loops on the one
  // listening socket: the library's own threads (pooled; none on a single
  // core) and the thread that runs Loop() (own), which also keeps the
  // deadlines. A service at rest thus holds no thread for deadlines alone.
  MHD_Daemon* pooled = nullptr;
  MHD_Daemon* own = nullptr;
  bool looping = false;  // Loop() runs
  bool finish = false;   // Loop() returns
  base::WorkPool workers{base::WorkPool::Options{kMaxWorkers, 0, std::chrono::milliseconds(10'000)}};
  base::WorkPool password_workers{
      base::WorkPool::Options{config::kMaxPasswordWorkers, 0, std::chrono::milliseconds(10'000)}};

  std::mutex conns_mu;
  std::condition_variable stop_cv;
  std::list<Conn*> conns;
  std::vector<Lingering> lingering;
  std::map<std::string, int> per_client;
  bool stopping = false;
  std::thread loop_thread;
  std::atomic<int> running{0};  // handlers under way

  // ---- callbacks (event threads)

  static MHD_Result OnAccept(void* cls, const sockaddr* addr, socklen_t) {
    auto* self = static_cast<Impl*>(cls);
    std::string key = ClientKey(addr, self->options.limit_loopback);
    if (key.empty()) return MHD_YES;
    std::lock_guard<std::mutex> lock(self->conns_mu);
    auto it = self->per_client.find(key);
    return it != self->per_client.end() && it->second >= self->options.max_per_client ? MHD_NO : MHD_YES;
  }

  static void OnConnection(void* cls, MHD_Connection* connection, void** socket_context,
                           MHD_ConnectionNotificationCode code) {
    auto* self = static_cast<Impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* c = new Conn;
      const MHD_ConnectionInfo* fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
      c->fd = fd ? fd->connect_fd : -1;
      const MHD_ConnectionInfo* addr = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
      c->key = ClientKey(addr ? addr->client_addr : nullptr, self->options.limit_loopback);
      c->remote = AddressText(addr ? addr->client_addr : nullptr);
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      if (c->fd >= 0 && ::getsockname(c->fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) {
        c->local = AddressText(reinterpret_cast<sockaddr*>(&ss));
      }
      c->idle_since = NowMs();
      *socket_context = c;
      std::lock_guard<std::mutex> lock(self->conns_mu);
      self->conns.push_back(c);
      if (!c->key.empty()) ++self->per_client[c->key];
      return;
    }
    auto* c = static_cast<Conn*>(*socket_context);
    if (!c) return;
    {
      std::lock_guard<std::mutex> lock(self->conns_mu);
      self->conns.remove(c);
      if (c->linger && c->fd >= 0 && !self->stopping) {
        int fd = ::fcntl(c->fd, F_DUPFD_CLOEXEC, 0);
        if (fd >= 0) {
          ::shutdown(fd, SHUT_WR);
          self->lingering.push_back({fd, NowMs() + kLingerMs, kLingerBytes});
        }
      }
      if (!c->key.empty()) {
        auto it = self->per_client.find(c->key);
        if (it != self->per_client.end() && --it->second <= 0) self->per_client.erase(it);
      }
    }
    *socket_context = nullptr;
    delete c;
  }

  static Conn* ConnOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Conn*>(info->socket_context) : nullptr;
  }

  // The request line has arrived: the exchange begins.
  static void* OnRequestLine(void* cls, const char* uri, MHD_Connection* connection) {
    auto* x = new Exchange;
    x->server = static_cast<Impl*>(cls);
    x->conn = connection;
    const MHD_ConnectionInfo* daemon = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_DAEMON);
    x->on_own = daemon && daemon->daemon == x->server->own;
    x->target = uri ? uri : "";
    x->c = ConnOf(connection);
    if (x->c) x->c->line_at = NowMs();
    return x;
  }

  static void OnCompleted(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
    auto* x = static_cast<Exchange*>(*con_cls);
    if (!x) return;
    *con_cls = nullptr;
    if (x->c) {
      x->c->line_at = 0;
      x->c->idle_since = NowMs();
    }
    {
      std::lock_guard<std::mutex> lock(x->mu);
      x->ended = true;
      x->suspended = false;
    }
    x->cv.notify_all();
    x->Release();
  }

  struct Collected {
    std::vector<Header> headers;
    std::vector<const char*> keys;
  };
  static MHD_Result CollectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
    auto* got = static_cast<Collected*>(cls);
    got->headers.push_back({key ? key : "", value ? value : ""});
    got->keys.push_back(key);
    return MHD_YES;
  }

  // Whether the request's header lines include a folded one (a line that
  // starts with a space or tab, continuing the line before). The library
  // joins such lines; they are looked for in its buffer of the request's
  // header block, which it splits in place: each line's end and each
  // header's colon become NUL bytes, every header name points into it.
  static bool Folded(const char* block, size_t size, const std::vector<const char*>& keys) {
    if (!block || size == 0 || size > kConnectionMemory) return false;
    const char* end = block + size;
    const char* first = end;
    std::vector<const char*> colons;
    for (const char* k : keys) {
      if (!k) continue;
      if (*k == ' ' || *k == '\t') return true;
      if (k < block || k >= end) continue;
      first = std::min(first, k);
      colons.push_back(k + std::strlen(k));
    }
    for (const char* p = first; p + 1 < end; ++p) {
      if (*p != '\0' || (p[1] != ' ' && p[1] != '\t')) continue;
      if (std::find(colons.begin(), colons.end(), p) == colons.end()) return true;
    }
    return false;
  }

  static MHD_Result OnAccess(void* cls, MHD_Connection* connection, const char*, const char* method, const char*,
                             const char* data, size_t* size, void** con_cls) {
    auto* self = static_cast<Impl*>(cls);
    auto* x = static_cast<Exchange*>(*con_cls);
    if (!x) return MHD_NO;
    if (!x->begun) return self->Begin(x, connection, method);

    std::unique_lock<std::mutex> lock(x->mu);
    if (*size > 0) {
      if (x->failed) return MHD_NO;
      if (x->answered) {
        // A body the handler no longer wants: a short rest is dropped so
        // that the client reads the answer; past that the connection ends.
        if (x->discarded + *size > kDropAfterAnswer || Clock::now() - x->answered_at > kDropSeconds) return MHD_NO;
        x->discarded += *size;
        *size = 0;
        return MHD_YES;
      }
      double seconds = std::chrono::duration<double>(Clock::now() - x->headers_at).count();
      const char* late = nullptr;
      if (x->received + *size > x->max_body) {
        late = "http: request body too large";
      } else if (seconds > kBodyGraceSeconds &&
                 (x->max_body <= kMaxJsonBody || x->received < kMinUploadRate * seconds)) {
        late = "http: request body too slow";
      }
      if (late) {
        x->failed = true;
        x->fail_text = late;
        lock.unlock();
        x->cv.notify_all();
        return MHD_NO;
      }
      size_t room = kChannelBytes - (x->buf.size() - x->buf_off);
      size_t take = std::min(room, *size);
      if (take > 0) {
        if (x->buf_off > 0 && x->buf_off == x->buf.size()) {
          x->buf.clear();
          x->buf_off = 0;
        }
        x->buf.append(data, take);
        x->received += take;
        *size -= take;
        x->cv.notify_all();
      }
      if (*size > 0) {
        x->suspended = true;
        MHD_suspend_connection(connection);
      }
      return MHD_YES;
    }
    if (x->at_headers) {
      // Resumed before the body: the handler has answered, or wants the body.
      x->at_headers = false;
      if (x->answered && x->body_expected) {
        // An unread body: answered now, the rest is not read and the
        // connection ends.
        if (x->c) x->c->linger = true;
        lock.unlock();
        return self->Answer(x, connection);
      }
      // A request without a body is answered in the call that follows,
      // which keeps the connection alive.
      if (!x->answered) x->reading = true;
      return MHD_YES;
    }
    // The whole request is in.
    x->body_end = true;
    if (x->answered) {
      lock.unlock();
      return self->Answer(x, connection);
    }
    if (!x->dispatched) {
      lock.unlock();
      return self->StartWorker(x, connection);
    }
    x->cv.notify_all();
    x->suspended = true;
    MHD_suspend_connection(connection);
    return MHD_YES;
  }

  MHD_Result Begin(Exchange* x, MHD_Connection* connection, const char* method) {
    x->begun = true;
    x->headers_at = Clock::now();
    if (x->c) x->c->idle_since = 0;
    Collected got;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CollectHeader, &got);
    const MHD_ConnectionInfo* block = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
    bool folded = block && Folded(method, block->header_size, got.keys);
    x->request = std::make_unique<Request>(method ? method : "", x->target, std::move(got.headers));
    Request& r = *x->request;
    if (x->c) r.SetAddresses(x->c->remote, x->c->local);
    r.SetBodySource(x);
    r.SetConnection(connection);
    x->declared = r.DeclaredLength();
    x->body_expected = x->declared > 0 || r.has_header("Transfer-Encoding");
    if (folded) {
      SendStatus(r, 400, "400 Bad Request: folded header line");
      r.CloseConnection();
    }
    if (folded || !Admit(*options.routes, r, &x->route, &x->max_body)) {
      x->answered = true;
      // Without a body the answer goes out in the library's next call,
      // which keeps the connection alive; with one, at once, and the
      // body is not read.
      if (!x->body_expected) return MHD_YES;
      if (x->c) x->c->linger = true;
      return Answer(x, connection);
    }
    // A route that never blocks is answered here, on the event thread: the
    // hand-off to a worker and back would cost more than the handler. Its
    // answer goes out in the library's next call, as above.
    if (x->route->quick && !x->body_expected) {
      Dispatch(*x->route, options.session, r);
      x->answered = true;
      return MHD_YES;
    }
    // A small body is taken whole before the handler runs, so that a slow
    // client holds no worker; a larger one streams to the handler.
    if (x->body_expected && (x->max_body <= kChannelBytes || (x->declared > 0 && x->declared <= static_cast<int64_t>(kChannelBytes)))) {
      x->reading = true;
      return MHD_YES;
    }
    x->at_headers = true;
    return StartWorker(x, connection);
  }

  // Hands the exchange to a worker; the connection waits meanwhile.
  MHD_Result StartWorker(Exchange* x, MHD_Connection* connection) {
    x->dispatched = true;
    x->refs.fetch_add(1);
    running.fetch_add(1);
    x->suspended = true;
    MHD_suspend_connection(connection);
    base::WorkPool& pool = x->route->checks_password ? password_workers : workers;
    bool queued = pool.Submit([this, x] { Work(x); });
    if (!queued) {
      running.fetch_sub(1);
      x->Release();
      return MHD_NO;
    }
    return MHD_YES;
  }

  // The handler's turn, on a worker.
  void Work(Exchange* x) {
    Dispatch(*x->route, options.session, *x->request);
    {
      std::lock_guard<std::mutex> lock(x->mu);
      x->answered = true;
      x->answered_at = Clock::now();
      x->ResumeLocked();
    }
    x->Release();
    if (running.fetch_sub(1) == 1) {
      std::lock_guard<std::mutex> lock(conns_mu);
      stop_cv.notify_all();
    }
  }

  static void FreeString(void* p) { delete static_cast<std::string*>(p); }

  // Sends the exchange's answer (event thread).
  MHD_Result Answer(Exchange* x, MHD_Connection* connection) {
    Request& r = *x->request;
    server::Answer& a = r.answer();
    MHD_Response* response = nullptr;
    if (a.file && a.file_length >= 0) {
      int fd = ::fcntl(*a.file, F_DUPFD_CLOEXEC, 0);
      if (fd >= 0) {
        response = MHD_create_response_from_fd_at_offset64(static_cast<uint64_t>(a.file_length), fd,
                                                           static_cast<uint64_t>(a.file_offset));
        if (!response) ::close(fd);
      }
      a.file.reset();
      if (!response) {
        a = server::Answer();
        a.status = 500;
        a.close = true;
      }
    }
    if (!response && !a.static_body.empty()) {
      response = MHD_create_response_from_buffer(a.static_body.size(), const_cast<char*>(a.static_body.data()),
                                                 MHD_RESPMEM_PERSISTENT);
    } else if (!response) {
      auto* body = new std::string(std::move(a.body));
      response = MHD_create_response_from_buffer_with_free_callback_cls(body->size(), body->data(), FreeString, body);
      if (!response) delete body;
    }
    if (!response) return MHD_NO;
    bool has_connection = false;
    for (const Header& h : a.headers) {
      if (base::EqualFoldAscii(h.name, "Connection")) has_connection = true;
      MHD_add_response_header(response, h.name.c_str(), h.value.c_str());
    }
    if (a.close && !has_connection) MHD_add_response_header(response, "Connection", "close");
    MHD_Result ok = MHD_queue_response(connection, static_cast<unsigned>(a.status), response);
    MHD_destroy_response(response);
    if (options.debug) {
      double millis = std::chrono::duration<double, std::milli>(Clock::now() - x->headers_at).count();
      base::PrintLine(RequestLogLine(r, a.status, millis));
    }
    return ok;
  }

  // ---- deadlines (own thread)

  // With conns_mu held: drops what lingering sockets received, and closes
  // those whose client is done, or whose time or bytes ran out.
  void Linger(int64_t now) {
    char buf[16 * 1024];
    for (size_t i = 0; i < lingering.size();) {
      Lingering& l = lingering[i];
      bool done = now >= l.until_ms;
      while (!done) {
        ssize_t n = ::recv(l.fd, buf, std::min(sizeof buf, l.left), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
          done = true;
          break;
        }
        l.left -= static_cast<size_t>(n);
        done = l.left == 0;
      }
      if (done) {
        ::close(l.fd);
        lingering[i] = lingering.back();
        lingering.pop_back();
      } else {
        ++i;
      }
    }
  }

  // The own event loop and the deadlines, until Stop() says finish. After
  // Stop() began, it stops taking connections but serves the ones it has
  // until their handlers are done.
  void Loop() {
    std::unique_lock<std::mutex> lock(conns_mu);
    looping = true;
    bool quiesced = false;
    int64_t next_tick = 0;
    while (!finish) {
      bool stop = stopping;
      auto wait = lingering.empty() ? options.tick : options.tick / 5;
      lock.unlock();
      if (stop && !quiesced && own) {
        // The socket is closed once, by Stop(), after both loops ended.
        (void)MHD_quiesce_daemon(own);
        quiesced = true;
      }
      if (outer >= 0) {
        // With work already pending (more ready connections than one round
        // takes), the library says so without setting the time: it stays 0
        // here, and the next round starts at once rather than after the
        // tick.
        MHD_UNSIGNED_LONG_LONG pending = 0;
        int ms = static_cast<int>(wait.count());
        if (MHD_get_timeout(own, &pending) == MHD_YES && pending < static_cast<MHD_UNSIGNED_LONG_LONG>(ms)) {
          ms = static_cast<int>(pending);
        }
        epoll_event ready[2];
        int n = ::epoll_wait(outer, ready, 2, ms);
        for (int i = 0; i < n; ++i) {
          if (ready[i].data.fd != wake) continue;
          uint64_t count = 0;
          ssize_t got = ::read(wake, &count, sizeof count);
          (void)got;
        }
        MHD_run(own);
      } else {
        lock.lock();
        stop_cv.wait_for(lock, wait);
        lock.unlock();
      }
      int64_t now = NowMs();
      lock.lock();
      if (!stopping && now >= next_tick) {
        Deadlines(now);
        next_tick = now + (lingering.empty() ? options.tick : options.tick / 5).count();
      }
    }
    looping = false;
    stop_cv.notify_all();
  }

  // Sets up Loop()'s polling of its own connections: the library's epoll
  // set and the wake channel, in one set of its own.
  bool WatchOwn() {
    const MHD_DaemonInfo* info = MHD_get_daemon_info(own, MHD_DAEMON_INFO_EPOLL_FD);
    wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    outer = ::epoll_create1(EPOLL_CLOEXEC);
    if (!info || wake < 0 || outer < 0) return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = info->epoll_fd;
    if (::epoll_ctl(outer, EPOLL_CTL_ADD, info->epoll_fd, &ev) != 0) return false;
    ev.data.fd = wake;
    return ::epoll_ctl(outer, EPOLL_CTL_ADD, wake, &ev) == 0;
  }

  // With conns_mu held: ends the connections past a deadline.
  void Deadlines(int64_t now) {
    Linger(now);
    for (Conn* c : conns) {
      int64_t idle = c->idle_since.load();
      int64_t line = c->line_at.load();
      bool cut = false;
      if (line != 0 && idle != 0) {
        cut = now - line > kHeaderSeconds * 1000;
      } else if (idle != 0) {
        // No request line yet: unless the client is sending one.
        int pending = 0;
        cut = now - idle > kIdleSeconds * 1000 && ::ioctl(c->fd, FIONREAD, &pending) == 0 && pending == 0;
        if (now - idle > (kIdleSeconds + kHeaderSeconds) * 1000) cut = true;
      }
      // The library sees the end of the connection and closes it.
      if (cut && c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    }
  }
};

void Exchange::ResumeLocked() {
  if (suspended && !ended) {
    suspended = false;
    MHD_resume_connection(conn);
    if (on_own) server->Wake();
  }
}

Server::Server(ServerOptions options) : impl_(std::make_unique<Impl>()) { impl_->options = std::move(options); }

Server::~Server() { Stop(); }

int Server::port() const { return impl_->port; }

base::Status Server::Listen(const std::string& host, int port, const std::string& address) {
  auto fail = [&](const char* what, int err) {
    return base::Error{"listen tcp " + address + ": " + what + ": " + base::ErrnoText(err)};
  };
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found) {
    return base::Error{"listen tcp " + address + ": lookup " + host + ": " + ::gai_strerror(rc)};
  }
  sockaddr_storage ss{};
  socklen_t len = static_cast<socklen_t>(std::min<size_t>(found->ai_addrlen, sizeof ss));
  std::memcpy(&ss, found->ai_addr, len);
  ::freeaddrinfo(found);
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("socket", errno);
  // Plain SO_REUSEADDR: a port held by another process must fail to bind,
  // which SO_REUSEPORT would hide.
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    int err = errno;
    ::close(fd);
    return fail("bind", err);
  }
  // The system's largest backlog: a burst of new clients waits in the
  // kernel's queue, not in TCP retransmissions.
  if (::listen(fd, SOMAXCONN) != 0) {
    int err = errno;
    ::close(fd);
    return fail("listen", err);
  }
  sockaddr_storage bound{};
  socklen_t blen = sizeof bound;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &blen);
  impl_->port = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                                   : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->listen_fd = fd;
  return {};
}

base::Status Server::Start(bool own_thread) {
  Impl& m = *impl_;
  if (m.listen_fd < 0) return base::Error{"http: server not listening"};
  // Writes to a closed connection fail with EPIPE instead of a signal;
  // the library may then send files with sendfile().
  ::signal(SIGPIPE, SIG_IGN);
  // One event loop per core: the library's threads run all but one, the
  // thread of Loop() the last. On a single core the library's one thread
  // uses poll() (which it offers only on its own threads), and Loop() keeps
  // the deadlines alone.
  unsigned loops = m.options.event_loops > 0 ? m.options.event_loops
                                              : std::max(1u, std::thread::hardware_concurrency());
  unsigned common = MHD_ALLOW_SUSPEND_RESUME | MHD_USE_TURBO;
  if (m.options.debug) common |= MHD_USE_ERROR_LOG;
  auto start = [&](unsigned flags, unsigned threads, int max_connections) {
    std::vector<MHD_OptionItem> items = {
        {MHD_OPTION_LISTEN_SOCKET, m.listen_fd, nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, kBodyIdleSeconds, nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, max_connections, nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Impl::OnConnection), &m},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Impl::OnCompleted), &m},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Impl::OnRequestLine), &m},
        {MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1, nullptr},
    };
    if (threads > 1) items.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(threads), nullptr});
    items.push_back({MHD_OPTION_END, 0, nullptr});
    return MHD_start_daemon(common | flags, 0, &Impl::OnAccept, &m, &Impl::OnAccess, &m, MHD_OPTION_ARRAY,
                            items.data(), MHD_OPTION_END);
  };
  if (loops == 1) {
    m.pooled = start(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL, 1, kMaxConnections);
  } else {
    // Connections at once are shared by the loops.
    int own_share = kMaxConnections / static_cast<int>(loops);
    m.pooled = start(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL, loops - 1, kMaxConnections - own_share);
    if (m.pooled) m.own = start(MHD_USE_EPOLL, 0, own_share);
  }
  if (!m.pooled || (loops > 1 && (!m.own || !m.WatchOwn()))) {
    Stop();
    return base::Error{"http: the server could not start"};
  }
  if (own_thread) m.loop_thread = std::thread([&m] { m.Loop(); });
  return {};
}

void Server::Run() { impl_->Loop(); }

void Server::Stop() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lock(m.conns_mu);
    if (m.finish) return;
    m.stopping = true;
    for (const Lingering& l : m.lingering) ::close(l.fd);
    m.lingering.clear();
  }
  m.stop_cv.notify_all();
  // No new connections; handlers under way finish and resume their
  // connections first, which both loops still serve.
  if (m.pooled) (void)MHD_quiesce_daemon(m.pooled);
  {
    std::unique_lock<std::mutex> lock(m.conns_mu);
    m.stop_cv.wait_for(lock, std::chrono::seconds(30), [&m] { return m.running.load() == 0; });
    m.finish = true;
    m.stop_cv.notify_all();
    m.Wake();
    m.stop_cv.wait(lock, [&m] { return !m.looping; });
  }
  if (m.loop_thread.joinable()) m.loop_thread.join();
  if (m.pooled) MHD_stop_daemon(m.pooled);
  if (m.own) {
    (void)MHD_quiesce_daemon(m.own);
    MHD_stop_daemon(m.own);
  }
  m.pooled = m.own = nullptr;
  if (m.wake >= 0) ::close(m.wake);
  if (m.outer >= 0) ::close(m.outer);
  m.wake = m.outer = -1;
  if (m.listen_fd >= 0) ::close(m.listen_fd);
  m.listen_fd = -1;
  m.workers.Shutdown();
  m.password_workers.Shutdown();
}

base::Status NewRouter(const std::string& address, bool debug, const std::vector<Route>* routes,
                       SessionLookup session) {
  std::string host = address;
  int port = 0;
  size_t colon = address.rfind(':');
  if (colon != std::string::npos) {
    host = address.substr(0, colon);
    int64_t p = 0;
    std::string error;
    if (!base::ParseInt64(address.substr(colon + 1), &p, &error) || p < 0 || p > 65535) {
      return base::Error{"listen tcp " + address + ": address " + address.substr(colon + 1) + ": invalid port"};
    }
    port = static_cast<int>(p);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) host = "0.0.0.0";

  ServerOptions options;
  options.routes = routes;
  options.session = std::move(session);
  options.debug = debug;
  Server server(std::move(options));
  if (auto s = server.Listen(host, port, address); !s) return s;
  if (debug) PrintRoutes(*routes);
  std::printf("plovermark:\t%s\n - debug:\t%s\nApp running at:\n - Local:\thttp://%s\n", config::kVersion,
              debug ? "true" : "false", address.c_str());
  std::fflush(stdout);
  if (debug) base::PrintLine("[vennick-debug] Listening and serving HTTP on " + address);
  if (auto s = server.Start(false); !s) return s;
  server.Run();
  return base::Error{"http: Server closed"};
}

}  // namespace server
