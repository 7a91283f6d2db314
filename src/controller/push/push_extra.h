#pragma once
// The settings of the opt-in push channels (push_channels.h): the switches
// that let the WeCom group chat and the Telegram chat of the push record
// send, and ntfy, Bark and a webhook. Nothing is sent until the user turns
// a channel on (a WeCom or Telegram group stored earlier sends nothing by
// itself). They are kept apart from the push record, under the user's meta
// key "x_push", so that record keeps its shape.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "models/models.h"

namespace controller {

using ExtraPush = models::ExtraPush;

// The user's opt-in settings; every channel off when none were saved;
// "推送设置格式错误" when the stored text cannot be read.
base::Result<ExtraPush> QueryExtraPush(int64_t user_id);
// Checks p (CheckExtraPush) and replaces the user's opt-in settings; a
// refused p changes nothing.
base::Status UpdateExtraPush(int64_t user_id, const ExtraPush& p);

// "" or an address starting with http:// or https:// and a host; the
// error names what is wrong.
base::Status CheckServerAddress(const std::string& url);
// The ntfy and Bark servers and the webhook URL pass CheckServerAddress.
base::Status CheckExtraPush(const ExtraPush& p);

}  // namespace controller
