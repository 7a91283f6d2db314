#include "server/guard.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/pool.h"
#include "server/socket_bytes.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// How often armed connections are checked for their size limit.
constexpr auto kCheckEvery = std::chrono::milliseconds(50);
// A kept-alive connection idle this long may be ended for a waiting one.
// A client busy with requests gets "Connection: close" on its next answer
// instead: ending its socket while it sends the next request would make it
// send that again.
constexpr auto kIdleBeforeEnd = std::chrono::milliseconds(250);

// Ends a TCP connection at once. shutdown() alone lets a reader go on
// taking what is queued and still arriving; connecting to AF_UNSPEC drops
// the queues and resets the connection, so the serving thread's next read
// fails.
void Abort(int fd) {
  ::shutdown(fd, SHUT_RDWR);
  sockaddr unspec{};
  unspec.sa_family = AF_UNSPEC;
  ::connect(fd, &unspec, sizeof unspec);
}

struct Watch {
  explicit Watch(int dup_fd) : fd(dup_fd) {}
  int fd;  // a duplicate of the connection's socket, owned by the watch
  bool armed = false;
  Clock::time_point deadline;
  bool counted = false;  // whether read_at_arm is known
  uint64_t read_at_arm = 0;
  bool awaiting_first_byte = false;
  Clock::time_point first_byte_deadline;
  // Kept alive after an answer, no byte of a next request received yet.
  bool idle = false;
  Clock::time_point idle_since;
  uint64_t received_at_idle = 0;
};

// Connections accepted and queued that no thread serves yet.
std::atomic<int> waiting_connections{0};

// One thread that ends connections over their limits. Ending the duplicate
// ends the socket, and wakes the thread blocked in a read of the original;
// the duplicate also keeps the descriptor number from being reused for
// another file while it is watched.
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog* watchdog = new Watchdog;  // its thread runs until exit
    return *watchdog;
  }

  std::list<Watch>::iterator Add(int fd) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!started_) {
      std::thread([this] { Loop(); }).detach();
      started_ = true;
    }
    watches_.emplace_back(fd);
    return std::prev(watches_.end());
  }

  void Remove(std::list<Watch>::iterator it) {
    std::lock_guard<std::mutex> lock(mu_);
    ::close(it->fd);
    watches_.erase(it);
  }

  void Arm(std::list<Watch>::iterator it, Clock::time_point deadline) {
    uint64_t read = 0;
    bool counted = SocketBytesRead(it->fd, &read);
    {
      std::lock_guard<std::mutex> lock(mu_);
      it->armed = true;
      it->deadline = deadline;
      it->counted = counted;
      it->read_at_arm = read;
    }
    wake_.notify_one();
  }

  // The connection must have sent a byte by deadline.
  void AwaitFirstByte(std::list<Watch>::iterator it, Clock::time_point deadline) {
    std::lock_guard<std::mutex> lock(mu_);
    it->awaiting_first_byte = true;
    it->first_byte_deadline = deadline;
  }

  void Disarm(std::list<Watch>::iterator it) {
    std::lock_guard<std::mutex> lock(mu_);
    it->armed = false;
    it->idle = false;
  }

  // The connection waits for its next request after an answer: armed as
  // for a request's headers, and while other connections wait for a thread
  // it may be ended. One reading of the socket's counters serves both.
  void ArmIdle(std::list<Watch>::iterator it, Clock::time_point deadline) {
    uint64_t read = 0, received = 0;
    bool counted = SocketBytesRead(it->fd, &read, &received);
    {
      std::lock_guard<std::mutex> lock(mu_);
      it->armed = true;
      it->deadline = deadline;
      it->counted = counted;
      it->read_at_arm = read;
      it->idle = counted;
      it->idle_since = Clock::now();
      it->received_at_idle = received;
    }
    wake_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      bool any = false;
      Clock::time_point now = Clock::now();
      for (Watch& w : watches_) {
        if (!w.armed) continue;
        if (w.awaiting_first_byte) {
          uint64_t received = 0;
          if (!SocketBytesReceived(w.fd, &received) || received > 0) {
            w.awaiting_first_byte = false;
          } else if (now >= w.first_byte_deadline) {
            Abort(w.fd);
            w.armed = false;
            continue;
          }
        }
        uint64_t read = 0;
        bool over = now >= w.deadline || (w.counted && SocketBytesRead(w.fd, &read) && read > w.read_at_arm &&
                                          read - w.read_at_arm > kMaxHeaderBytes);
        if (over) {
          Abort(w.fd);
          w.armed = false;
        } else {
          any = true;
        }
      }
      // Connections that waited for a thread through two checks: every
      // thread is taken. Kept-alive connections that wait for a next request
      // make room, the longest idle first; HTTP lets a server end an idle
      // kept-alive connection at any time, and the client opens a new one.
      int waiting = waiting_connections.load();
      if (waiting > 0 && waited_last_check_) EndIdle(waiting);
      waited_last_check_ = waiting > 0;
      if (any) {
        wake_.wait_for(lock, kCheckEvery);
      } else {
        wake_.wait(lock);
      }
    }
  }

  // Ends up to n kept-alive connections idle for kIdleBeforeEnd, the longest idle first,
  // skipping any whose client has begun its next request.
  void EndIdle(int n) {
    std::vector<Watch*> idle;
    Clock::time_point now = Clock::now();
    for (Watch& w : watches_) {
      if (w.armed && w.idle && now - w.idle_since >= kIdleBeforeEnd) idle.push_back(&w);
    }
    std::sort(idle.begin(), idle.end(), [](const Watch* a, const Watch* b) { return a->idle_since < b->idle_since; });
    for (Watch* w : idle) {
      if (n <= 0) break;
      uint64_t received = 0;
      if (!SocketBytesReceived(w->fd, &received) || received != w->received_at_idle) continue;
      // A plain FIN: the serving thread reads the end and lets the
      // connection go; the client sees an orderly close.
      ::shutdown(w->fd, SHUT_RDWR);
      w->armed = false;
      w->idle = false;
      --n;
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::list<Watch> watches_;
  bool started_ = false;
  bool waited_last_check_ = false;
};

// The connection served by this thread.
thread_local std::list<Watch>::iterator* current = nullptr;
// Whether the connection served by this thread ends after the answer.
thread_local bool close_after_answer = false;
// Whether it ends at once, without waiting for the client to stop sending.
thread_local bool end_at_once = false;
// The socket accept() returned last on this thread.
thread_local int last_accepted = -1;

// Open connections per client address, from accept() until the connection
// is closed (waiting in the queue counts).
class AddressTable {
 public:
  static AddressTable& Get() {
    static AddressTable* table = new AddressTable;  // used until exit
    return *table;
  }
  // Counts one more connection from key; false (nothing counted) when the
  // address already holds kMaxPerAddress.
  bool Take(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    int& n = open_[key];
    if (n >= kMaxPerAddress) return false;
    ++n;
    return true;
  }
  void Release(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = open_.find(key);
    if (it == open_.end()) return;
    if (--it->second <= 0) open_.erase(it);
  }

 private:
  std::mutex mu_;
  std::map<std::string, int> open_;
};

// The client address of a connection as bytes (IPv4-mapped IPv6 addresses
// as IPv4); "" when unknown.
std::string PeerKey(int sock) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return "";
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    return std::string(reinterpret_cast<const char*>(&in->sin_addr), 4);
  }
  if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      return std::string(reinterpret_cast<const char*>(&in6->sin6_addr) + 12, 4);
    }
    return std::string(reinterpret_cast<const char*>(&in6->sin6_addr), 16);
  }
  return "";
}

// After the answer to a connection that is to end: stop sending, give the
// client a moment to read the answer and stop sending its body (what it
// sends is dropped), then end the connection so that nothing more is read.
void EndAfterAnswer(int fd) {
  constexpr auto kLinger = std::chrono::seconds(1);
  constexpr size_t kLingerBytes = 1 << 20;
  ::shutdown(fd, SHUT_WR);
  auto until = Clock::now() + kLinger;
  size_t dropped = 0;
  char buf[16 * 1024];
  bool client_done = false;
  while (!client_done && dropped < kLingerBytes) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) client_done = true;
    else dropped += static_cast<size_t>(n);
  }
  if (client_done) {
    ::shutdown(fd, SHUT_RDWR);
  } else {
    Abort(fd);
  }
}

// A watched connection for as long as a pool thread serves it.
class Guarded {
 public:
  Guarded(int sock, Clock::time_point accepted) {
    close_after_answer = false;
    end_at_once = false;
    int fd = sock < 0 ? -1 : ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;  // unknown socket or out of descriptors: served unguarded
    watch_ = Watchdog::Get().Add(fd);
    Watchdog::Get().AwaitFirstByte(*watch_, accepted + std::chrono::seconds(kFirstByteSeconds));
    Watchdog::Get().Arm(*watch_, Clock::now() + std::chrono::seconds(kHeaderSeconds));
    current = &*watch_;
  }
  ~Guarded() {
    current = nullptr;
    close_after_answer = false;
    end_at_once = false;
    if (watch_) Watchdog::Get().Remove(*watch_);
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

 private:
  std::optional<std::list<Watch>::iterator> watch_;
};

// The library's task queue, on the request threads; each job is the serving of one connection,
// queued by the accepting thread right after accept().
class GuardedPool : public httplib::TaskQueue {
 public:
  explicit GuardedPool(size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    int sock = last_accepted;
    last_accepted = -1;
    Clock::time_point accepted = Clock::now();
    std::string key = sock < 0 ? "" : PeerKey(sock);
    if (!key.empty() && !AddressTable::Get().Take(key)) {
      // Over the address's share: closed before a thread is spent on it.
      ::close(sock);
      return;
    }
    waiting_connections.fetch_add(1);
    bool queued = pool_.Submit([fn = std::move(fn), sock, accepted, key] {
      waiting_connections.fetch_sub(1);
      {
        Guarded guarded(sock, accepted);
        fn();
      }
      if (!key.empty()) AddressTable::Get().Release(key);
    });
    if (!queued) {
      waiting_connections.fetch_sub(1);
      // Shutting down, or no thread to be had: the connection is dropped.
      if (sock >= 0) ::close(sock);
      if (!key.empty()) AddressTable::Get().Release(key);
    }
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  RequestPool pool_;
};

}  // namespace

void GuardConnections(httplib::Server& server, size_t threads) {
  server.new_task_queue = [threads] { return new GuardedPool(threads); };
}

void HeadersRead() {
  if (current) Watchdog::Get().Disarm(*current);
}

void AnswerSent() {
  if (!current) return;
  if (close_after_answer) {
    close_after_answer = false;
    Watchdog::Get().Disarm(*current);
    if (end_at_once) {
      // The request was read whole: the answer goes out before the FIN.
      end_at_once = false;
      ::shutdown((*current)->fd, SHUT_RDWR);
    } else {
      EndAfterAnswer((*current)->fd);
    }
    return;
  }
  Watchdog::Get().ArmIdle(*current, Clock::now() + std::chrono::seconds(kHeaderSeconds));
}

void CloseAfterAnswer() { close_after_answer = true; }

int ConnectionSocket() { return current ? (*current)->fd : -1; }

bool EndIfConnectionsWait() {
  if (waiting_connections.load() == 0) return false;
  if (!close_after_answer) end_at_once = true;
  close_after_answer = true;
  return true;
}

}  // namespace server

// The HTTP library listens with a backlog of 5: in a burst of new clients
// the kernel drops connection attempts past it, and each dropped client
// waits for TCP's retransmissions (1 s, 3 s, 7 s...) while threads are free.
// This definition takes the place of the C library's listen() in the
// program and asks for the system's largest backlog instead. The library
// also opens its sockets without close-on-exec: the listening socket gets
// it here. The system call is made directly: a static program has no next
// listen() to look up.
extern "C" int listen(int fd, int backlog) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  backlog = std::max(backlog, SOMAXCONN);
#ifdef SYS_listen
  return static_cast<int>(::syscall(SYS_listen, fd, backlog));
#else
  using Listen = int (*)(int, int);
  static const Listen real = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, backlog);
#endif
}

// The HTTP library accepts connections itself and hands the pool only a
// job that serves the socket, not the socket. This definition takes the
// place of the C library's accept() in the program, accepts the socket
// close-on-exec (a child process started later must not hold a client's
// connection) and notes it for the pool, which the accepting thread calls
// next.
extern "C" int accept(int fd, struct sockaddr* __restrict addr, socklen_t* __restrict len) {
  int sock = ::accept4(fd, addr, len, SOCK_CLOEXEC);
  server::last_accepted = sock;
  return sock;
}
