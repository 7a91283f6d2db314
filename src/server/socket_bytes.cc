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

bool SocketBytesRead(int fd, uint64_t* bytes) {
  struct tcp_info info {};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return false;
  if (size < offsetof(struct tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return false;
  int unread = 0;
  if (::ioctl(fd, SIOCINQ, &unread) != 0 || unread < 0) return false;
  uint64_t received = info.tcpi_bytes_received;
  *bytes = received >= static_cast<uint64_t>(unread) ? received - static_cast<uint64_t>(unread) : 0;
  return true;
}

}  // namespace server
