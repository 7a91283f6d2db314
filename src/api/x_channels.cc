// GET/POST /api/x/channels: the caller's opt-in push channels (the push
// test is POST /api/x/push/test).
#include "api/common.h"
#include "api/handlers.h"
#include "controller/push/push_extra.h"

namespace api {

void XChannels::GET(Request& r) { ReplyModel(r, controller::QueryExtraPush(r.user_id)); }

void XChannels::POST(Request& r) {
  // Keys left out take their defaults.
  controller::ExtraPush p;
  if (auto s = r.Decode(p, "ExtraPush"); !s) return server::ReplyError(r, s.error());
  server::Reply(r, controller::UpdateExtraPush(r.user_id, p));
}

}  // namespace api
