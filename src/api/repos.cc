// /api/user/repos: the caller's script repositories.
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void Repos::GET(Request& r) {
  controller::User user(r.user_id);
  server::ReplyResult(r, models::ToJson(user.RepoFind()));
}

void Repos::POST(Request& r) {
  models::Repo body;
  if (auto s = r.Decode(body, "Repo"); !s) return server::ReplyError(r, s.error());
  body.id = 0;
  controller::User user(r.user_id);
  if (body.action == "clone") {
    // The clone runs in the background and stores no row yet.
    if (auto s = user.RepoClone(body); !s) return server::ReplyError(r, s.error());
    return server::ReplyResult(r, nullptr);
  }
  auto added = user.RepoAdd(body);
  if (!added) return server::ReplyError(r, added.error());
  server::ReplyResult(r, models::ToJson(added.value()));
}

}  // namespace api
