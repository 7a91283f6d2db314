/*
 * Turns a push channel's answer or error into a delivery record and keeps each user's newest
 * records as a JSON list in the user's meta value. Record puts a delivery at the front of that
 * list and also hands it to the collector open on the current thread. TestPush depends on this: it
 * opens a Collector, pushes, and returns what was recorded on its own thread meanwhile.
 */
#include "controller/deliveries.h"

#include <mutex>

#include "base/clock.h"
#include "controller/user.h"

namespace controller::deliveries {
namespace {

// The innermost live Collector of this thread, null without one. Deliveries recorded on other
// threads do not reach it.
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

// One lock for all users around Record's read, change and write of the list; without it two
// deliveries at once could lose one. It is never freed, so threads still running at exit can use
// it.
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
    // service also errno/errmsg).
    for (const auto& [code, message] : {std::pair{"errcode", "errmsg"}, std::pair{"code", "message"},
                                        std::pair{"errno", "errmsg"}}) {
      // The first code key present decides, and the message comes from the same pair.
      if (parsed->contains(code)) {
        d.code = FieldText(parsed.value(), code);
        d.message = FieldText(parsed.value(), message);
        break;
      }
    }
  } else if (status < 200 || status > 299) {
    d.message = body.substr(0, 200);
  }
  // Bark answers {"code":200,"message":"success"}; WeCom errcode 0.
  bool code_ok = d.code.empty() || d.code == "0" || (channel == "bark" && d.code == "200");
  // Both the HTTP status and the channel's own code must agree: status 200 with errcode 1 is a
  // failure, status 200 without a code a success.
  d.ok = status >= 200 && status <= 299 && code_ok;
  return d;
}

Delivery FromError(const std::string& channel, const std::string& error) {
  Delivery d = Stamp(channel);
  d.message = error;
  return d;
}

std::vector<Delivery> Recent(int64_t user) {
  std::vector<Delivery> out;
  auto parsed = base::json::Parse(User(user).QueryMeta(kMetaKey));
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& item : parsed.value()) {
    if (!item.is_object()) continue;
    Delivery d;
    d.channel = item.value("channel", "");
    d.time = item.value("time", "");
    d.unix = item.value("unix", int64_t{0});
    d.ok = item.value("ok", false);
    d.status = item.value("status", 0);
    d.code = item.value("code", "");
    d.message = item.value("message", "");
    out.push_back(std::move(d));
  }
  return out;
}

models::DeliveryList RecentList(int64_t user) { return {Recent(user)}; }

base::Result<models::DeliveryResults> TestPush(int64_t user, std::string content) {
  if (content.empty()) content = "vennick 推送测试";
  Collector collected;
  if (auto s = User(user).PushMessage(content); !s) return s.error();
  return models::DeliveryResults{collected.deliveries()};
}

void Record(int64_t user, const Delivery& delivery) {
  if (t_collector) t_collector->deliveries_.push_back(delivery);
  std::lock_guard lock(ListMutex());
  std::vector<Delivery> list = Recent(user);
  list.insert(list.begin(), delivery);
  if (list.size() > kKeptDeliveries) list.resize(kKeptDeliveries);
  (void)User(user).UpdateMeta(kMetaKey, base::json::Dump(models::ToJson(list)));
}

// Collectors nest: the destructor puts the outer one back, so they must end in reverse order.
Collector::Collector() : previous_(t_collector) { t_collector = this; }
Collector::~Collector() { t_collector = previous_; }

}  // namespace controller::deliveries
