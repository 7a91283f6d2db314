/*
 * Decides who may log in, and creates the first account when there is none. LogIn asks the
 * per-address throttle, then takes a turn from the shared pace, and only then looks up the name
 * and checks the password. A success clears the address's failures and a failed check adds one,
 * while every refusal returns the same error. The throttle and the pace each have their own mutex,
 * so logins may run on several threads.
 */
#include "controller/session.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "store/store.h"

namespace controller {
namespace {

bool InV4Net(uint32_t addr, uint32_t net, int bits) {
  uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
  return (addr & mask) == (net & mask);
}

constexpr uint32_t V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return (uint32_t{a} << 24) | (uint32_t{b} << 16) | (uint32_t{c} << 8) | d;
}

bool LocalV4(uint32_t a) {
  return InV4Net(a, V4(127, 0, 0, 0), 8) || InV4Net(a, V4(10, 0, 0, 0), 8) || InV4Net(a, V4(172, 16, 0, 0), 12) ||
         InV4Net(a, V4(192, 168, 0, 0), 16) || InV4Net(a, V4(100, 64, 0, 0), 10) ||
         InV4Net(a, V4(169, 254, 0, 0), 16);
}

// Creates the account when there is none yet. Counting and inserting are one
// write transaction, so two first logins arriving together cannot both
// create an account.
bool CreateFirstUser(const std::string& name, const std::string& password, store::User* out) {
  store::User created;
  auto status = store::Transaction([&]() -> base::Status {
    auto count = store::Count<store::User>();
    if (!count) return count.error();
    if (count.value() != 0) return base::Error{kLoginFailed};
    store::User user;
    user.name = name;
    user.password = password;
    user.level = 9;
    if (auto s = store::Create(user); !s) return s;
    created = std::move(user);
    return {};
  });
  if (!status) return false;
  *out = std::move(created);
  return true;
}

bool NoAccountYet() {
  auto count = store::Count<store::User>();
  // A failed count reads as "there are accounts", so a store error never opens the way to creating
  // one.
  return count && count.value() == 0;
}

}  // namespace

const char* const kDummyHash = "$2a$10$ZbUU4cjEhP7CFJk83mwTxeywcGpJmMNvFbcyW93J0c75eeEonY466";

// Brackets go first, then the zone: "[fe80::1%eth0]" becomes "fe80::1%eth0", then "fe80::1". Text
// that is no IPv4 or IPv6 address, such as a host name, gives false.
bool MayClaimFirstAccount(std::string_view address) {
  std::string text(address);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (size_t zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  in_addr v4;
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return LocalV4(ntohl(v4.s_addr));
  in6_addr v6;
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  const uint8_t* b = v6.s6_addr;
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(b, kLoopback, 16) == 0) return true;
  if (std::memcmp(b, kMappedPrefix, 12) == 0) return LocalV4(V4(b[12], b[13], b[14], b[15]));
  if ((b[0] & 0xfe) == 0xfc) return true;                     // fc00::/7
  if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;     // fe80::/10
  return false;
}

// ---------------------------------------------------------------------------
// LoginThrottle

bool LoginThrottle::Allowed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return true;
  // The window runs from the latest failure, not the first, so each new failure extends it.
  if (now - it->second.last > kFailureWindow) {
    entries_.erase(it);
    return true;
  }
  return now >= it->second.blocked_until;
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  // Comes before the reference is taken, so pruning cannot erase the entry in use.
  Prune(now);
  Entry& e = entries_[address];
  // Prune leaves a small table alone, so an expired entry may still be here and has to start again
  // from zero.
  if (e.failures > 0 && now - e.last > kFailureWindow) e = Entry{};
  e.failures++;
  e.last = now;
  if (e.failures >= kFreeFailures) {
    int doublings = e.failures - kFreeFailures;
    Clock::duration delay = kMaxDelay;
    // The failure that reaches kFreeFailures brings kFirstDelay, the next ones 2, 4, 8 times that,
    // up to kMaxDelay. From the sixth doubling on the maximum is taken directly, which keeps the
    // shift small however many failures there are.
    if (doublings < 6) delay = std::min<Clock::duration>(kFirstDelay * (1 << doublings), kMaxDelay);
    e.blocked_until = now + delay;
  }
}

void LoginThrottle::Succeeded(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  entries_.erase(address);
}

void LoginThrottle::Prune(Clock::time_point now) {
  // Bounded memory under many addresses: forget the expired ones now and
  // then.
  if (entries_.size() < 4096) return;
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.last > kFailureWindow) it = entries_.erase(it);
    else ++it;
  }
}

// ---------------------------------------------------------------------------
// CheckPace

std::optional<CheckPace::Clock::duration> CheckPace::Reserve(Clock::time_point now) {
  constexpr Clock::duration kInterval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kChecksPerSecond;
  std::lock_guard<std::mutex> lock(mu_);
  // Turns are spaced evenly: at an interval of 200 ms, three calls at one moment would wait 0, 200
  // and 400 ms. Idle time is not saved up, since a turn in the past becomes now.
  Clock::time_point turn = next_ > now ? next_ : now;
  // Returns before next_ moves, so a refused caller does not push back the others.
  if (turn - now > kMaxCheckWait) return std::nullopt;
  next_ = turn + kInterval;
  return turn - now;
}

LoginGate& Gate() {
  static LoginGate gate;
  return gate;
}

// ---------------------------------------------------------------------------
// LogIn

base::Result<store::User> LogIn(const std::string& raw_name, const std::string& raw_password,
                                const std::string& address, LoginGate& gate) {
  const std::string name = base::TrimSpace(raw_name);
  const std::string password = base::TrimSpace(raw_password);
  const base::Error refused{kLoginFailed};

  // A login refused here or by the pace is not counted as a failure, so it does not lengthen the
  // delay.
  if (!gate.throttle.Allowed(address, LoginThrottle::Clock::now())) return refused;
  auto wait = gate.pace.Reserve(CheckPace::Clock::now());
  if (!wait) return refused;
  if (wait->count() > 0) std::this_thread::sleep_for(*wait);

  auto found = store::First<store::User>({store::Eq("name", name)});
  if (found) {
    if (store::CheckPassword(password, found->password)) {
      gate.throttle.Succeeded(address);
      return std::move(found.value());
    }
  } else if (NoAccountYet() && MayClaimFirstAccount(address)) {
    store::User created;
    // Fails when another login created the account in the meantime; this one then ends as an
    // ordinary failure.
    if (CreateFirstUser(name, password, &created)) {
      gate.throttle.Succeeded(address);
      return created;
    }
  } else {
    // An unknown name costs what a known one costs.
    (void)store::CheckPassword(password, kDummyHash);
  }
  gate.throttle.Failed(address, LoginThrottle::Clock::now());
  return refused;
}

}  // namespace controller
