/*
 * Makes and checks the signed tokens that keep a user logged in. Encode stamps the claims with
 * times and signs them; CheckLoginToken verifies a token, from a cache where possible and through
 * Decode otherwise, then compares its "token" claim with the user's row. Logins therefore end in
 * two ways: a new session key invalidates everybody's tokens, a new value in the row those of one
 * user. The key lives in memory and starts empty, so CreatedSessionKey has to load it before
 * tokens are issued or checked.
 */
#include "controller/login/token.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "base/clock.h"
#include "base/hmac.h"
#include "base/log.h"
#include "base/rand.h"
#include "base/text.h"
#include "config/limits.h"
#include "controller/kept.h"
#include "store/store.h"

namespace controller {
namespace {

using base::json::Json;

// The session key: read by every request, replaced by a "log out
// everywhere" or a restore.
struct KeyStorage {
  std::mutex mu;
  std::string key;
};
KeyStorage& Key() {
  // Never deleted, so threads still running at process exit do not find it destroyed.
  static KeyStorage* storage = new KeyStorage;
  return *storage;
}

// The token's header picks the digest, so this list is the limit: "none" or any other name gives
// nullptr, and Decode refuses it.
const EVP_MD* DigestFor(const std::string& alg) {
  if (alg == "HS256") return EVP_sha256();
  if (alg == "HS384") return EVP_sha384();
  if (alg == "HS512") return EVP_sha512();
  return nullptr;
}

// out is written only on success.
bool Sign(const EVP_MD* md, const std::string& key, std::string_view input, std::string* out) {
  auto mac = base::Hmac(md, key, input);
  if (mac) *out = std::move(*mac);
  return mac.has_value();
}

// A time claim: absent is fine, present must be a number.
bool TimeClaim(const Json& claims, const char* name, bool* present, double* value) {
  // A JSON null counts as absent. value is set only when the claim is a number.
  auto it = claims.find(name);
  *present = it != claims.end() && !it->is_null();
  if (!*present) return true;
  if (!it->is_number()) return false;
  *value = it->get<double>();
  return true;
}

// "id" as a number truncated to int64; 0 when absent or not representable.
int64_t IdClaim(const Json& claims) {
  auto it = claims.find("id");
  if (it == claims.end()) return 0;
  // Unsigned values are tested first, because those above the int64 maximum would turn negative in
  // the cast; they give 0. Negative integers pass through, and Decode refuses them.
  if (it->is_number_unsigned()) {
    uint64_t v = it->get<uint64_t>();
    return v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<int64_t>();
  if (it->is_number_float()) {
    double v = std::trunc(it->get<double>());
    // The limit lies just under 2^63 (about 9.22e18), where the cast would be undefined. 42.9
    // gives 42, 0.5 gives 0.
    if (!(v > 0) || v >= 9.2e18) return 0;
    return static_cast<int64_t>(v);
  }
  return 0;
}

std::string NewUUID() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters and the terminating zero.
  char text[37];
  uuid_unparse_lower(id, text);
  return text;
}

}  // namespace

std::string Base64UrlEncode(std::string_view data) { return base::Base64UrlEncode(data); }

bool Base64UrlDecode(std::string_view text, std::string* out) {
  // Four characters carry three bytes. A single left-over character holds just 6 bits, too few for
  // a byte. Padding with '=' is refused as well.
  if (text.size() % 4 == 1) return false;
  out->clear();
  out->reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '-') v = 62;
    else if (c == '_') v = 63;
    else return false;
    // Bits already written are shifted out at the top of acc, which is harmless for an unsigned
    // type. "QQ" gives 16 << 6 | 16 = 1040: the upper 8 bits are 65 ('A') and the lower 4 are
    // zero. "QR" leaves a 1 there and is refused.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out->push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Left-over bits must be zero (a canonical encoding).
  return (acc & ((1u << bits) - 1)) == 0;
}

std::string JWT::Encode(const base::json::Ordered& claims) const {
  Json body = Json::object();
  if (claims.is_object()) {
    // Claims are written with sorted keys, as a plain JSON map would be.
    auto parsed = base::json::Parse(base::json::Dump(claims));
    if (parsed && parsed->is_object()) body = std::move(parsed.value());
  }
  int64_t now = base::NowUnix();
  // Set after the caller's claims are copied, so a caller cannot choose these times. exp - iat is
  // exactly lifetime_, the longest span Decode accepts.
  body["iat"] = now;
  body["nbf"] = now;
  body["exp"] = now + lifetime_;
  std::string input = Base64UrlEncode(R"({"alg":"HS256","typ":"JWT"})") + "." + Base64UrlEncode(base::json::Dump(body));
  std::string mac;
  // A failed signature gives an empty string, which CheckLoginToken refuses.
  if (!Sign(EVP_sha256(), key_, input, &mac)) return "";
  return input + "." + Base64UrlEncode(mac);
}

TokenClaims JWT::Decode(std::string_view token) const {
  TokenClaims refused;
  size_t first = token.find('.');
  if (first == std::string_view::npos) return refused;
  size_t second = token.find('.', first + 1);
  // Exactly two dots are allowed: header, claims, signature.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return refused;
  std::string header_text, claims_text, mac;
  if (!Base64UrlDecode(token.substr(0, first), &header_text) ||
      !Base64UrlDecode(token.substr(first + 1, second - first - 1), &claims_text) ||
      !Base64UrlDecode(token.substr(second + 1), &mac)) {
    return refused;
  }
  auto header = base::json::Parse(header_text);
  if (!header || !header->is_object()) return refused;
  auto alg = header->find("alg");
  if (alg == header->end() || !alg->is_string()) return refused;
  const EVP_MD* md = DigestFor(alg->get<std::string>());
  if (!md) return refused;
  std::string expected;
  // Signs the text as received, both parts with the dot between them, not a re-encoded form that
  // could differ from it.
  if (!Sign(md, key_, token.substr(0, second), &expected)) return refused;
  // CRYPTO_memcmp takes one length for both sides, so the sizes are compared first. Its running
  // time does not reveal how many bytes matched. The claims are parsed only after this check.
  if (expected.size() != mac.size() || CRYPTO_memcmp(expected.data(), mac.data(), mac.size()) != 0) return refused;

  auto claims = base::json::Parse(claims_text);
  if (!claims || !claims->is_object()) return refused;
  const Json& c = claims.value();
  double now = static_cast<double>(base::NowUnix());
  bool present = false;
  double t = 0;
  bool has_exp = false, has_iat = false;
  double exp = 0, iat = 0;
  // Both ends of the window count as valid: a token is still accepted in the second equal to exp.
  if (!TimeClaim(c, "exp", &has_exp, &exp) || (has_exp && now > exp)) return refused;
  if (!TimeClaim(c, "iat", &has_iat, &iat) || (has_iat && now < iat)) return refused;
  if (!TimeClaim(c, "nbf", &present, &t) || (present && now < t)) return refused;
  // A token without both times, or made to last longer than ours do, was
  // not made by Encode: whoever holds the key must not mint lasting logins.
  if (!has_exp || !has_iat || !(exp - iat <= static_cast<double>(lifetime_))) return refused;

  TokenClaims out;
  out.id = IdClaim(c);
  auto tok = c.find("token");
  if (tok != c.end() && tok->is_string()) out.token = tok->get<std::string>();
  if (out.id <= 0 || out.token.empty()) return refused;
  // The later of iat and nbf. VerifyLoginToken tests cached claims against this and expires,
  // without decoding again.
  out.not_before = present ? std::max(iat, t) : iat;
  out.expires = exp;
  out.valid = true;
  return out;
}

std::string SessionKey() {
  std::lock_guard<std::mutex> lock(Key().mu);
  return Key().key;
}
void SetSessionKey(std::string key) {
  std::lock_guard<std::mutex> lock(Key().mu);
  Key().key = std::move(key);
}
JWT LoginJWT() { return JWT(SessionKey(), kTokenLifetime); }

base::Result<store::User> CurrentUser(int64_t id) {
  // Saves a query per request. A commit changes the store's data version and empties the keep, so
  // a changed token in the row is seen at the next check.
  static auto* users = new KeptByVersion<int64_t, store::User>(256);
  return users->Get(id, [id] { return store::First<store::User>({store::Eq(&store::User::id, id)}); });
}

namespace {

// Login tokens whose signature was checked, with their claims, so that a
// client's every request does not check it again; all are dropped when
// the key changes. Each use still checks the token's time window, and the
// user's current token.
struct VerifiedTokens {
  static constexpr size_t kMax = 256;
  std::mutex mu;
  std::string key;
  std::unordered_map<std::string, TokenClaims> claims;
};

VerifiedTokens& Verified() {
  static VerifiedTokens* verified = new VerifiedTokens;
  return *verified;
}

TokenClaims VerifyLoginToken(std::string_view token) {
  // One copy serves the whole call, so the cache check, the decoding and the insertion refer to
  // the same key even if it is replaced meanwhile.
  std::string key = SessionKey();
  double now = static_cast<double>(base::NowUnix());
  VerifiedTokens& v = Verified();
  {
    std::lock_guard<std::mutex> lock(v.mu);
    // The cache notices a new key here, on the next call, so SetSessionKey need not know about it.
    if (v.key != key) {
      v.claims.clear();
      v.key = key;
    }
    auto it = v.claims.find(std::string(token));
    if (it != v.claims.end()) {
      if (now >= it->second.not_before && now <= it->second.expires) return it->second;
      // Outside its time window a cached token is dropped and refused at once.
      v.claims.erase(it);
      return {};
    }
  }
  // Runs without the lock, so other requests do not wait for this signature check.
  TokenClaims claims = JWT(key, kTokenLifetime).Decode(token);
  if (!claims.valid) return {};
  std::lock_guard<std::mutex> lock(v.mu);
  // Another thread may have moved the cache to a new key during the decoding. Claims verified with
  // the old one must not be stored under it.
  if (v.key == key) {
    // A full cache is emptied whole; dropped tokens are simply decoded again.
    if (v.claims.size() >= VerifiedTokens::kMax) v.claims.clear();
    v.claims.emplace(std::string(token), claims);
  }
  return claims;
}

}  // namespace

TokenClaims CheckLoginToken(std::string_view token) {
  if (token.empty()) return {};
  TokenClaims claims = VerifyLoginToken(token);
  if (!claims.valid) return {};
  auto user = CurrentUser(claims.id);
  // A valid signature is not enough: after EndUserLogins the row holds another value, and tokens
  // issued before no longer match.
  if (!user || user->token != claims.token) return {};
  return claims;
}

// Replaces the value that tokens are compared with. An id that matches no row still returns
// success.
base::Status EndUserLogins(int64_t id) {
  auto updated = store::Update<store::User>({store::Eq(&store::User::id, id)}, {{&store::User::token, base::Rand(4)}});
  if (!updated) return updated.error();
  return {};
}

base::Status RenewSessionKey() {
  std::string key = NewUUID();
  // The new key applies in memory at once, so existing tokens fail from the next check on.
  SetSessionKey(key);
  auto updated = store::Update<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))},
                                              {{&store::Option::option_value, key}});
  if (!updated) return updated.error();
  // No row was updated, so there is none yet and it is created below.
  if (updated.value() > 0) return {};
  store::Option option;
  option.option_key = "session_key";
  option.option_value = key;
  return store::Create(option);
}

void CreatedSessionKey() {
  auto row = store::First<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
  if (!row) {
    store::Option option;
    option.option_key = "session_key";
    option.option_value = NewUUID();
    // A store error is logged, not returned: the process goes on with the new key in memory.
    if (auto s = store::Create(option); !s) base::LogLine("session key: " + s.error().message);
    SetSessionKey(option.option_value);
    return;
  }
  // A stored key is reused, so tokens stay valid across a restart. An empty one is replaced below.
  if (!row->option_value.empty()) {
    SetSessionKey(row->option_value);
    return;
  }
  std::string key = NewUUID();
  auto updated =
      store::Update<store::Option>({store::Eq(&store::Option::id, row->id)}, {{&store::Option::option_value, key}});
  if (!updated) base::LogLine("session key: " + updated.error().message);
  SetSessionKey(key);
}

base::Status EndLoginsEverywhere(int64_t id) {
  auto user = store::First<store::User>({store::Eq(&store::User::id, id)});
  if (!user) return user.error();
  // For a user at admin level this ends the logins of all users, for others just their own.
  return user->level == config::kAdminLevel ? RenewSessionKey() : EndUserLogins(id);
}

}  // namespace controller
