// The rules of logging in that do not need a server: who may claim an empty
// installation, how failures slow an address down, and the global pace.
#include "controller/login/session.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <mutex>
#include <thread>
#include <vector>

#include "store/store.h"

namespace controller {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(FirstAccount, AddressRule) {
  std::vector<Subnet> subnets;
  for (const char* text : {"127.0.0.1/8", "192.168.1.1/24", "10.0.0.1/8", "fd00::1/64", "fe80::1/64", "::1/128",
                           "172.16.5.1/0"}) {
    auto subnet = ParseSubnet(text);
    ASSERT_TRUE(subnet) << text;
    subnets.push_back(*subnet);
  }
  struct Case {
    const char* remote;
    const char* local;
    bool may;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.255.0.9", "127.0.0.1", true},
      {"::1", "::1", true},
      {"[::1]", "[::1]", true},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", true},
      {"192.168.1.5", "192.168.1.1", true},
      {"::ffff:192.168.1.9", "::ffff:192.168.1.1", true},
      {"10.1.2.3", "10.0.0.1", true},
      {"fd00::5", "fd00::1", true},
      {"fe80::2%eth0", "fe80::1%eth0", true},
      // Private, carrier-grade NAT and outside addresses that are not on
      // the link the request came in on.
      {"192.168.2.5", "192.168.1.1", false},
      {"10.1.2.3", "192.168.1.1", false},
      {"100.64.0.1", "192.168.1.1", false},
      {"100.64.0.1", "100.64.0.2", false},
      {"169.254.10.1", "192.168.1.1", false},
      {"8.8.8.8", "192.168.1.1", false},
      {"fd01::5", "fd00::1", false},
      {"2001:db8::1", "fd00::1", false},
      {"192.168.1.5", "192.168.9.9", false},  // no interface holds that address
      {"172.16.5.9", "172.16.5.1", false},    // a prefix of 0 admits nobody
      {"192.168.1.5", "fd00::1", false},
      {"192.168.1.5", "", false},
      {"", "192.168.1.1", false},
      {"localhost", "127.0.0.1", false},
      {"192.168.1", "192.168.1.1", false},
      {"evil.example", "192.168.1.1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayClaimFirstAccount(c.remote, c.local, subnets), c.may) << c.remote << " at " << c.local;
  }
  for (const char* bad : {"192.168.1.1", "192.168.1.1/33", "::1/129", "x/8", "1.2.3.4/", "1.2.3.4/-1"}) {
    EXPECT_FALSE(ParseSubnet(bad)) << bad;
  }
  // This device's own interfaces: loopback is among them.
  bool loopback = false;
  for (const Subnet& s : OnLinkSubnets()) loopback = loopback || (s.family == AF_INET && s.address[0] == 127);
  EXPECT_TRUE(loopback);
}

TEST(LoginThrottle, CountsPerNetwork) {
  const struct {
    const char* address;
    const char* network;
  } cases[] = {
      {"192.0.2.77", "192.0.2.0/24"},
      {"::ffff:192.0.2.1", "192.0.2.0/24"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"[2001:db8:1:2::ffff]", "2001:db8:1:2::/64"},
      {"fe80::1%eth0", "fe80::/64"},
      {"not an address", "not an address"},
  };
  for (const auto& c : cases) EXPECT_EQ(NetworkOf(c.address), c.network) << c.address;
}

// One slot: whoever holds it finishes first; then a caller that logged in
// before goes ahead of others that waited longer.
TEST(CheckSlots, KnownCallersGoFirstAndTheCountIsBounded) {
  CheckSlots slots(1);
  ASSERT_TRUE(slots.Acquire(CheckSlots::Caller::kOther, seconds(1)));
  std::mutex mu;
  std::vector<std::string> order;
  auto take = [&](CheckSlots::Caller caller, std::string name) {
    return std::thread([&, caller, name] {
      if (!slots.Acquire(caller, seconds(20))) return;
      {
        std::lock_guard<std::mutex> lock(mu);
        order.push_back(name);
      }
      std::this_thread::sleep_for(milliseconds(20));
      slots.Release();
    });
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) threads.push_back(take(CheckSlots::Caller::kOther, "other"));
  std::this_thread::sleep_for(milliseconds(300));
  threads.push_back(take(CheckSlots::Caller::kKnown, "known"));
  std::this_thread::sleep_for(milliseconds(300));
  slots.Release();
  for (auto& t : threads) t.join();
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], "known");

  // Two slots admit two at once; a third waits and gives up after its wait.
  CheckSlots two(2);
  EXPECT_TRUE(two.Acquire(CheckSlots::Caller::kOther, milliseconds(10)));
  EXPECT_TRUE(two.Acquire(CheckSlots::Caller::kKnown, milliseconds(10)));
  EXPECT_FALSE(two.Acquire(CheckSlots::Caller::kKnown, milliseconds(50)));
  two.Release();
  EXPECT_TRUE(two.Acquire(CheckSlots::Caller::kOther, milliseconds(10)));
  EXPECT_GE(LoginGate::DefaultSlots(), 1);
}

// Under a burst, callers of one kind get the slot in the order they came:
// woken all at once, they used to race for it, and an unlucky login of a
// long queue waited on while later ones went ahead.
TEST(CheckSlots, CallersOfOneKindGoInTheOrderTheyCame) {
  for (CheckSlots::Caller caller : {CheckSlots::Caller::kKnown, CheckSlots::Caller::kOther}) {
    CheckSlots slots(1);
    ASSERT_TRUE(slots.Acquire(CheckSlots::Caller::kKnown, seconds(1)));
    std::mutex mu;
    std::vector<int> order;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&, i] {
        if (!slots.Acquire(caller, seconds(20))) return;
        {
          std::lock_guard<std::mutex> lock(mu);
          order.push_back(i);
        }
        std::this_thread::sleep_for(milliseconds(2));
        slots.Release();
      });
      std::this_thread::sleep_for(milliseconds(40));  // queued before the next one comes
    }
    slots.Release();
    for (auto& t : threads) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7})) << (caller == CheckSlots::Caller::kKnown ? "known" : "other");
  }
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
