/*
 * Turns a channel's answer or a transport error into a delivery, and keeps each user's newest
 * deliveries as one JSON list in a meta value. FromAnswer and FromError build the delivery, the
 * sender may still adjust it, and Record then puts it at the front of the stored list and into the
 * Collector open on the same thread. The Collector is found through a thread-local pointer, so it
 * needs no lock, while the stored list is guarded by one mutex.
 */
#include "controller/push/deliveries.h"

#include <mutex>

#include "base/clock.h"
#include "config/limits.h"
#include "controller/user.h"

namespace controller::deliveries {
namespace {

thread_local Collector* t_collector = nullptr;

constexpr const char* kMetaKey = "pushDeliveries";

// A channel's field as text: numbers in decimal, texts unchanged.
std::string FieldText(const base::json::Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

Delivery Stamp(const std::string& channel) {
  Delivery d;
  d.channel = channel;
  base::ServiceTime now = base::NewTime();
  d.time = base::FormatServiceTime(now);
  d.unix = now.unix_seconds;
  return d;
}

// Never deleted, so a thread still recording while static objects are destroyed at exit finds the
// mutex alive.
std::mutex& ListMutex() {
  static auto* mu = new std::mutex;
  return *mu;
}

}  // namespace

Delivery FromAnswer(const std::string& channel, int status, const std::string& body) {
  Delivery d = Stamp(channel);
  d.status = status;
  auto parsed = base::json::Parse(body);
  if (parsed && parsed->is_object()) {
    // DingTalk answers errcode/errmsg; ServerChan code/message (its newer
    // service also errno/errmsg); Telegram error_code/description.
    for (const auto& [code, message] : {std::pair{"errcode", "errmsg"}, std::pair{"code", "message"},
                                        std::pair{"errno", "errmsg"}, std::pair{"error_code", "description"}}) {
      // The first code key present decides and the break skips the rest: {"code":1,"errno":0}
      // gives code "1".
      if (parsed->contains(code)) {
        d.code = FieldText(parsed.value(), code);
        d.message = FieldText(parsed.value(), message);
        break;
      }
    }
  } else if (status < 200 || status > 299) {
    d.message = body.substr(0, 200);
  }
  d.ok = status >= 200 && status <= 299 && (d.code.empty() || d.code == "0");
  return d;
}

Delivery FromError(const std::string& channel, const std::string& error) {
  Delivery d = Stamp(channel);
  d.message = error;
  return d;
}

std::vector<Delivery> Recent(int64_t user) {
  std::vector<Delivery> out;
  // A list that cannot be parsed reads as empty, so the next Record starts a new one.
  if (!models::ListFromText(User(user).QueryMeta(kMetaKey), out)) return {};
  return out;
}

models::DeliveryList RecentList(int64_t user) { return {Recent(user)}; }

void Record(int64_t user, const Delivery& delivery) {
  if (t_collector) t_collector->deliveries_.push_back(delivery);
  // Held from reading to writing back: two pushes that read the same list would otherwise each
  // write it with only their own delivery added.
  std::lock_guard lock(ListMutex());
  std::vector<Delivery> list = Recent(user);
  list.insert(list.begin(), delivery);
  if (list.size() > config::kKeptDeliveries) list.resize(config::kKeptDeliveries);
  (void)User(user).UpdateMeta(kMetaKey, base::json::Dump(models::ToJson(list)));
}

// Collectors nest: the inner one takes the deliveries while it lives, then the outer one resumes.
// Each must end on the thread that opened it, in reverse order.
Collector::Collector() : previous_(t_collector) { t_collector = this; }
Collector::~Collector() { t_collector = previous_; }

}  // namespace controller::deliveries
