// POST /api/action/login: checks a name and password, or creates the first
// account on an empty installation, and hands out a login token.
#include "api/handlers.h"
#include "controller/login/session.h"
#include "controller/login/token.h"

namespace api {

void Action::Login(Request& r) {
  models::RequestLogin in;
  if (auto s = r.Decode(in, "RequestLogin"); !s) return server::ReplyError(r, s.error());
  auto user = controller::LogIn(in.login, in.password, {r.remote_addr(), r.local_addr()});
  if (!user) return server::ReplyError(r, user.error());

  base::json::Ordered claims = base::json::Ordered::object();
  claims["id"] = user->id;
  claims["token"] = user->token;
  std::string token = controller::LoginJWT().Encode(claims);

  server::SetSessionCookie(r, token, controller::kTokenLifetime);
  models::ApiLogin answer;
  answer.token = token;
  answer.user.id = user->id;
  answer.user.name = user->name;
  answer.user.level = user->level;
  server::ReplyResult(r, models::ToJson(answer));
}

}  // namespace api
