#pragma once
// Login tokens: compact JSON Web Tokens signed with HMAC-SHA256, and the
// per-installation session key that signs them.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "store/records.h"

namespace controller {

// Lifetime of a login token: 28 days.
inline constexpr int64_t kTokenLifetime = 2419200;

// What Decode found in a token. When valid is false, id is 0 and token "".
struct TokenClaims {
  int64_t id = 0;
  std::string token;
  bool valid = false;
  // When the token may be used (Unix seconds): from its "iat" (or a later
  // "nbf") to its "exp".
  double not_before = 0;
  double expires = 0;
};

// Signs and verifies tokens with one key. Safe for concurrent use.
class JWT {
 public:
  JWT(std::string key, int64_t lifetime) : key_(std::move(key)), lifetime_(lifetime) {}

  // Adds "iat" and "nbf" (now, base::NowUnix) and "exp" (now + lifetime) to
  // claims and signs header and claims with HS256. "" when signing fails.
  std::string Encode(const base::json::Ordered& claims) const;

  // Accepts a token signed with this key by HS256, HS384 or HS512 (any other
  // "alg", "none" included, is refused), not expired, not used before its
  // "iat" / "nbf" (no leeway), carrying "iat" and "exp" no further apart
  // than the lifetime (a token made with the key cannot outlive the ones
  // Encode makes), whose "id" is a number > 0 after truncation and whose
  // "token" is a non-empty text. Never fails: a refusal is simply a result
  // that is not valid.
  TokenClaims Decode(std::string_view token) const;

 private:
  std::string key_;
  int64_t lifetime_;
};

// Makes sure the token-signing key exists in qd_option ("session_key") and
// loads it into memory. Reports nothing; call once before serving requests.
void CreatedSessionKey();
// Draws a new session key, stores it and uses it from now on: every login
// token issued before ends ("log out everywhere", a restore). The store's
// error; the new key is used even then, as CreatedSessionKey does.
// Thread-safe.
base::Status RenewSessionKey();
// The session key in use ("" before one was loaded). Thread-safe.
std::string SessionKey();
// Sets the session key directly (tests). Thread-safe.
void SetSessionKey(std::string key);

// The JWT of login tokens: the session key and kTokenLifetime.
JWT LoginJWT();

// The claims of a login token that names a user as he is now: signed with
// the session key, in its lifetime, and carrying the user's current token
// (a password reset ends every earlier login). Not valid otherwise,
// including when the store cannot be read. Thread-safe.
TokenClaims CheckLoginToken(std::string_view token);

// Ends the logins of one user: draws a new login generation ("token"
// column), so every token issued to the user before is refused. The
// store's error.
base::Status EndUserLogins(int64_t id);
// "Log out everywhere" for one user: an account of level 9 renews the
// session key (every login of every user ends), any other ends its own
// logins. The store's error.
base::Status EndLoginsEverywhere(int64_t id);

// The user's row as the store holds it now (store::kNotFound when there is
// none). Served from memory while nothing was committed to the store since
// it was read, by any process. Thread-safe.
base::Result<store::User> CurrentUser(int64_t id);

// base64url without padding, and its strict inverse (no padding, no
// characters outside the URL alphabet).
std::string Base64UrlEncode(std::string_view data);
bool Base64UrlDecode(std::string_view text, std::string* out);

}  // namespace controller
