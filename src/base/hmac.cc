/*
 * Hands the whole message to OpenSSL's one-shot HMAC call, which writes into a stack buffer sized
 * for the largest digest.
 */
#include "base/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace base {

std::optional<std::string> Hmac(const evp_md_st* digest, std::string_view key, std::string_view message) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!HMAC(digest, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
            message.size(), mac, &length)) {
    return std::nullopt;
  }
  // Built with the length because raw bytes may include zeros.
  return std::string(reinterpret_cast<const char*>(mac), length);
}

}  // namespace base
