// POST /api/x/logout and /api/x/logout-all: ending logins before their
// token expires.
#include "api/handlers.h"
#include "controller/login/token.h"

namespace api {

void XSession::Logout(Request& r) {
  // A token cannot be taken back on its own: the user's login generation
  // changes, which ends this browser's login and the user's others.
  if (auto s = controller::EndUserLogins(r.user_id); !s) return server::ReplyError(r, s.error());
  server::SetSessionCookie(r, "", 0);
  server::ReplyOk(r);
}

void XSession::LogoutAll(Request& r) {
  if (auto s = controller::EndLoginsEverywhere(r.user_id); !s) return server::ReplyError(r, s.error());
  server::SetSessionCookie(r, "", 0);
  server::ReplyOk(r);
}

}  // namespace api
