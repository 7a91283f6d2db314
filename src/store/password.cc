// Password hashing: bcrypt through libcrypt.
#include <crypt.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/fs.h"
#include "store/store.h"

namespace store {

base::Result<std::string> HashPassword(const std::string& password) {
  // bcrypt uses only the first 72 bytes, so longer passwords that differ after them would share a
  // hash.
  if (password.size() > 72) return base::Error{"bcrypt: password length exceeds 72 bytes"};
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  // Cost 10 means 2^10 = 1024 rounds. With no random bytes passed in, libcrypt draws the salt from
  // the system.
  if (!crypt_gensalt_rn("$2a$", 10, nullptr, 0, setting, sizeof setting)) {
    return base::Error{"bcrypt: " + base::ErrnoText(errno)};
  }
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  const char* hash = crypt_rn(password.c_str(), setting, data.get(), sizeof(crypt_data));
  if (!hash || hash[0] == '*') return base::Error{"bcrypt: cannot hash password"};
  return std::string(hash);
}

bool CheckPassword(const std::string& password, const std::string& hash) {
  // A hash shorter than 7 characters cannot even hold the "$2a$10$" prefix.
  if (password.size() > 72 || hash.size() < 7) return false;
  auto data = std::make_unique<crypt_data>();
  std::memset(data.get(), 0, sizeof(crypt_data));
  // The stored hash doubles as the setting, since it begins with the method, cost and salt.
  const char* computed = crypt_rn(password.c_str(), hash.c_str(), data.get(), sizeof(crypt_data));
  if (!computed || computed[0] == '*') return false;
  size_t n = std::strlen(computed);
  if (n != hash.size()) return false;
  unsigned char diff = 0;
  // Collects the differences of all bytes without an early exit, so the time does not tell where
  // the first mismatch is.
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(computed[i] ^ hash[i]);
  return diff == 0;
}

}  // namespace store
