// /api/user/template: the caller's sign-in templates.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void UserTemplate::GET(Request& r) {
  controller::User user(r.user_id);
  // The list arrives as finished JSON text, so it skips the ToJson step that POST needs for its
  // single row.
  server::ReplyResultJson(r, *user.TemplateListJson());
}

void UserTemplate::POST(Request& r) {
  models::ApiUserTemplate body;
  if (auto s = r.Decode(body, "ApiUserTemplate"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  // The 0 stands where TemplateUpdate takes body.id: an id sent in the body has no effect on an
  // add.
  auto added = user.TemplateAdd(0, body.type, body.use_name, body.use_value);
  if (!added) return server::ReplyError(r, added.error());
  server::ReplyResult(r, models::ToJson(added.value()));
}

void UserTemplate::PUT(Request& r) {
  models::ApiUserTemplate body;
  if (auto s = r.Decode(body, "ApiUserTemplate"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  // The PUT route has no :id, so the body names the template; DELETE takes it from the path
  // instead.
  server::Reply(r, user.TemplateUpdate(body.id, body.type, body.use_name, body.use_value));
}

void UserTemplate::DELETE(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  controller::User user(r.user_id);
  server::Reply(r, user.TemplateDelete(id.value()));
}

}  // namespace api
