#pragma once
// What each push to a channel came to: the time, the HTTP status, the
// channel's own result code and message (ServerChan "code"/"message",
// DingTalk "errcode"/"errmsg"), or the transport error, and what the message
// was (a test, an alert, a run's log or summary) with the run it told of.
// The newest config::kKeptDeliveries of a user are kept in the user's meta
// value "pushDeliveries" (a JSON list, newest first).
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "config/limits.h"
#include "models/models.h"

namespace controller::deliveries {

using Delivery = models::Delivery;

// A delivery from the channel's answer: ok when the status is 2xx and the
// channel's code (when it sent one) is 0. A push channel's own rule
// (push_channels.h) replaces ok for its deliveries.
Delivery FromAnswer(const std::string& channel, int status, const std::string& body);
// A delivery that got no answer: error is the transport's text.
Delivery FromError(const std::string& channel, const std::string& error);

// Keeps the delivery in user's list and hands it to the thread's Collector,
// if one is open. Never fails towards the push.
void Record(int64_t user, const Delivery& delivery);
// The user's kept deliveries, newest first.
std::vector<Delivery> Recent(int64_t user);
models::DeliveryList RecentList(int64_t user);

// Collects the deliveries recorded on this thread while it lives.
class Collector {
 public:
  Collector();
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  const std::vector<Delivery>& deliveries() const { return deliveries_; }

 private:
  friend void Record(int64_t, const Delivery&);
  Collector* previous_;
  std::vector<Delivery> deliveries_;
};

}  // namespace controller::deliveries
