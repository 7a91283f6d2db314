#pragma once
// The push channels, one row each: its name, the setting of its address,
// the most bytes of text it is sent, what counts as its success, and the
// function that makes its request for one message. Sending, cutting long
// text, the time-out and keeping the delivery are shared by every row.
//
// A new channel is one row in push_channels.cc, its request function and
// a case in tests/controller/push_channels_test.cc (the table's checks run
// over every row). Its switches and fields go in models::ExtraPush, which
// the push page shows.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/settings.h"
#include "models/models.h"
#include "reqkit/reqkit.h"

namespace controller::push {

// Every setting a channel reads: the push record (ServerChan, DingTalk and
// the WeCom and Telegram chats) and the opt-in channels.
struct Settings {
  models::Push push;
  models::ExtraPush extra;
};

// What a message is: a test, an alert (a cookie turned logged out, a
// skipped firing), a scheduled run's log, or that run's summary.
enum class Kind { kTest, kAlert, kLog, kSummary };
// "test", "alert", "log", "summary": the delivery's "kind".
const char* KindName(Kind kind);

// What a message is and the run it tells of (0 for none); every delivery
// of the message records both.
struct Purpose {
  Kind kind = Kind::kTest;
  int64_t run_id = 0;
};

// One channel's request for one message.
struct Request {
  std::string url;
  std::string content_type;
  std::string body;
  reqkit::Header header;
};

struct Channel {
  const char* name;             // the delivery's "channel"
  const config::Site* address;  // its address setting; nullptr when the user gives the whole address
  size_t max_bytes;             // longer text is sent as its end (TailForChannel); 0: sent whole
  // Whether the settings turn the channel on with everything it needs.
  bool (*enabled)(const Settings& s);
  // The request carrying title and text (text already cut to max_bytes);
  // an error when the settings cannot make one (a bad server address).
  base::Result<Request> (*request)(const Settings& s, const std::string& title, const std::string& text);
  // Whether the channel took the message, from the HTTP status and its
  // answer (null when the answer is not JSON).
  bool (*accepted)(int status, const base::json::Json& answer);
};

// Every channel in the order a message goes out: ServerChan, DingTalk,
// then the opt-in ones.
std::span<const Channel> Channels();
// The row named name, nullptr for none.
const Channel* FindChannel(std::string_view name);

// Sends one message through one channel and keeps the delivery in the
// user's list (deliveries.h). Never fails: a request that cannot be made
// or sent, or an answer the row does not accept, is a delivery with ok
// false and the reason in message (status 0 when no answer came).
models::Delivery Send(int64_t user, const Channel& channel, const Settings& s, const std::string& title,
                      const std::string& content, Purpose purpose);

// Sends to every channel that s turns on, one after the other on the
// calling thread, in table order; their deliveries in that order.
std::vector<models::Delivery> SendAll(int64_t user, const Settings& s, const std::string& title,
                                      const std::string& content, Purpose purpose);

// The user's stored settings. The push record's read error when it cannot
// be read; unreadable opt-in settings count as every opt-in channel off.
base::Result<Settings> StoredSettings(int64_t user);

// The push test: content ("vennick 推送测试" when empty) under the title
// "推送测试", through the settings in `in` (the stored ones for a part left
// out), which are checked (ExtraPush addresses) and never stored. Each
// channel's delivery, kept as a test. A user without a row gets the store's
// "record not found".
base::Result<models::DeliveryResults> Test(int64_t user, const models::PushTest& in);

}  // namespace controller::push
