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

#include "base/result.h"
#include "models/models.h"

namespace controller {

using ExtraPush = models::ExtraPush;

base::Result<ExtraPush> QueryExtraPush(int64_t user_id);
base::Status UpdateExtraPush(int64_t user_id, const ExtraPush& p);

// One channel's outcome: its name, ok, and "" or the error text.
using ChannelResult = models::ChannelResult;

// Sends title and content to every extra channel the user turned on, in
// the order WeCom, Telegram, ntfy, Bark, webhook; one result per channel
// tried.
std::vector<ChannelResult> PushExtra(int64_t user_id, const std::string& title, const std::string& content);

// The channel test: content ("推送测试" when empty) to every extra channel.
std::vector<ChannelResult> TestExtraPush(int64_t user_id, std::string content);

}  // namespace controller
