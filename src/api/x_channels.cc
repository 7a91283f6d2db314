// GET/POST /api/x/channels: the caller's opt-in push channels; POST
// /api/x/channels/test: sends a message to them and answers each one's outcome.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/push_extra.h"

namespace api {

void XChannels::GET(Request& r) { ReplyModel(r, controller::QueryExtraPush(r.user_id)); }

void XChannels::POST(Request& r) {
  // Keys left out take their defaults.
  controller::ExtraPush p;
  if (auto s = r.Decode(p, "ExtraPush"); !s) return server::ReplyError(r, s.error());
  server::Reply(r, controller::UpdateExtraPush(r.user_id, p));
}

void XChannels::Test(Request& r) {
  models::PushContent in;
  if (auto s = DecodeOptional(r, in, "ChannelTest"); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, controller::TestExtraPush(r.user_id, in.content));
}

}  // namespace api
