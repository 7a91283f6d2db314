// /api/user/push (the caller's push settings) and /api/push (a test push).
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void UserPush::GET(Request& r) {
  controller::User user(r.user_id);
  auto push = user.PushQuery();
  if (!push) return server::ReplyError(r, push.error());
  server::ReplyResult(r, models::ToJson(push.value()));
}

void UserPush::POST(Request& r) {
  models::Push body;
  if (auto s = r.Decode(body, "Push"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  server::Reply(r, user.PushUpdate(body));
}

void PushMessage::POST(Request& r) {
  models::PushContent body;
  if (auto s = r.Decode(body, "PUSH"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  server::Reply(r, user.PushMessage(body.content));
}

}  // namespace api
