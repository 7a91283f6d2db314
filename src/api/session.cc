// The session middleware: token -> user.
#include "api/routes.h"
#include "server/auth.h"
#include "store/store.h"

namespace api {

void UseSession(server::Request& r) {
  std::string token = server::SessionToken(r.raw());
  if (token.empty()) return;
  server::TokenClaims claims = server::LoginJWT().Decode(token);
  if (!claims.valid) return;
  auto user = store::First<store::User>({store::Eq("id", claims.id)});
  if (!user || user->token != claims.token) return;
  r.user_id = claims.id;
  r.token = claims.token;
}

}  // namespace api
