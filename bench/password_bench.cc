// One bcrypt check at cost 10: the floor under every login. Times the raw
// libcrypt call (crypt_rn of a stored "$2a$10$" hash, as any program linking
// the system's libcrypt would do it) and the service's own store::CheckPassword
// over the same hash; prints the median of N rounds of each in milliseconds.
//
// Usage: password_bench [rounds]
#include <crypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "store/store.h"

namespace {

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
  if (rounds < 1) rounds = 1;
  const std::string password = "bench-password";
  auto hash = store::HashPassword(password);
  if (!hash) {
    std::fprintf(stderr, "hash: %s\n", hash.error().message.c_str());
    return 1;
  }
  auto data = std::make_unique<crypt_data>();
  std::vector<double> raw, service;
  for (int i = 0; i < rounds; ++i) {
    std::memset(data.get(), 0, sizeof(crypt_data));
    auto a = std::chrono::steady_clock::now();
    const char* out = crypt_rn(password.c_str(), hash.value().c_str(), data.get(), sizeof(crypt_data));
    auto b = std::chrono::steady_clock::now();
    if (!out || hash.value() != out) {
      std::fprintf(stderr, "crypt_rn did not reproduce the hash\n");
      return 1;
    }
    bool ok = store::CheckPassword(password, hash.value());
    auto c = std::chrono::steady_clock::now();
    if (!ok) {
      std::fprintf(stderr, "CheckPassword refused the password\n");
      return 1;
    }
    raw.push_back(std::chrono::duration<double, std::milli>(b - a).count());
    service.push_back(std::chrono::duration<double, std::milli>(c - b).count());
  }
  std::printf("bcrypt cost 10, %d rounds (hash %.7s...)\n", rounds, hash.value().c_str());
  std::printf("  raw libcrypt check     : %8.2f ms\n", Median(raw));
  std::printf("  store::CheckPassword   : %8.2f ms\n", Median(service));
  return 0;
}
