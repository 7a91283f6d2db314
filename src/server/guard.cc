#include "server/guard.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <thread>

#include "server/socket_bytes.h"

namespace server {
namespace {

using Clock = std::chrono::steady_clock;

// How often armed connections are checked for their size limit.
constexpr auto kCheckEvery = std::chrono::milliseconds(50);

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
};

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

  void Disarm(std::list<Watch>::iterator it) {
    std::lock_guard<std::mutex> lock(mu_);
    it->armed = false;
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      bool any = false;
      Clock::time_point now = Clock::now();
      for (Watch& w : watches_) {
        if (!w.armed) continue;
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
      if (any) {
        wake_.wait_for(lock, kCheckEvery);
      } else {
        wake_.wait(lock);
      }
    }
  }

  std::mutex mu_;
  std::condition_variable wake_;
  std::list<Watch> watches_;
  bool started_ = false;
};

// The connection served by this thread.
thread_local std::list<Watch>::iterator* current = nullptr;
// The socket accept() returned last on this thread.
thread_local int last_accepted = -1;

// A watched connection for as long as a pool thread serves it.
class Guarded {
 public:
  explicit Guarded(int sock) {
    int fd = sock < 0 ? -1 : ::fcntl(sock, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;  // unknown socket or out of descriptors: served unguarded
    watch_ = Watchdog::Get().Add(fd);
    Watchdog::Get().Arm(*watch_, Clock::now() + std::chrono::seconds(kHeaderSeconds));
    current = &*watch_;
  }
  ~Guarded() {
    current = nullptr;
    if (watch_) Watchdog::Get().Remove(*watch_);
  }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

 private:
  std::optional<std::list<Watch>::iterator> watch_;
};

// The library's thread pool; each job is the serving of one connection,
// queued by the accepting thread right after accept().
class GuardedPool : public httplib::TaskQueue {
 public:
  explicit GuardedPool(size_t threads) : pool_(threads) {}
  void enqueue(std::function<void()> fn) override {
    int sock = last_accepted;
    last_accepted = -1;
    pool_.enqueue([fn = std::move(fn), sock] {
      Guarded guarded(sock);
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
};

}  // namespace

void GuardConnections(httplib::Server& server, size_t threads) {
  server.new_task_queue = [threads] { return new GuardedPool(threads); };
}

void HeadersRead() {
  if (current) Watchdog::Get().Disarm(*current);
}

void AnswerSent() {
  if (current) Watchdog::Get().Arm(*current, Clock::now() + std::chrono::seconds(kHeaderSeconds));
}

}  // namespace server

// The HTTP library listens with a backlog of 5: in a burst of new clients
// the kernel drops connection attempts past it, and each dropped client
// waits for TCP's retransmissions (1 s, 3 s, 7 s...) while threads are free.
// This definition takes the place of the C library's listen() in the
// program and asks for the system's largest backlog instead.
extern "C" int listen(int fd, int backlog) {
  using Listen = int (*)(int, int);
  static const Listen real = reinterpret_cast<Listen>(::dlsym(RTLD_NEXT, "listen"));
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(fd, std::max(backlog, SOMAXCONN));
}

// The HTTP library accepts connections itself and hands the pool only a
// job that serves the socket, not the socket. This definition takes the
// place of the C library's accept() in the program and notes the socket for
// the pool, which the accepting thread calls next.
extern "C" int accept(int fd, struct sockaddr* __restrict addr, socklen_t* __restrict len) {
  int sock = ::accept4(fd, addr, len, 0);
  server::last_accepted = sock;
  return sock;
}
