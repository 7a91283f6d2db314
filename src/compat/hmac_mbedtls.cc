// OpenSSL's HMAC interface as far as vennick uses it, over mbed TLS: the
// static router builds link mbed TLS (smaller, and what their libcurl uses)
// and no OpenSSL. Built only for those builds (cmake/router.cmake).
#include <mbedtls/md.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

struct evp_md_st {
  mbedtls_md_type_t type;
};

namespace {
const evp_md_st kSha256{MBEDTLS_MD_SHA256};
const evp_md_st kSha384{MBEDTLS_MD_SHA384};
const evp_md_st kSha512{MBEDTLS_MD_SHA512};
}  // namespace

extern "C" {

const EVP_MD* EVP_sha256(void) { return &kSha256; }
const EVP_MD* EVP_sha384(void) { return &kSha384; }
const EVP_MD* EVP_sha512(void) { return &kSha512; }

unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* d, size_t n,
                    unsigned char* md, unsigned int* md_len) {
  if (evp_md == nullptr || md == nullptr || key_len < 0) return nullptr;
  const mbedtls_md_info_t* info = mbedtls_md_info_from_type(evp_md->type);
  if (info == nullptr) return nullptr;
  static const unsigned char kEmpty = 0;
  if (mbedtls_md_hmac(info, key_len > 0 ? static_cast<const unsigned char*>(key) : &kEmpty,
                      static_cast<size_t>(key_len), n > 0 ? d : &kEmpty, n, md) != 0) {
    return nullptr;
  }
  if (md_len != nullptr) *md_len = mbedtls_md_get_size(info);
  return md;
}

int CRYPTO_memcmp(const void* a, const void* b, size_t n) {
  const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
  const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= x[i] ^ y[i];
  return diff;
}

}  // extern "C"
