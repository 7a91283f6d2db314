// A listening socket of this program holds a burst of connections that are
// not accepted yet; with the HTTP library's own backlog of 5, the rest of a
// burst would wait for TCP retransmissions.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "server/guard.h"

namespace server {
namespace {

TEST(Listen, BacklogHoldsABurstOfConnectionsNotYetAccepted) {
  // The program's listen() comes with the connection guard.
  void (*volatile guard)(httplib::Server&, size_t) = &GuardConnections;
  (void)guard;

  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 5), 0);  // what the HTTP library asks for
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);

  // Nobody accepts: a connection completes only while the queue has room.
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
      socklen_t size = sizeof err;
      ::getsockopt(c.fd, SOL_SOCKET, SO_ERROR, &err, &size);
      if (err == 0) ++connected;
    }
    ::close(c.fd);
  }
  ::close(listener);
  EXPECT_EQ(connected, kClients);
}

}  // namespace
}  // namespace server
