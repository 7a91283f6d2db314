// POST /api/x/logout and /api/x/logout-all: ending logins before their
// token expires.
#include "api/handlers.h"
#include "controller/token.h"
#include "store/store.h"

namespace api {

void XSession::Logout(Request& r) {
  // A token cannot be taken back on its own: the user's login generation
  // changes, which ends this browser's login and the user's others.
  if (auto s = controller::EndUserLogins(r.user_id); !s) return server::ReplyError(r, s.error());
  server::SetSessionCookie(r, "", 0);
  server::ReplyOk(r);
}

void XSession::LogoutAll(Request& r) {
  auto user = store::First<store::User>({store::Eq("id", r.user_id)});
  if (!user) return server::ReplyError(r, user.error());
  base::Status s = user->level == 9 ? controller::RenewSessionKey() : controller::EndUserLogins(r.user_id);
  if (!s) return server::ReplyError(r, s.error());
  server::SetSessionCookie(r, "", 0);
  server::ReplyOk(r);
}

}  // namespace api
