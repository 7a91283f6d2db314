// Constant-time comparison as OpenSSL names it (router builds).
#ifndef VENNICK_COMPAT_OPENSSL_CRYPTO_H
#define VENNICK_COMPAT_OPENSSL_CRYPTO_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 when the n bytes at a and b are equal; the time taken does not depend
// on where they differ.
int CRYPTO_memcmp(const void* a, const void* b, size_t n);

#ifdef __cplusplus
}
#endif

#endif
