#pragma once
// Push of messages to a user's notification channels: ServerChan and a
// DingTalk group robot, then the opt-in channels of push_extra.h.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "config/limits.h"
#include "reqkit/reqkit.h"

namespace controller {

// HMAC-SHA256 of message keyed with secret, in standard Base64.
std::string ComputeHmacSha256ToBase64(const std::string& message, const std::string& secret);

// Each push request gives up after this long, so a channel that never
// answers cannot hold a schedule thread.
inline constexpr int64_t kPushTimeoutMs = 30000;

// The most bytes of message text DingTalk's robot accepts.
using config::kDingTalkMaxBytes;

// content itself when it fits in max_bytes; otherwise a first line saying
// the log was shortened, then the end of content, cut at a line start (or,
// for one overlong line, a UTF-8 character start), max_bytes in all. The
// stored log is not touched.
std::string TailForChannel(const std::string& content, size_t max_bytes);

// POSTs body to a channel of user and records what came of it
// (deliveries.h). The answer's HTTP status, or the transport error.
base::Result<int> SendRecorded(int64_t user, const char* channel, const std::string& url,
                               const std::string& content_type, std::string body, reqkit::Header extra = {});

// One message to the channels the user enabled.
class Message {
 public:
  Message(int64_t userid, std::string title, std::string content)
      : userid_(userid), title_(std::move(title)), content_(std::move(content)) {}

  // Sends to ServerChan, then DingTalk, where enabled. Channel failures are
  // not reported; a missing user or unreadable settings are.
  base::Status PUSH();
  // POST <ServerChan>/<key>.send, form desp=...&text=....
  base::Status ftqq(const std::string& key);
  // POST <DingTalk>/robot/send?access_token=..&sign=..&timestamp=.. (JSON);
  // the content shortened to its last kDingTalkMaxBytes (TailForChannel).
  base::Status dingTalk(const std::string& access_token, const std::string& secret);

 private:
  int64_t userid_;
  std::string title_;
  std::string content_;
};

}  // namespace controller
