// The session middleware: the request's login token -> its user.
#include "api/routes.h"
#include "controller/login/token.h"

namespace api {

void UseSession(server::Request& r) {
  controller::TokenClaims claims = controller::CheckLoginToken(server::SessionToken(r));
  if (!claims.valid) return;
  r.user_id = claims.id;
  r.token = claims.token;
}

}  // namespace api
