/*
 * Decides whether a login succeeds and slows down guessing. LogIn takes an attempt through one
 * LoginGate in a fixed order: the failure count, the pace shared by addresses not yet known, then
 * a slot for the password check. While holding the slot it checks the password or creates the
 * first account; afterwards the result goes back to the throttle, and a success makes the address
 * known. The address helpers turn text into bytes, both to form the counting key and to judge who
 * may claim an empty installation.
 */
#include "controller/login/session.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "base/text.h"
#include "config/limits.h"
#include "store/store.h"

namespace controller {
namespace {

// An address in binary: 4 bytes for IPv4 (IPv4-mapped IPv6 included), 16
// for IPv6.
struct Ip {
  int family = 0;
  uint8_t bytes[16] = {};
};

// Brackets go first and the zone second, so "[fe80::1%eth0]" becomes "fe80::1"; inet_pton accepts
// neither. With the zone dropped, link-local addresses of different interfaces compare by their
// bytes alone.
std::optional<Ip> ParseIp(std::string_view address) {
  std::string text(address);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  if (size_t zone = text.find('%'); zone != std::string::npos) text.resize(zone);
  Ip ip;
  if (inet_pton(AF_INET, text.c_str(), ip.bytes) == 1) {
    ip.family = AF_INET;
    return ip;
  }
  if (inet_pton(AF_INET6, text.c_str(), ip.bytes) != 1) return std::nullopt;
  static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip.bytes, kMappedPrefix, 12) == 0) {
    std::memmove(ip.bytes, ip.bytes + 12, 4);
    std::memset(ip.bytes + 4, 0, 12);
    ip.family = AF_INET;
    return ip;
  }
  ip.family = AF_INET6;
  return ip;
}

size_t Length(int family) { return family == AF_INET ? 4 : 16; }

// Whether the first prefix bits of a and b agree.
bool SamePrefix(const uint8_t* a, const uint8_t* b, int prefix) {
  // Whole bytes are compared first, then the remaining high bits under a mask: /20 compares 2
  // bytes and then 4 bits with mask 0xf0. The return on rest == 0 also keeps /128 from reading a
  // 17th byte.
  int whole = prefix / 8;
  if (std::memcmp(a, b, static_cast<size_t>(whole)) != 0) return false;
  int rest = prefix % 8;
  if (rest == 0) return true;
  uint8_t mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (a[whole] & mask) == (b[whole] & mask);
}

bool Loopback(const Ip& ip) {
  if (ip.family == AF_INET) return ip.bytes[0] == 127;
  static const uint8_t kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip.bytes, kLoopback, 16) == 0;
}

int PrefixOfMask(const uint8_t* mask, size_t length) {
  int bits = 0;
  for (size_t i = 0; i < length; ++i) {
    for (int b = 7; b >= 0; --b) {
      if (!(mask[i] & (1 << b))) return bits;
      ++bits;
    }
  }
  return bits;
}

// Creates the account when there is none yet. Counting and inserting are one
// write transaction, so two first logins arriving together cannot both
// create an account.
bool CreateFirstUser(const std::string& name, const std::string& password, store::User* out) {
  // Filled inside the transaction but handed to out after it succeeded, so a failed commit never
  // yields a user.
  store::User created;
  auto status = store::Transaction([&]() -> base::Status {
    auto count = store::Count<store::User>();
    if (!count) return count.error();
    if (count.value() != 0) return base::Error{kLoginFailed};
    store::User user;
    user.name = name;
    user.password = password;
    user.level = config::kAdminLevel;
    if (auto s = store::Create(user); !s) return s;
    created = std::move(user);
    return {};
  });
  if (!status) return false;
  *out = std::move(created);
  return true;
}

bool NoAccountYet() {
  // A failed count answers false: a store error must not look like an empty installation.
  auto count = store::Count<store::User>();
  return count && count.value() == 0;
}

}  // namespace

const char* const kDummyHash = "$2a$10$ZbUU4cjEhP7CFJk83mwTxeywcGpJmMNvFbcyW93J0c75eeEonY466";

std::optional<Subnet> ParseSubnet(std::string_view text) {
  size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto ip = ParseIp(text.substr(0, slash));
  if (!ip) return std::nullopt;
  std::string bits(text.substr(slash + 1));
  // At most three digits, so stoi cannot overflow, and signs or spaces are refused.
  if (bits.empty() || bits.size() > 3 || bits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  int prefix = std::stoi(bits);
  if (prefix > static_cast<int>(Length(ip->family)) * 8) return std::nullopt;
  Subnet subnet;
  subnet.family = ip->family;
  std::memcpy(subnet.address, ip->bytes, 16);
  subnet.prefix = prefix;
  return subnet;
}

std::vector<Subnet> OnLinkSubnets() {
  std::vector<Subnet> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i; i = i->ifa_next) {
    // getifaddrs may list interfaces without an address or netmask; these are skipped before
    // either pointer is read.
    if (!i->ifa_addr || !i->ifa_netmask) continue;
    Subnet subnet;
    if (i->ifa_addr->sa_family == AF_INET) {
      subnet.family = AF_INET;
      std::memcpy(subnet.address, &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
      subnet.prefix = PrefixOfMask(
          reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr), 4);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      subnet.family = AF_INET6;
      std::memcpy(subnet.address, &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
      subnet.prefix = PrefixOfMask(
          reinterpret_cast<const uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_netmask)->sin6_addr), 16);
    } else {
      continue;
    }
    out.push_back(subnet);
  }
  // The subnets in out are copies, so the list can be freed here.
  freeifaddrs(list);
  return out;
}

bool MayClaimFirstAccount(std::string_view remote, std::string_view local, const std::vector<Subnet>& subnets) {
  auto client = ParseIp(remote);
  if (!client) return false;
  // Loopback is accepted before local is looked at, so it works even when local cannot be parsed.
  if (Loopback(*client)) return true;
  auto here = ParseIp(local);
  if (!here || here->family != client->family) return false;
  for (const Subnet& s : subnets) {
    if (s.family != here->family || s.prefix == 0) continue;
    if (std::memcmp(s.address, here->bytes, Length(s.family)) != 0) continue;
    return SamePrefix(s.address, client->bytes, s.prefix);
  }
  return false;
}

std::string NetworkOf(std::string_view address) {
  auto ip = ParseIp(address);
  // Text that is not an address becomes its own counting key, so such clients are still throttled.
  if (!ip) return std::string(address);
  char text[INET6_ADDRSTRLEN] = {};
  if (ip->family == AF_INET) {
    ip->bytes[3] = 0;
    inet_ntop(AF_INET, ip->bytes, text, sizeof text);
    return std::string(text) + "/24";
  }
  std::memset(ip->bytes + 8, 0, 8);
  inet_ntop(AF_INET6, ip->bytes, text, sizeof text);
  return std::string(text) + "/64";
}

// ---------------------------------------------------------------------------
// LoginThrottle

bool LoginThrottle::Allowed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = entries_.find(address);
  if (it == entries_.end()) return true;
  // The window runs from the last failure, not the first, so steady failures keep a count alive.
  if (now - it->second.last > kFailureWindow) {
    entries_.erase(it);
    return true;
  }
  // Below kFreeFailures blocked_until is still the clock's epoch, so the login is allowed.
  return now >= it->second.blocked_until;
}

void LoginThrottle::Failed(const std::string& address, Clock::time_point now) {
  std::lock_guard<std::mutex> lock(mu_);
  // Must come before the reference below is taken, since pruning may erase that very entry.
  Prune(now);
  Entry& e = entries_[address];
  // Prune leaves a small map alone, so an expired entry can still be here; it starts again from
  // zero.
  if (e.failures > 0 && now - e.last > kFailureWindow) e = Entry{};
  e.failures++;
  e.last = now;
  if (e.failures >= kFreeFailures) {
    // The 5th failure blocks for 1 s, the 6th for 2 s, the 10th for 32 s; from the 11th on it is
    // kMaxDelay, 60 s. Limiting doublings to below 6 also keeps the shift from overflowing as
    // failures grow.
    int doublings = e.failures - kFreeFailures;
    Clock::duration delay = kMaxDelay;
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
  // 1 s / 16 = 62.5 ms between turns.
  constexpr Clock::duration kInterval =
      std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / kChecksPerSecond;
  std::lock_guard<std::mutex> lock(mu_);
  // An idle period earns no credit: when next_ lies in the past, the turn is now, and a burst
  // afterwards is spaced as usual.
  Clock::time_point turn = next_ > now ? next_ : now;
  // Returning before next_ moves means refused logins do not push later turns back. Of a burst
  // arriving at one instant, 81 get a turn (the last waits 80 * 62.5 ms = 5 s) and the 82nd is
  // refused.
  if (turn - now > kMaxCheckWait) return std::nullopt;
  next_ = turn + kInterval;
  return turn - now;
}

// ---------------------------------------------------------------------------
// CheckSlots

CheckSlots::CheckSlots(int slots) : free_(std::max(1, slots)) {}

bool CheckSlots::Acquire(Caller caller, Clock::duration wait) {
  const Clock::time_point deadline = Clock::now() + wait;
  std::unique_lock<std::mutex> lock(mu_);
  const bool known = caller == Caller::kKnown;
  std::deque<uint64_t>& line = waiting_[known ? 0 : 1];
  // Others wait behind every known caller that waits.
  auto free_for_me = [&] { return free_ > 0 && (known || waiting_[0].empty()); };
  // A newcomer takes a slot directly only when its own line is empty; otherwise it would overtake
  // callers already waiting.
  if (!(free_for_me() && line.empty())) {
    if (!known && line.size() >= static_cast<size_t>(kMaxWaitingOthers)) return false;
    const uint64_t ticket = next_ticket_++;
    line.push_back(ticket);
    // The lock is released while waiting. A wake-up counts only for the ticket at the front of its
    // line, and for other callers only while no known caller waits.
    bool got = freed_.wait_until(lock, deadline, [&] { return free_for_me() && line.front() == ticket; });
    // The ticket leaves the line on success and on timeout alike. After a timeout it may sit
    // anywhere in the line, so it is searched for.
    line.erase(std::find(line.begin(), line.end(), ticket));
    if (!got) {
      // The caller behind one that gives up may be free to go.
      freed_.notify_all();
      return false;
    }
  }
  --free_;
  // Another slot may still be free for the next in line.
  if (free_ > 0) freed_.notify_all();
  return true;
}

void CheckSlots::Release() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++free_;
  }
  // Waiters have different conditions, so all are woken: a single notify could reach one that is
  // not next in line and leave the slot idle.
  freed_.notify_all();
}

// ---------------------------------------------------------------------------
// KnownAddresses

bool KnownAddresses::Contains(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  return set_.count(address) > 0;
}

void KnownAddresses::Add(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  // set_ and order_ hold the same addresses. One already present keeps its place, so eviction
  // follows the first login, not the latest.
  if (!set_.insert(address).second) return;
  order_.push_back(address);
  if (order_.size() > kMax) {
    set_.erase(order_.front());
    order_.pop_front();
  }
}

int LoginGate::DefaultSlots() {
  unsigned cores = std::thread::hardware_concurrency();
  // hardware_concurrency returns 0 when the count is unknown.
  return cores == 0 ? 1 : static_cast<int>(cores);
}

LoginGate& Gate() {
  static LoginGate gate;
  return gate;
}

// ---------------------------------------------------------------------------
// LogIn

namespace {

// How long a login waits for a check slot.
// An address that logged in before waits longer: a burst of its own
// logins (every tab and device at once, on a busy router) queues rather
// than being refused with a wrong-password answer.
constexpr std::chrono::seconds kSlotWaitKnown{30};
constexpr std::chrono::seconds kSlotWaitOther{5};

// Holds a check slot for its scope.
class SlotHold {
 public:
  // Takes over a slot that Acquire has already granted; it does not acquire one itself. Without
  // that grant, the release would add a slot that does not exist.
  explicit SlotHold(CheckSlots& slots) : slots_(slots) {}
  ~SlotHold() { slots_.Release(); }
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  CheckSlots& slots_;
};

}  // namespace

base::Result<store::User> LogIn(const std::string& raw_name, const std::string& raw_password,
                                const ClientAddress& client, LoginGate& gate) {
  const std::string name = base::TrimSpace(raw_name);
  const std::string password = base::TrimSpace(raw_password);
  const base::Error refused{kLoginFailed};

  // A known address is counted on its own, so that guesses from its
  // network do not lock its owner out.
  const bool known = gate.known.Contains(client.remote);
  const std::string counted = known ? client.remote : NetworkOf(client.remote);
  // The throttle comes first, so a blocked client uses up neither a turn nor a slot. Refusals up
  // to the slot wait are not counted as failures, since no password was checked.
  if (!gate.throttle.Allowed(counted, LoginThrottle::Clock::now())) return refused;
  if (!known) {
    auto wait = gate.pace.Reserve(CheckPace::Clock::now());
    if (!wait) return refused;
    // Sleeps before asking for a slot, so waiting for a turn keeps no slot busy.
    if (wait->count() > 0) std::this_thread::sleep_for(*wait);
  }
  if (!gate.slots.Acquire(known ? CheckSlots::Caller::kKnown : CheckSlots::Caller::kOther,
                          known ? std::chrono::duration_cast<CheckSlots::Clock::duration>(kSlotWaitKnown)
                                : std::chrono::duration_cast<CheckSlots::Clock::duration>(kSlotWaitOther))) {
    return refused;
  }
  std::optional<store::User> user;
  {
    // The slot is given back at the end of this block, on every path through it.
    SlotHold hold(gate.slots);
    auto found = store::First<store::User>({store::Eq(&store::User::name, name)});
    if (found) {
      // A wrong password leaves user empty and ends here; it never leads on to the first-account
      // branch.
      if (store::CheckPassword(password, found->password)) user = std::move(found.value());
    } else if (!name.empty() && !password.empty() && NoAccountYet() &&
               MayClaimFirstAccount(client.remote, client.local, gate.subnets())) {
      store::User created;
      // NoAccountYet was just a first look. The count is repeated in the transaction, and the
      // loser of a race ends as a failed login.
      if (CreateFirstUser(name, password, &created)) user = std::move(created);
    } else {
      // An unknown name costs what a known one costs.
      (void)store::CheckPassword(password, kDummyHash);
    }
  }
  if (user) {
    // Clears the count this attempt was judged under. For an address new until now that is its
    // network's count; later logins are counted under the address itself.
    gate.throttle.Succeeded(counted);
    gate.known.Add(client.remote);
    return std::move(*user);
  }
  gate.throttle.Failed(counted, LoginThrottle::Clock::now());
  return refused;
}

}  // namespace controller
