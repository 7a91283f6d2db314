#pragma once
// Logging in: the password check, the first account of an empty
// installation, and the limits that keep guessing slow.
//
// - Every attempt that reaches a password check costs one bcrypt check,
//   whether the name exists or not (an unknown name is checked against a
//   fixed dummy hash), so the answer time does not tell names apart.
// - An installation without any account is claimed by the first login only
//   from the device itself or from the subnet of the interface the request
//   came in on (MayClaimFirstAccount), and never with an empty name or
//   password.
// - Failures are counted per network (an IPv4 /24, an IPv6 /64), so that
//   many addresses of one network share one count; an address that has
//   logged in before is counted on its own. After kFreeFailures failed
//   logins (failures older than kFailureWindow are forgotten) the network is
//   refused at once for a time that doubles from 1 s up to 60 s after each
//   further failure; a success forgets its failures.
// - Addresses that have not logged in before get at most kChecksPerSecond
//   password checks a second together: a login waits for its turn up to
//   kMaxCheckWait, and is refused at once when its turn is further away.
// - At most one bcrypt check runs per processor core; a login from an
//   address that logged in before takes the next free one ahead of others.
// Every refusal is the usual kLoginFailed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "store/records.h"

namespace controller {

inline constexpr const char* kLoginFailed = "账号或密码错误";

// One subnet of a network interface: its address and prefix length.
struct Subnet {
  int family = 0;          // AF_INET or AF_INET6
  uint8_t address[16] = {};  // 4 bytes used for AF_INET
  int prefix = 0;
};

// "192.168.1.1/24", "fe80::1/64"; nullopt when malformed.
std::optional<Subnet> ParseSubnet(std::string_view text);
// The subnets of this device's interfaces (getifaddrs); empty on failure.
std::vector<Subnet> OnLinkSubnets();

// Whether a client at remote, whose request came in at the local address
// local (both in text form as the server reports them, IPv4 or IPv6, with
// brackets or a zone allowed; IPv4-mapped IPv6 counts as IPv4), may create
// the first account: a loopback client, or one in the subnet of the
// interface in subnets that holds local (a subnet of prefix 0 admits
// nobody).
bool MayClaimFirstAccount(std::string_view remote, std::string_view local, const std::vector<Subnet>& subnets);

// The network a client address is counted under: "192.0.2.0/24",
// "2001:db8:1:2::/64"; the text itself when it is not an address.
std::string NetworkOf(std::string_view address);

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

// The bcrypt checks that may run at once, and the order waiting logins get
// them in. Thread-safe.
class CheckSlots {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Caller { kKnown, kOther };  // kKnown: logged in before
  static constexpr int kMaxWaitingOthers = 32;

  // slots: how many checks may run at once (at least 1).
  explicit CheckSlots(int slots);

  // Waits until a slot is free and takes it: true, or false after wait, or
  // at once when kMaxWaitingOthers others already wait. A known caller
  // takes a free slot before any other caller does; callers of one kind
  // take slots in the order they came, so under a burst no login waits
  // longer than the ones queued before it take.
  bool Acquire(Caller caller, Clock::duration wait);
  void Release();

 private:
  std::mutex mu_;
  std::condition_variable freed_;
  int free_;
  uint64_t next_ticket_ = 0;
  std::deque<uint64_t> waiting_[2];  // tickets of waiting callers, known ones first
};

// Addresses that logged in successfully, the newest kMax of them.
// Thread-safe.
class KnownAddresses {
 public:
  static constexpr size_t kMax = 256;
  bool Contains(const std::string& address);
  void Add(const std::string& address);

 private:
  std::mutex mu_;
  std::deque<std::string> order_;
  std::unordered_set<std::string> set_;
};

// Everything a login passes through; one per process (Gate()), or a fresh
// one in tests.
struct LoginGate {
  LoginThrottle throttle;
  CheckPace pace;
  CheckSlots slots{DefaultSlots()};
  KnownAddresses known;
  // The interfaces' subnets, asked at each first-account attempt.
  std::function<std::vector<Subnet>()> subnets = OnLinkSubnets;

  // One per processor core.
  static int DefaultSlots();
};
LoginGate& Gate();

// Where a login comes from: the client's address and the local address its
// connection reached.
struct ClientAddress {
  std::string remote;
  std::string local;
};

// Logs in with name and password (both trimmed of white space) from a
// client: the user's row, or creates the first account (level 9) when there
// is none, the client may claim it, and neither name nor password is
// empty. Every refusal is kLoginFailed.
base::Result<store::User> LogIn(const std::string& name, const std::string& password, const ClientAddress& client,
                                LoginGate& gate = Gate());

// The bcrypt hash checked for names that do not exist (cost 10, like real
// ones).
extern const char* const kDummyHash;

}  // namespace controller
