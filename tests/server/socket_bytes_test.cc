// The byte count behind the header size limit: what the process has read
// from a TCP socket, never more, never going back, while data keeps arriving.
#include "server/socket_bytes.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace server {
namespace {

// A connected pair of TCP sockets on 127.0.0.1.
struct TcpPair {
  TcpPair() {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    client = ::socket(AF_INET, SOCK_STREAM, 0);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    server = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~TcpPair() {
    ::close(client);
    ::close(server);
  }
  int client = -1;
  int server = -1;
};

TEST(SocketBytes, CountsWhatWasReadNotWhatIsQueued) {
  TcpPair pair;
  uint64_t n = 1;
  ASSERT_TRUE(SocketBytesRead(pair.server, &n));
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(::send(pair.client, "hello world", 11, 0), 11);
  usleep(20000);
  ASSERT_TRUE(SocketBytesRead(pair.server, &n));
  EXPECT_EQ(n, 0u);  // queued, not read
  char buf[16];
  ASSERT_EQ(::recv(pair.server, buf, 5, 0), 5);
  ASSERT_TRUE(SocketBytesRead(pair.server, &n));
  EXPECT_EQ(n, 5u);

  int pipes[2];
  ASSERT_EQ(::pipe(pipes), 0);
  EXPECT_FALSE(SocketBytesRead(pipes[0], &n));
  ::close(pipes[0]);
  ::close(pipes[1]);
}

// Data arriving between the kernel's two answers must not make the count
// fall below what was already read (which made the guard cut clients).
TEST(SocketBytes, NeverBelowWhatWasReadWhileDataArrives) {
  TcpPair pair;
  std::atomic<bool> done{false};
  std::thread sender([&] {
    char chunk[64] = {};
    while (!done) {
      if (::send(pair.client, chunk, sizeof chunk, MSG_NOSIGNAL) <= 0) break;
    }
  });
  uint64_t consumed = 0;
  char buf[256];
  for (int i = 0; i < 20000; ++i) {
    if (i % 4 == 0) {
      ssize_t got = ::recv(pair.server, buf, sizeof buf, MSG_DONTWAIT);
      if (got > 0) consumed += static_cast<uint64_t>(got);
    }
    uint64_t n = 0;
    if (!SocketBytesRead(pair.server, &n)) continue;  // kept changing: no answer
    ASSERT_EQ(n, consumed) << "at check " << i;
  }
  done = true;
  ::shutdown(pair.server, SHUT_RDWR);
  sender.join();
}

}  // namespace
}  // namespace server
