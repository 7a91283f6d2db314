#pragma once
#include <cstdint>

namespace server {

// Bytes this process has read from a TCP socket so far (received and no
// longer waiting in the socket's buffer); false when the kernel does not
// tell (Linux before 4.1) or fd is not a TCP socket. With received, also
// the bytes received so far, from the same reading.
bool SocketBytesRead(int fd, uint64_t* bytes, uint64_t* received = nullptr);
// Bytes the kernel has received on a TCP socket so far, read or not; false
// as above.
bool SocketBytesReceived(int fd, uint64_t* bytes);

}  // namespace server
