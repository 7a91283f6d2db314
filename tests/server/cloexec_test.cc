// No child process inherits the server's sockets: a program started while
// clients are connected (as scripts, git and npm are) sees none of them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "server/router.h"
#include "server/server.h"

extern char** environ;

namespace server {
namespace {

// Runs sh -c script with no descriptor closed on its way (posix_spawn keeps
// every descriptor that is not close-on-exec); its standard output.
std::string RunShell(const std::string& script) {
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string sh = "/bin/sh", c = "-c", text = script;
  char* argv[] = {sh.data(), c.data(), text.data(), nullptr};
  pid_t pid = -1;
  int rc = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string output;
  char buf[4096];
  ssize_t n;
  while (rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
  return output;
}

// A keep-alive client that has had one answer: the server holds its
// accepted socket, waiting for the next request.
int ConnectedClient(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fd;
  const std::string request = "GET /ping HTTP/1.1\r\nHost: a\r\n\r\n";
  (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[1024];
  while (got.find("pong") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) != 1) break;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(got.find("pong"), std::string::npos);
  return fd;
}

TEST(CloseOnExec, ChildSeesNoSocketOfTheServer) {
  std::vector<Route> routes = {
      {"GET", "/ping", false, [](Request& r) { SendStatus(r, 200, "pong"); }, "ping"},
  };
  Server server(ServerOptions{&routes});
  ASSERT_TRUE(server.Listen("127.0.0.1", 0, "127.0.0.1:0"));
  int port = server.port();
  ASSERT_GT(port, 0);
  ASSERT_TRUE(server.Start());

  std::vector<int> clients;
  for (int i = 0; i < 3; ++i) clients.push_back(ConnectedClient(port));

  // Every descriptor the child has, with what it is.
  std::string listing = RunShell("for f in /proc/self/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done");
  EXPECT_NE(listing.find("1 pipe:"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << "a socket reached the child:\n" << listing;

  for (int fd : clients) ::close(fd);
  server.Stop();
}

}  // namespace
}  // namespace server
