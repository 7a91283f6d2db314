// The part of OpenSSL's digest interface vennick uses (HMAC keys for login
// tokens and push signatures), for the static router builds, which link
// mbed TLS instead of OpenSSL. Only on the include path of those builds.
#ifndef VENNICK_COMPAT_OPENSSL_EVP_H
#define VENNICK_COMPAT_OPENSSL_EVP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EVP_MAX_MD_SIZE 64

typedef struct evp_md_st EVP_MD;

const EVP_MD* EVP_sha256(void);
const EVP_MD* EVP_sha384(void);
const EVP_MD* EVP_sha512(void);

#ifdef __cplusplus
}
#endif

#endif
