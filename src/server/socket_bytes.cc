// Kept apart from the HTTP code: the kernel's struct tcp_info (with its byte
// counters) and the C library's one cannot be included together.
#include "server/socket_bytes.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <linux/tcp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace server {

namespace {

bool BytesReceived(int fd, uint64_t* bytes) {
  struct tcp_info info {};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  if (size < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return false;
  *bytes = info.tcpi_bytes_received;
  return true;
}

}  // namespace

bool SocketBytesReceived(int fd, uint64_t* bytes) { return BytesReceived(fd, bytes); }

bool SocketBytesRead(int fd, uint64_t* bytes, uint64_t* received) {
  // Received minus still queued, from two calls: data that arrives between
  // them would count as queued but not as received, so the pair is taken
  // again until no data arrived in between.
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint64_t before = 0, after = 0;
    int unread = 0;
    if (!BytesReceived(fd, &before)) return false;
    if (::ioctl(fd, SIOCINQ, &unread) != 0 || unread < 0) return false;
    if (!BytesReceived(fd, &after)) return false;
    if (before != after) continue;
    *bytes = after >= static_cast<uint64_t>(unread) ? after - static_cast<uint64_t>(unread) : 0;
    if (received) *received = after;
    return true;
  }
  return false;
}

}  // namespace server
