/*
 * Keeps a user's retry and heartbeat settings as JSON text under one meta key and sends the
 * heartbeat by them. JSON input, saved options and stored text go through the same
 * CheckRunOptions, so readers such as Run::Task get values within the ranges.
 */
#include "controller/runs/run_options.h"

#include "base/text.h"
#include "controller/push/deliveries.h"
#include "config/limits.h"
#include "controller/push/push.h"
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

base::Status CheckRunOptions(RunOptions& o) {
  struct Range {
    const char* key;
    int value, min, max;
  };
  for (const Range& r : {Range{"retryTimes", o.retry_times, 0, 3}, Range{"retryMinutes", o.retry_minutes, 1, 10}}) {
    // Both ends are allowed: 10 passes for retryMinutes, while 11 gives "retryMinutes 必须是 1 到 10
    // 的整数".
    if (r.value < r.min || r.value > r.max) {
      return base::Error{std::string(r.key) + " 必须是 " + std::to_string(r.min) + " 到 " + std::to_string(r.max) +
                         " 的整数"};
    }
  }
  for (auto [key, field] : {std::pair{"heartbeatSuccess", &o.heartbeat_success},
                            std::pair{"heartbeatFailure", &o.heartbeat_failure}}) {
    *field = base::TrimSpace(*field);
    // Tested after trimming, so an address of blanks only counts as not set.
    if (!field->empty() && !WebAddress(*field)) return base::Error{std::string(key) + " 必须是 http:// 或 https:// 地址"};
  }
  return {};
}

// Works on its own copy of the options, so an error leaves the caller's values as they were.
base::Result<RunOptions> RunOptionsFromJson(const base::json::Json& v, RunOptions o) {
  base::json::Reader reader(v, "RunOptions");
  models::Decode(reader, o);
  if (auto s = reader.status(); !s) return s.error();
  if (auto s = CheckRunOptions(o); !s) return s.error();
  return o;
}

RunOptions QueryRunOptions(int64_t user) {
  RunOptions o;
  // One unreadable or out-of-range field drops the whole stored text for the defaults, valid
  // fields included.
  if (!models::FromText(User(user).QueryMeta(kMetaKey), o, "RunOptions") || !CheckRunOptions(o)) return RunOptions{};
  return o;
}

// Writes without checking; SaveRunOptions is the way in for unchecked values.
base::Status UpdateRunOptions(int64_t user, const RunOptions& options) {
  return User(user).UpdateMeta(kMetaKey, base::json::Dump(models::ToJson(options)));
}

base::Result<RunOptions> SaveRunOptions(int64_t user, RunOptions options) {
  if (auto s = CheckRunOptions(options); !s) return s.error();
  if (auto s = UpdateRunOptions(user, options); !s) return s.error();
  return options;
}

void SendHeartbeat(int64_t user, bool failed) {
  RunOptions o = QueryRunOptions(user);
  const std::string& url = failed ? o.heartbeat_failure : o.heartbeat_success;
  if (url.empty()) return;
  reqkit::ReqkitConfig config;
  config.timeout_ms = config::kPushTimeoutMs;
  reqkit::Reqkit client(std::move(config));
  auto res = client.GET(url);
  if (!res) {
    // A request that got no answer is only recorded; the run's end does not depend on it.
    deliveries::Record(user, deliveries::FromError("heartbeat", res.error().message));
    return;
  }
  deliveries::Delivery d = deliveries::FromAnswer("heartbeat", res->StatusCode(), "");
  // Tells which of the two addresses was called, not how the call went.
  d.message = failed ? "failure" : "success";
  deliveries::Record(user, d);
}

}  // namespace controller
