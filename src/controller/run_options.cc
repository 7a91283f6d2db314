/*
 * Keeps a user's retry and heartbeat settings as JSON in the user's meta data and sends the
 * heartbeat request. Values are checked when JSON is turned into options, which also happens on
 * every read of the stored text; saving writes the struct as it is given. The heartbeat reads the
 * stored options afresh each time, so a changed address counts from the next call.
 */
#include "controller/run_options.h"

#include "base/text.h"
#include "controller/deliveries.h"
#include "controller/push.h"
#include "controller/user.h"
#include "reqkit/reqkit.h"

namespace controller {
namespace {

constexpr const char* kMetaKey = "runOptions";

bool WebAddress(const std::string& url) {
  return url.size() <= 2048 && (base::StartsWith(url, "http://") || base::StartsWith(url, "https://")) &&
         url.find_first_of(" \t\r\n") == std::string::npos;
}

}  // namespace

base::json::Ordered ToJson(const RunOptions& o) {
  return base::json::Ordered{{"retryTimes", o.retry_times},
                             {"retryMinutes", o.retry_minutes},
                             {"heartbeatSuccess", o.heartbeat_success},
                             {"heartbeatFailure", o.heartbeat_failure}};
}

base::Result<RunOptions> RunOptionsFromJson(const base::json::Json& v, RunOptions o) {
  if (!v.is_object()) return base::Error{"设置必须是一个对象"};
  struct Range {
    const char* key;
    int* field;
    int min, max;
  };
  // The pointers lead into o, which is a copy, so a refused value leaves the caller's options
  // untouched.
  for (const Range& r : {Range{"retryTimes", &o.retry_times, 0, 3}, Range{"retryMinutes", &o.retry_minutes, 1, 10}}) {
    auto it = v.find(r.key);
    if (it == v.end()) continue;
    // The range is tested as 64-bit before the value is narrowed to int. 3 passes for retryTimes,
    // while 4 and 2.0 are refused, the latter for not being stored as an integer.
    if (!it->is_number_integer() || it->get<int64_t>() < r.min || it->get<int64_t>() > r.max) {
      return base::Error{std::string(r.key) + " 必须是 " + std::to_string(r.min) + " 到 " + std::to_string(r.max) +
                         " 的整数"};
    }
    *r.field = it->get<int>();
  }
  for (auto [key, field] : {std::pair{"heartbeatSuccess", &o.heartbeat_success},
                            std::pair{"heartbeatFailure", &o.heartbeat_failure}}) {
    auto it = v.find(key);
    if (it == v.end()) continue;
    if (!it->is_string()) return base::Error{std::string(key) + " 必须是文本"};
    std::string url = base::TrimSpace(it->get<std::string>());
    // Empty text, or text that is only blanks, is accepted and clears the address, which turns
    // that heartbeat off.
    if (!url.empty() && !WebAddress(url)) return base::Error{std::string(key) + " 必须是 http:// 或 https:// 地址"};
    *field = url;
  }
  return o;
}

// Anything that cannot be read gives the defaults: no retries and no heartbeat. One bad field is
// enough to drop the others with it.
RunOptions QueryRunOptions(int64_t user) {
  auto parsed = base::json::Parse(User(user).QueryMeta(kMetaKey));
  if (!parsed) return {};
  auto options = RunOptionsFromJson(parsed.value(), {});
  return options ? options.value() : RunOptions{};
}

base::Status UpdateRunOptions(int64_t user, const RunOptions& options) {
  return User(user).UpdateMeta(kMetaKey, base::json::Dump(ToJson(options)));
}

void SendHeartbeat(int64_t user, bool failed) {
  RunOptions o = QueryRunOptions(user);
  const std::string& url = failed ? o.heartbeat_failure : o.heartbeat_success;
  if (url.empty()) return;
  reqkit::ReqkitConfig config;
  config.timeout_ms = kPushTimeoutMs;
  reqkit::Reqkit client(std::move(config));
  auto res = client.GET(url);
  if (!res) {
    deliveries::Record(user, deliveries::FromError("heartbeat", res.error().message));
    return;
  }
  deliveries::Delivery d = deliveries::FromAnswer("heartbeat", res->StatusCode(), "");
  // Stores which of the two addresses was called, in place of any message set from the answer.
  d.message = failed ? "failure" : "success";
  deliveries::Record(user, d);
}

}  // namespace controller
