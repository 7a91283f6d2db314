#pragma once
// The push channels beyond ServerChan and DingTalk: the WeCom group chat and
// the Telegram chat whose settings the push settings hold, and ntfy, Bark and
// a generic webhook. Each is opt-in: nothing is sent until the user turns it
// on here (a WeCom or Telegram setting stored earlier sends nothing by
// itself). Their switches and addresses are kept apart from the push
// settings, under the user's meta key "x_push", so that record keeps its
// shape.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace controller {

struct ExtraPush {
  bool wecom = false;     // send to the stored WeCom group chat
  bool telegram = false;  // send to the stored Telegram chat
  struct {
    bool status = false;
    std::string topic;
  } ntfy;
  struct {
    bool status = false;
    std::string key;
  } bark;
  struct {
    bool status = false;
    std::string url;
    // JSON text; {{title}} and {{content}} are replaced by the message's
    // title and text, escaped for a JSON string.
    std::string body = R"({"title":"{{title}}","content":"{{content}}"})";
  } webhook;
};

base::json::Ordered ExtraPushToJson(const ExtraPush& p);
// Missing keys keep their defaults; a wrong type is an error.
base::Result<ExtraPush> ExtraPushFromJson(const base::json::Json& v);

base::Result<ExtraPush> QueryExtraPush(int64_t user_id);
base::Status UpdateExtraPush(int64_t user_id, const ExtraPush& p);

// One channel's outcome: its name and "" or the error text.
struct ChannelResult {
  std::string channel;
  std::string error;
};

// Sends title and content to every extra channel the user turned on, in
// the order WeCom, Telegram, ntfy, Bark, webhook; one result per channel
// tried.
std::vector<ChannelResult> PushExtra(int64_t user_id, const std::string& title, const std::string& content);

}  // namespace controller
