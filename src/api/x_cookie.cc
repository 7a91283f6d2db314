// /api/x/cookie-help: for each site, which cookies matter and where to copy
// them; /api/x/cookie-expiry: the templates whose stored cookie carries an
// expiry date, with the warning their row shows; /api/x/cookie-check: a
// template's cookie tried before it is saved.
#include "api/common.h"
#include "api/handlers.h"
#include "base/clock.h"
#include "controller/runs/cookie_check.h"
#include "controller/runs/cookie_expiry.h"

namespace api {

void XCookie::Help(Request& r) { ReplyModel(r, controller::CookieHelpFor(r.query("site"))); }

void XCookie::Expiry(Request& r) { ReplyModel(r, controller::CookieExpiries(r.user_id, base::NowUnix())); }

void XCookie::Check(Request& r) {
  models::ApiUserTemplate body;
  if (auto s = r.Decode(body, "ApiUserTemplate"); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, controller::StartCookieCheck(r.user_id, body));
}

void XCookie::CheckState(Request& r) { ReplyModel(r, controller::QueryCookieCheck(r.user_id)); }

}  // namespace api
