#include "base/rand.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr unsigned kAlphabetSize = 62;

// Kernels before 3.17 (routers on 2.6.36 among them) have no getrandom:
// there the bytes come from /dev/urandom, kept open after the first use.
uint8_t UrandomByte() {
  static const int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  uint8_t b = 0;
  while (fd >= 0 && read(fd, &b, 1) != 1) {
    if (errno != EINTR) break;
  }
  return b;
}

uint8_t RandomByte() {
  uint8_t b = 0;
  while (getrandom(&b, 1, 0) != 1) {
    if (errno == ENOSYS) return UrandomByte();
    if (errno != EINTR) break;
  }
  return b;
}

}  // namespace

std::string Rand(int n) {
  std::string out;
  out.reserve(n > 0 ? n : 0);
  while (static_cast<int>(out.size()) < n) {
    uint8_t b = RandomByte();
    // 248 = 4 * 62: rejecting the rest keeps the draw uniform.
    if (b >= 248) continue;
    out.push_back(kAlphabet[b % kAlphabetSize]);
  }
  return out;
}

}  // namespace base
