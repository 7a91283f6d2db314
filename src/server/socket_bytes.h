#pragma once
#include <cstdint>

namespace server {

// Bytes this process has read from a TCP socket so far (received and no
// longer waiting in the socket's buffer); false when the kernel does not
// tell (Linux before 4.1) or fd is not a TCP socket.
bool SocketBytesRead(int fd, uint64_t* bytes);

}  // namespace server
