// Guessing passwords is slow, the answer time does not tell names apart,
// and an empty installation is not claimed from outside the local network.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <chrono>
#include <thread>

#include "api_server.h"
#include "controller/login/session.h"

namespace api_test {
namespace {

constexpr const char* kFailed = R"({"success":-1,"message":"账号或密码错误"})";

Answer Login(const std::string& name, const std::string& password) {
  return Client().PostJson("/api/action/login", {{"login", name}, {"password", password}});
}

TEST(LoginThrottling, RepeatedFailuresLockTheAddress) {
  Caller owner = ApiServer::Get().NewCaller();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(Login(owner.name, "wrong" + std::to_string(i)).body, kFailed) << i;
  // Locked: even the right password is refused, with the usual text.
  Answer locked = Login(owner.name, "secret");
  EXPECT_EQ(locked.body, kFailed);
  // The first wait is one second; then the right password gets in, and the
  // count starts again.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(Login(owner.name, "secret").success(), 0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(Login(owner.name, "wrong").body, kFailed);
  EXPECT_EQ(Login(owner.name, "secret").success(), 0);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double Millis(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// A known name with a wrong password and an unknown name cost the same: one
// bcrypt check each.
TEST(LoginTiming, UnknownNamesCostWhatKnownNamesCost) {
  Caller owner = ApiServer::Get().NewCaller();
  std::vector<double> known, unknown;
  for (int i = 0; i < 10; ++i) {
    known.push_back(Millis([&] { EXPECT_EQ(Login(owner.name, "wrong").body, kFailed); }));
    unknown.push_back(Millis([&] { EXPECT_EQ(Login("nobody" + std::to_string(i), "wrong").body, kFailed); }));
    ASSERT_EQ(Login(owner.name, "secret").success(), 0);  // resets the failure count
  }
  double k = Median(known), u = Median(unknown);
  std::printf("median login time: known name %.1f ms, unknown name %.1f ms\n", k, u);
  EXPECT_LT(std::abs(k - u), 0.3 * std::max(k, u)) << "known " << k << " ms, unknown " << u << " ms";
}

// The first account of an empty installation is created only for a client
// on the device itself or on the link the request came in on, and never
// with an empty name or password.
TEST(FirstAccount, OnlyFromTheLocalNetwork) {
  // An installation without accounts (other tests of this program may have
  // made some).
  ApiServer::Get();  // opens the store
  ASSERT_TRUE(store::Delete<store::User>({store::NotNull(&store::User::id)}));
  ASSERT_EQ(store::Count<store::User>().value(), 0);
  controller::LoginGate gate;
  gate.subnets = [] { return std::vector<controller::Subnet>{*controller::ParseSubnet("192.168.1.1/24")}; };
  for (const char* outside : {"203.0.113.5", "8.8.8.8", "2001:db8::5", "::ffff:198.51.100.1", "100.64.0.9",
                              "10.0.0.5", "192.168.2.20"}) {
    auto user = controller::LogIn("owner", "pw", {outside, "192.168.1.1"}, gate);
    ASSERT_FALSE(user) << outside;
    EXPECT_EQ(user.error().message, "账号或密码错误");
  }
  for (const auto& [name, password] : {std::pair{"", "pw"}, std::pair{"owner", ""}, std::pair{" \u3000", "pw"},
                                       std::pair{"owner", "\u3000\u2003"}}) {
    auto user = controller::LogIn(name, password, {"192.168.1.20", "192.168.1.1"}, gate);
    ASSERT_FALSE(user) << name << "/" << password;
  }
  EXPECT_EQ(store::Count<store::User>().value(), 0);
  // White space of Chinese input methods is trimmed like blanks.
  auto user = controller::LogIn("\u3000owner\u2003", " pw\u3000", {"192.168.1.20", "192.168.1.1"}, gate);
  ASSERT_TRUE(user) << user.error().message;
  EXPECT_EQ(user->name, "owner");
  EXPECT_EQ(user->level, 9);
  // Once claimed, the owner logs in from anywhere.
  EXPECT_TRUE(controller::LogIn("owner", "pw", {"203.0.113.5", "192.0.2.1"}, gate));
  EXPECT_TRUE(controller::LogIn("owner", "pw", {"127.0.0.1", "127.0.0.1"}, gate));
}

// Guesses spread over the addresses of one network share one count; an
// address of that network that logged in before keeps its own.
TEST(LoginThrottling, ANetworkSharesOneCountAndKnownAddressesKeepTheirOwn) {
  Caller owner = ApiServer::Get().NewCaller();
  controller::LoginGate gate;
  const controller::ClientAddress home{"198.51.100.7", "192.0.2.1"};
  ASSERT_TRUE(controller::LogIn(owner.name, "secret", home, gate));
  for (int i = 0; i < 5; ++i) {
    controller::ClientAddress sprayer{"198.51.100." + std::to_string(100 + i), "192.0.2.1"};
    EXPECT_FALSE(controller::LogIn(owner.name, "wrong", sprayer, gate));
  }
  // The sixth address of the network is refused even with the password.
  EXPECT_FALSE(controller::LogIn(owner.name, "secret", {"198.51.100.200", "192.0.2.1"}, gate));
  EXPECT_FALSE(controller::LogIn(owner.name, "secret", {"::ffff:198.51.100.201", "192.0.2.1"}, gate));
  // Another network is not slowed, and the owner's known address gets in.
  EXPECT_TRUE(controller::LogIn(owner.name, "secret", {"203.0.113.9", "192.0.2.1"}, gate));
  EXPECT_TRUE(controller::LogIn(owner.name, "secret", home, gate));
  // IPv6: one /64 is one count.
  for (int i = 0; i < 5; ++i) {
    controller::ClientAddress sprayer{"2001:db8:5:6::" + std::to_string(i + 1), "::1"};
    EXPECT_FALSE(controller::LogIn(owner.name, "wrong", sprayer, gate));
  }
  EXPECT_FALSE(controller::LogIn(owner.name, "secret", {"2001:db8:5:6:ffff::1", "::1"}, gate));
  EXPECT_TRUE(controller::LogIn(owner.name, "secret", {"2001:db8:5:7::1", "::1"}, gate));
}

}  // namespace
}  // namespace api_test
