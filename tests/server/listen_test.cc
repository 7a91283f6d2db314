// The listening socket of the server holds a burst of connections that are
// not accepted yet (a small backlog would leave the rest of a burst waiting
// for TCP retransmissions), and a port another socket holds fails to bind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "server/server.h"

namespace server {
namespace {

// The listening socket of this process on port (inode lookup in /proc).
int ListeningSocket(int port) {
  for (int fd = 3; fd < 1024; ++fd) {
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || addr.sin_family != AF_INET) continue;
    if (ntohs(addr.sin_port) != port) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) return fd;
  }
  return -1;
}

TEST(Listen, BacklogHoldsABurstOfConnectionsNotYetAccepted) {
  std::vector<Route> routes;
  Server server(ServerOptions{&routes});
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, "127.0.0.1:0"));
  int listener = ListeningSocket(server.port());
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  // Options: SO_REUSEADDR, never SO_REUSEPORT (which would let a second
  // process bind the same port), close-on-exec.
  int opt = 0;
  socklen_t size = sizeof opt;
  ASSERT_EQ(::getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &opt, &size), 0);
  EXPECT_NE(opt, 0);
  ASSERT_EQ(::getsockopt(listener, SOL_SOCKET, SO_REUSEPORT, &opt, &size), 0);
  EXPECT_EQ(opt, 0);
  EXPECT_NE(::fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);

  // Nobody accepts (the server is not started): a connection completes
  // only while the queue has room.
  constexpr int kClients = 64;
  std::vector<pollfd> clients;
  for (int i = 0; i < kClients; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(rc == 0 || errno == EINPROGRESS) << errno;
    clients.push_back({fd, POLLOUT, 0});
  }
  int connected = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pollfd& c : clients) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (::poll(&c, 1, static_cast<int>(std::max<long long>(left.count(), 0))) == 1) {
      int err = 0;
      socklen_t esize = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &esize);
      if (err == 0) ++connected;
    }
    ::close(c.fd);
  }
  EXPECT_EQ(connected, kClients);

  // The same port again fails to bind, with the system's words.
  Server second(ServerOptions{&routes});
  std::string address = "127.0.0.1:" + std::to_string(server.port());
  base::Status s = second.Listen("127.0.0.1", server.port(), address);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().message, "listen tcp " + address + ": bind: address already in use");
}

}  // namespace
}  // namespace server
