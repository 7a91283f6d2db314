// /api/user/crons: the caller's daily schedule.
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void Crons::GET(Request& r) {
  controller::User user(r.user_id);
  server::ReplyResult(r, models::ToJson(user.QueryCrons()));
}

void Crons::POST(Request& r) {
  auto body = r.Body();
  if (!body) return server::ReplyError(r, body.error());
  std::vector<models::ApiUserCrons> list;
  // The body is a list rather than one model, so it bypasses Decode. A parse error is answered
  // here, before UpdateCrons can touch the stored schedule.
  if (auto s = models::ListFromText(body.value(), list); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  server::Reply(r, user.UpdateCrons(list));
}

}  // namespace api
