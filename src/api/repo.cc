// /api/user/repo/:id: one repository of the caller. GET and DELETE take
// the id from the path; POST and PUT take it from the body.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void Repo::GET(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  controller::User user(r.user_id);
  auto repo = user.ReadDir(id.value());
  if (!repo) return server::ReplyError(r, repo.error());
  server::ReplyResult(r, models::ToJson(repo.value()));
}

void Repo::POST(Request& r) {
  models::RepoRequest body;
  if (auto s = r.Decode(body, "RepoRequest"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  server::Reply(r, user.Action(body.id, body.action));
}

void Repo::PUT(Request& r) {
  models::Repo body;
  if (auto s = r.Decode(body, "Repo"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  // "null" when the body had no list, "[]" for an empty one.
  server::Reply(r, user.RepoUpdateValue(body.id, base::json::Dump(models::ToJson(body.value))));
}

void Repo::DELETE(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  controller::User user(r.user_id);
  server::Reply(r, user.RepoDelete(id.value()));
}

}  // namespace api
