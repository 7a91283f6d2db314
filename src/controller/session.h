#pragma once
// Logging in: the password check, the first account of an empty
// installation, and the limits that keep guessing slow.
//
// - Every attempt that reaches a password check costs one bcrypt check,
//   whether the name exists or not (an unknown name is checked against a
//   fixed dummy hash), so the answer time does not tell names apart.
// - An installation without any account is claimed by the first login only
//   from a client on the local network (MayClaimFirstAccount).
// - After kFreeFailures failed logins from one address (failures older than
//   kFailureWindow are forgotten) the address is refused at once for a time
//   that doubles from 1 s up to 60 s after each further failure; a success
//   forgets its failures.
// - All addresses together get at most kChecksPerSecond password checks a
//   second: a login waits for its turn up to kMaxCheckWait, and is refused
//   at once when its turn is further away.
// Every refusal is the usual kLoginFailed.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "store/records.h"

namespace controller {

inline constexpr const char* kLoginFailed = "账号或密码错误";

// Whether a client at address (text form, IPv4 or IPv6, as the server
// reports it) may create the first account: loopback, 10/8, 172.16/12,
// 192.168/16, 100.64/10 (carrier-grade NAT), 169.254/16, and IPv6 loopback,
// unique-local fc00::/7 and link-local fe80::/10 (IPv4-mapped addresses by
// their IPv4 rule).
bool MayClaimFirstAccount(std::string_view address);

// Failed logins per client address. Thread-safe.
class LoginThrottle {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kFreeFailures = 5;
  static constexpr Clock::duration kFailureWindow = std::chrono::minutes(10);
  static constexpr Clock::duration kFirstDelay = std::chrono::seconds(1);
  static constexpr Clock::duration kMaxDelay = std::chrono::seconds(60);

  // Whether a login from address may be checked at now.
  bool Allowed(const std::string& address, Clock::time_point now);
  void Failed(const std::string& address, Clock::time_point now);
  void Succeeded(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    Clock::time_point last;
    Clock::time_point blocked_until;
  };
  void Prune(Clock::time_point now);  // with mu_ held

  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;
};

// Spaces password checks of all clients. Thread-safe.
class CheckPace {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kChecksPerSecond = 16;
  static constexpr Clock::duration kMaxCheckWait = std::chrono::seconds(5);

  // Takes the next free turn: how long to wait for it from now, or nullopt
  // (and no turn taken) when it is more than kMaxCheckWait away.
  std::optional<Clock::duration> Reserve(Clock::time_point now);

 private:
  std::mutex mu_;
  Clock::time_point next_{};
};

// The throttle and pace of logins; one per process (Gate()), or a fresh one
// in tests.
struct LoginGate {
  LoginThrottle throttle;
  CheckPace pace;
};
LoginGate& Gate();

// Logs in with name and password (both trimmed) from a client address:
// the user's row, or creates the first account (level 9) when there is none
// and the address may claim it. Every refusal is kLoginFailed.
base::Result<store::User> LogIn(const std::string& name, const std::string& password, const std::string& address,
                                LoginGate& gate = Gate());

// The bcrypt hash checked for names that do not exist (cost 10, like real
// ones).
extern const char* const kDummyHash;

}  // namespace controller
