// /api/user/custom: the caller's custom requests.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void Custom::GET(Request& r) {
  controller::User user(r.user_id);
  server::ReplyResult(r, models::ToJson(user.CustomFind()));
}

void Custom::POST(Request& r) {
  models::ApiUserCustom body;
  if (auto s = r.Decode(body, "ApiUserCustom"); !s) return server::ReplyError(r, s.error());
  // An id sent by the client is dropped: a body with id 7 reaches CustomAdd as 0, and the answer
  // is built from what CustomAdd returns.
  body.id = 0;
  controller::User user(r.user_id);
  auto added = user.CustomAdd(body);
  if (!added) return server::ReplyError(r, added.error());
  server::ReplyResult(r, models::ToJson(added.value()));
}

void Custom::PUT(Request& r) {
  models::ApiUserCustom body;
  if (auto s = r.Decode(body, "ApiUserCustom"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  // Unlike in POST, the body's id is passed on as sent.
  server::Reply(r, user.CustomUpdate(body));
}

void Custom::DELETE(Request& r) {
  auto id = PathId(r, "id");
  // Text such as "abc" ends here with the parser's error; a negative number still parses and
  // reaches CustomDelete.
  if (!id) return server::ReplyError(r, id.error());
  controller::User user(r.user_id);
  server::Reply(r, user.CustomDelete(id.value()));
}

}  // namespace api
