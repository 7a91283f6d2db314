#pragma once
// HMAC through OpenSSL, for token signatures and push-robot signs.
#include <optional>
#include <string>
#include <string_view>

struct evp_md_st;  // OpenSSL's EVP_MD, as EVP_sha256() returns it

namespace base {

// The raw HMAC of message keyed with key under digest (EVP_sha256() and the
// like); nullopt when OpenSSL refuses.
std::optional<std::string> Hmac(const evp_md_st* digest, std::string_view key, std::string_view message);

}  // namespace base
