// Login tokens: signing, verification and every refusal.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "base/clock.h"
#include "base/json.h"
#include "controller/login/token.h"
#include "store/store.h"
#include "testing/testing.h"

namespace controller {
namespace {

using base::json::Ordered;

// The clock is pinned to this second, so expected times are exact. The literal times in the "no
// exp" and "no iat" cases of Refusals are this value and this value plus 100, and must move with
// it.
constexpr int64_t kNow = 1700000000;

// Signs header and claims texts as given, with the digest named by alg.
std::string Forge(const std::string& header, const std::string& claims, const std::string& key, const EVP_MD* md) {
  // The signature covers the two encoded parts joined by a dot, not the raw JSON. The digest comes
  // from md alone and the header text is not looked at, so a case can name HS384 and still sign
  // with SHA-256.
  std::string input = Base64UrlEncode(header) + "." + Base64UrlEncode(claims);
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(input.data()),
       input.size(), mac, &len);
  // len holds the digest's real size, 32 bytes for SHA-256 and 64 for SHA-512. Encoding the whole
  // of mac would add leftover bytes and spoil shorter signatures.
  return input + "." + Base64UrlEncode(std::string(reinterpret_cast<char*>(mac), len));
}

// id and token are pasted in as raw JSON, so the caller supplies the quotes: "\"7\"" gives a text
// id, while 7 gives a number. That is how the cases with wrongly typed claims are made. nbf takes
// the same value as iat.
std::string Claims(const std::string& id, const std::string& token, int64_t iat = kNow, int64_t exp = kNow + 100) {
  return R"({"id":)" + id + R"(,"token":)" + token + R"(,"iat":)" + std::to_string(iat) + R"(,"nbf":)" +
         std::to_string(iat) + R"(,"exp":)" + std::to_string(exp) + "}";
}

class JWTTest : public ::testing::Test {
 protected:
  void SetUp() override { SetNow(kNow); }
  // The clock is set for the whole process, so it has to be put back or later tests would run at
  // the pinned time.
  void TearDown() override { base::SetClockForTesting(nullptr); }
  static void SetNow(int64_t unix) {
    // The clock counts milliseconds while the claims count seconds, hence the factor of 1000.
    base::SetClockForTesting([unix] { return unix * 1000; });
  }
  static Ordered UserClaims(int64_t id, const std::string& token) {
    Ordered c = Ordered::object();
    c["id"] = id;
    c["token"] = token;
    return c;
  }
  const std::string key_ = "6f0d3c1e-8d5b-4d0e-9a55-2c1f4f0b9e77";
  // Members are initialised in the order they are declared, so key_ must stay above jwt_, which is
  // built from it.
  JWT jwt_{key_, kTokenLifetime};
};

TEST_F(JWTTest, RoundTripAndLayout) {
  std::string token = jwt_.Encode(UserClaims(7, "ab12"));
  TokenClaims got = jwt_.Decode(token);
  EXPECT_TRUE(got.valid);
  EXPECT_EQ(got.id, 7);
  EXPECT_EQ(got.token, "ab12");

  // The first and last dot differ only if there are at least two; the header lies before a and the
  // claims between a and b.
  size_t a = token.find('.'), b = token.rfind('.');
  ASSERT_NE(a, b);
  EXPECT_EQ(token.find('='), std::string::npos);
  std::string header, claims;
  ASSERT_TRUE(Base64UrlDecode(token.substr(0, a), &header));
  ASSERT_TRUE(Base64UrlDecode(token.substr(a + 1, b - a - 1), &claims));
  EXPECT_EQ(header, R"({"alg":"HS256","typ":"JWT"})");
  auto parsed = base::json::Parse(claims);
  ASSERT_TRUE(parsed);
  const base::json::Json& c = parsed.value();
  EXPECT_EQ(c["iat"], kNow);
  EXPECT_EQ(c["nbf"], kNow);
  // 2419200 seconds is 28 days (28 * 86400). Written out instead of using kTokenLifetime, it makes
  // a changed constant fail here.
  EXPECT_EQ(c["exp"].get<int64_t>() - c["iat"].get<int64_t>(), 2419200);
  EXPECT_EQ(c["id"], 7);
  EXPECT_EQ(c["token"], "ab12");
}

// The token is encoded once at kNow and then decoded at other times. The second named by exp still
// counts as valid, and the one after it does not.
TEST_F(JWTTest, TimeLimitsWithoutLeeway) {
  std::string token = jwt_.Encode(UserClaims(7, "ab12"));
  struct Case {
    int64_t now;
    bool valid;
  };
  const Case cases[] = {
      {kNow, true},
      {kNow + kTokenLifetime, true},
      {kNow + kTokenLifetime + 1, false},  // expired
      {kNow - 1, false},                   // before iat / nbf
  };
  for (const Case& c : cases) {
    SetNow(c.now);
    EXPECT_EQ(jwt_.Decode(token).valid, c.valid) << c.now;
  }
}

TEST_F(JWTTest, Refusals) {
  const std::string hs256 = R"({"alg":"HS256","typ":"JWT"})";
  std::string good = jwt_.Encode(UserClaims(7, "ab12"));
  std::string tampered = good;
  {
    // Another payload under the original signature.
    size_t a = good.find('.'), b = good.rfind('.');
    // The kept pieces bring their own dots: the header with the first one, the signature with the
    // last. Only the claims between them change, from id 7 to id 8.
    tampered = good.substr(0, a + 1) + Base64UrlEncode(Claims("8", "\"ab12\"")) + good.substr(b);
  }
  struct Case {
    const char* name;
    std::string token;
  };
  // Most forged cases carry a correct HS256 signature under the right key, so the claims
  // themselves have to cause the refusal. In "iat long ago" the token would end only 100 seconds
  // from now, but its span is 2419200 + 100 seconds, longer than an issued login lasts. An id of
  // 0.9 is refused like 0, in line with 7.9 being read as 7 in the next test.
  const Case cases[] = {
      {"empty", ""},
      {"garbage", "a.b.c"},
      {"two parts", good.substr(0, good.rfind('.'))},
      {"four parts", good + ".x"},
      {"padded signature", good + "="},
      {"tampered payload", tampered},
      {"other key", JWT("another-key", kTokenLifetime).Encode(UserClaims(7, "ab12"))},
      {"none algorithm", Base64UrlEncode(R"({"alg":"none","typ":"JWT"})") + "." +
                             Base64UrlEncode(Claims("7", "\"ab12\"")) + "."},
      {"none algorithm with a signature", Forge(R"({"alg":"none"})", Claims("7", "\"ab12\""), key_, EVP_sha256())},
      {"RS256 named", Forge(R"({"alg":"RS256"})", Claims("7", "\"ab12\""), key_, EVP_sha256())},
      {"HS384 named, HS256 signed", Forge(R"({"alg":"HS384"})", Claims("7", "\"ab12\""), key_, EVP_sha256())},
      {"id 0", Forge(hs256, Claims("0", "\"ab12\""), key_, EVP_sha256())},
      {"id 0.9", Forge(hs256, Claims("0.9", "\"ab12\""), key_, EVP_sha256())},
      {"id negative", Forge(hs256, Claims("-3", "\"ab12\""), key_, EVP_sha256())},
      {"id text", Forge(hs256, Claims("\"7\"", "\"ab12\""), key_, EVP_sha256())},
      {"empty token claim", Forge(hs256, Claims("7", "\"\""), key_, EVP_sha256())},
      {"token claim not text", Forge(hs256, Claims("7", "12"), key_, EVP_sha256())},
      {"exp not a number", Forge(hs256, R"({"id":7,"token":"ab12","exp":"never"})", key_, EVP_sha256())},
      {"claims not an object", Forge(hs256, "[1]", key_, EVP_sha256())},
      // Whoever holds the key cannot make a login outlive the ones issued.
      {"exp three years ahead", Forge(hs256, Claims("7", "\"ab12\"", kNow, kNow + 3 * 365 * 86400), key_, EVP_sha256())},
      {"one second too long", Forge(hs256, Claims("7", "\"ab12\"", kNow, kNow + kTokenLifetime + 1), key_, EVP_sha256())},
      {"iat long ago", Forge(hs256, Claims("7", "\"ab12\"", kNow - kTokenLifetime, kNow + 100), key_, EVP_sha256())},
      {"no time claims", Forge(hs256, R"({"id":3,"token":"x"})", key_, EVP_sha256())},
      {"no exp", Forge(hs256, R"({"id":3,"token":"x","iat":1700000000})", key_, EVP_sha256())},
      {"no iat", Forge(hs256, R"({"id":3,"token":"x","exp":1700000100})", key_, EVP_sha256())},
  };
  for (const Case& c : cases) {
    TokenClaims got = jwt_.Decode(c.token);
    EXPECT_FALSE(got.valid) << c.name;
    // A refused token must not leak the claims it carried: id stays 0 and token stays empty, even
    // where the JSON itself was readable.
    EXPECT_EQ(got.id, 0) << c.name;
    EXPECT_EQ(got.token, "") << c.name;
  }
}

TEST_F(JWTTest, OtherHmacAlgorithmsAndNumberForms) {
  struct Case {
    const char* name;
    std::string token;
    int64_t id;
  };
  // Here digest and header agree, unlike the mismatched HS384 case in Refusals. The last header
  // has no typ, which is therefore not required.
  const Case cases[] = {
      {"HS384", Forge(R"({"alg":"HS384","typ":"JWT"})", Claims("7", "\"ab12\""), key_, EVP_sha384()), 7},
      {"HS512", Forge(R"({"alg":"HS512","typ":"JWT"})", Claims("7", "\"ab12\""), key_, EVP_sha512()), 7},
      {"float id truncated", Forge(R"({"alg":"HS256"})", Claims("7.9", "\"ab12\""), key_, EVP_sha256()), 7},
  };
  for (const Case& c : cases) {
    TokenClaims got = jwt_.Decode(c.token);
    EXPECT_TRUE(got.valid) << c.name;
    EXPECT_EQ(got.id, c.id) << c.name;
  }
}

TEST(Base64Url, RoundTripAndStrictness) {
  // Lengths 0 to 6 cover each remainder modulo 3, and so each length of the final group. The last
  // sample holds a zero byte, so its size of 4 is given explicitly; otherwise the string would end
  // after two bytes.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar",
                                                       std::string("\xff\xfe\x00\x01", 4)}) {
    std::string enc = Base64UrlEncode(s), dec;
    EXPECT_EQ(enc.find('='), std::string::npos);
    ASSERT_TRUE(Base64UrlDecode(enc, &dec)) << enc;
    EXPECT_EQ(dec, s);
  }
  // The bits of fb ff split into 62, 63 and 60, which are "-", "_" and "8". The standard alphabet
  // would give "+" and "/" for the first two.
  EXPECT_EQ(Base64UrlEncode("\xfb\xff"), "-_8");
  std::string out;
  EXPECT_FALSE(Base64UrlDecode("Zm9v=", &out));
  EXPECT_FALSE(Base64UrlDecode("Zm+v", &out));
  // One character carries 6 bits, too few for a byte.
  EXPECT_FALSE(Base64UrlDecode("Z", &out));
  // "Zg" is the one accepted spelling of "f". "Zh" differs only in the four bits that belong to no
  // byte, so accepting it would give the same data two encodings.
  EXPECT_FALSE(Base64UrlDecode("Zh", &out));  // non-zero left-over bits
}

}  // namespace
}  // namespace controller

// --- the session key in qd_option -------------------------------------------

namespace controller {
namespace {

// Each test gets its own database file. The key in memory outlives the store, so TearDown empties
// it to keep one test's key from reaching the next.
class SessionKeyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(store::NewSqlite3(dir_.File("db.db"), false)); }
  void TearDown() override {
    (void)store::Close();
    SetSessionKey("");
  }
  static std::vector<store::Option> Rows() {
    auto rows = store::Find<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
    // A failed query looks like an empty table, which the callers' size checks then report.
    return rows ? rows.value() : std::vector<store::Option>{};
  }
  testing_util::TempDir dir_;
};

bool LooksLikeUuidV4(const std::string& s) {
  // The length is tested first, which keeps the fixed positions in range. Position 14 holds the
  // version digit, and position 19, checked at the end, the variant: 8, 9, a or b. Upper-case
  // digits are refused.
  if (s.size() != 36 || s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-' || s[14] != '4') return false;
  for (char c : s) {
    if (c != '-' && !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return std::string("89ab").find(s[19]) != std::string::npos;
}

TEST_F(SessionKeyTest, CreatedOnceThenReadBack) {
  CreatedSessionKey();
  std::string first = SessionKey();
  EXPECT_TRUE(LooksLikeUuidV4(first)) << first;
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].option_value, first);

  // Emptying the key in memory stands for a restart: the next call has to find the stored row
  // instead of making a second key.
  SetSessionKey("");
  CreatedSessionKey();
  EXPECT_EQ(SessionKey(), first);
  EXPECT_EQ(Rows().size(), 1u);
}

TEST_F(SessionKeyTest, RenewedKeyEndsEveryEarlierToken) {
  CreatedSessionKey();
  const std::string first = SessionKey();
  const std::string token = LoginJWT().Encode(Ordered{{"id", 1}, {"token", "ab12"}});
  ASSERT_TRUE(LoginJWT().Decode(token).valid);
  ASSERT_TRUE(RenewSessionKey());
  EXPECT_NE(SessionKey(), first);
  EXPECT_TRUE(LooksLikeUuidV4(SessionKey()));
  // LoginJWT() is asked for again after the renewal, so this Decode has to work with the new key.
  // The token is still well within its time; only its signature no longer fits.
  EXPECT_FALSE(LoginJWT().Decode(token).valid);
  auto rows = Rows();
  // Renewal overwrites the row; a second one would leave it open which key a restart reads.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].option_value, SessionKey());
  // Read back after a restart.
  const std::string renewed = SessionKey();
  SetSessionKey("");
  CreatedSessionKey();
  EXPECT_EQ(SessionKey(), renewed);
}

TEST_F(SessionKeyTest, EmptyValueIsReplacedAndStored) {
  store::Option option;
  option.option_key = "session_key";
  ASSERT_TRUE(store::Create(option));
  CreatedSessionKey();
  std::string key = SessionKey();
  EXPECT_TRUE(LooksLikeUuidV4(key)) << key;
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  // The same row id shows that the empty row was filled in place, not deleted and created again.
  EXPECT_EQ(rows[0].id, option.id);
  EXPECT_EQ(rows[0].option_value, key);
}

}  // namespace
}  // namespace controller
