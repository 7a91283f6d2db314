// The rules of logging in that do not need a server: who may claim an empty
// installation, how failures slow an address down, and the global pace.
#include "controller/session.h"

#include <gtest/gtest.h>

#include "store/store.h"

namespace controller {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FirstAccount, AddressRule) {
  struct Case {
    const char* address;
    bool local;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true},     {"10.1.2.3", true},
      {"172.16.0.1", true},       {"172.31.255.254", true},  {"172.15.255.255", false},
      {"172.32.0.1", false},      {"192.168.1.5", true},     {"192.169.0.1", false},
      {"100.64.0.1", true},       {"100.127.255.255", true}, {"100.128.0.1", false},
      {"100.63.255.255", false},  {"169.254.10.1", true},    {"8.8.8.8", false},
      {"1.1.1.1", false},         {"::1", true},             {"[::1]", true},
      {"fd12:3456::1", true},     {"fc00::1", true},         {"fe80::1", true},
      {"fe80::1%eth0", true},     {"febf::1", true},         {"fec0::1", false},
      {"2001:db8::1", false},     {"::ffff:192.168.1.2", true}, {"::ffff:8.8.8.8", false},
      {"::", false},              {"0.0.0.0", false},        {"", false},
      {"localhost", false},       {"192.168.1", false},      {"evil.example", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MayClaimFirstAccount(c.address), c.local) << c.address;
}

TEST(LoginThrottle, FiveFreeThenDoublingDelays) {
  LoginThrottle t;
  const auto t0 = LoginThrottle::Clock::time_point{} + std::chrono::hours(1);
  const std::string a = "192.0.2.1";
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(t.Allowed(a, t0));
    t.Failed(a, t0);
  }
  EXPECT_TRUE(t.Allowed(a, t0));
  t.Failed(a, t0);  // the fifth failure
  EXPECT_FALSE(t.Allowed(a, t0));
  EXPECT_FALSE(t.Allowed(a, t0 + milliseconds(999)));
  EXPECT_TRUE(t.Allowed("192.0.2.2", t0)) << "another address is not slowed";
  // Each further failure doubles the wait: 2 s, 4 s, ... up to 60 s.
  auto now = t0 + seconds(1);
  const int waits[] = {2, 4, 8, 16, 32, 60, 60};
  for (int wait : waits) {
    ASSERT_TRUE(t.Allowed(a, now)) << wait;
    t.Failed(a, now);
    EXPECT_FALSE(t.Allowed(a, now + seconds(wait) - milliseconds(1))) << wait;
    now += seconds(wait);
  }
  // A success forgets the failures.
  t.Succeeded(a);
  for (int i = 0; i < 4; ++i) t.Failed(a, now);
  EXPECT_TRUE(t.Allowed(a, now));
}

TEST(LoginThrottle, FailuresExpireAfterTheWindow) {
  LoginThrottle t;
  const auto t0 = LoginThrottle::Clock::time_point{} + std::chrono::hours(1);
  for (int i = 0; i < 5; ++i) t.Failed("a", t0);
  EXPECT_FALSE(t.Allowed("a", t0));
  const auto later = t0 + LoginThrottle::kFailureWindow + seconds(1);
  EXPECT_TRUE(t.Allowed("a", later));
  t.Failed("a", later);  // counts from one again
  EXPECT_TRUE(t.Allowed("a", later));
}

TEST(CheckPace, SpacesChecksAndRefusesFarTurns) {
  CheckPace pace;
  const auto t0 = CheckPace::Clock::time_point{} + std::chrono::hours(1);
  // A burst at one moment: waits grow by 1/16 s each; no more than 16 turns
  // fall within any second.
  int within_a_second = 0;
  int taken = 0;
  for (;; ++taken) {
    auto wait = pace.Reserve(t0);
    if (!wait) break;
    if (*wait < seconds(1)) ++within_a_second;
    EXPECT_EQ(*wait, std::chrono::nanoseconds(seconds(1)) / CheckPace::kChecksPerSecond * taken);
  }
  EXPECT_EQ(within_a_second, CheckPace::kChecksPerSecond);
  EXPECT_LT(CheckPace::kChecksPerSecond, 20);
  EXPECT_EQ(taken, CheckPace::kChecksPerSecond * 5 + 1);  // up to kMaxCheckWait ahead
  // Time passing frees turns again.
  EXPECT_TRUE(pace.Reserve(t0 + seconds(6)));
}

TEST(DummyHash, IsABcryptHashOfTheSameCost) {
  std::string hash = kDummyHash;
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.rfind("$2a$10$", 0), 0u);
  EXPECT_FALSE(store::CheckPassword("", hash));
  EXPECT_FALSE(store::CheckPassword("admin", hash));
}

}  // namespace
}  // namespace controller
