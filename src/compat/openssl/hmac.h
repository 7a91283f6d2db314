// HMAC as OpenSSL's one-shot function, backed by mbed TLS (router builds).
#ifndef VENNICK_COMPAT_OPENSSL_HMAC_H
#define VENNICK_COMPAT_OPENSSL_HMAC_H

#include <openssl/evp.h>

#ifdef __cplusplus
extern "C" {
#endif

// Writes the MAC of d[0..n) under key to md and its length to *md_len;
// returns md, or NULL on failure (as OpenSSL does).
unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* d, size_t n,
                    unsigned char* md, unsigned int* md_len);

#ifdef __cplusplus
}
#endif

#endif
