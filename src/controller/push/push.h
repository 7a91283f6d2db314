#pragma once
// Push of messages to a user's notification channels: ServerChan and a
// DingTalk group robot, then the opt-in channels (push_channels.h).
#include <cstdint>
#include <string>

#include "base/result.h"
#include "controller/push/push_channels.h"

namespace controller {

// HMAC-SHA256 of message keyed with secret, in standard Base64.
std::string ComputeHmacSha256ToBase64(const std::string& message, const std::string& secret);

// content itself when it fits in max_bytes; otherwise a first line saying
// the log was shortened, then the end of content, cut at a line start (or,
// for one overlong line, a UTF-8 character start), max_bytes in all. The
// stored log is not touched.
std::string TailForChannel(const std::string& content, size_t max_bytes);

// One message to the channels the user enabled; purpose says what it is
// and which run it tells of, in every delivery it leaves.
class Message {
 public:
  Message(int64_t userid, std::string title, std::string content, push::Purpose purpose)
      : userid_(userid), title_(std::move(title)), content_(std::move(content)), purpose_(purpose) {}

  // Sends to every channel the user's settings turn on, ServerChan first,
  // then DingTalk, then the opt-in ones. Channel failures are not reported
  // (each is kept as a delivery); a missing user or unreadable push
  // settings are, and then nothing is sent.
  base::Status PUSH();
  // POST <ServerChan>/<key>.send, form desp=...&text=.... The transport's
  // error when no answer came; success whatever the answer.
  base::Status ftqq(const std::string& key);
  // POST <DingTalk>/robot/send?access_token=..&sign=..&timestamp=.. (JSON),
  // the content cut to config::kDingTalkMaxBytes. As ftqq for the result.
  base::Status dingTalk(const std::string& access_token, const std::string& secret);

 private:
  base::Status SendOne(const char* channel, const push::Settings& s);

  int64_t userid_;
  std::string title_;
  std::string content_;
  push::Purpose purpose_;
};

}  // namespace controller
