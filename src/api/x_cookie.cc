// /api/x/cookie-help: for each site, which cookies matter and where to copy
// them; /api/x/cookie-expiry: the templates whose stored cookie carries an
// expiry date, with the warning their row shows.
#include "api/common.h"
#include "api/handlers.h"
#include "base/clock.h"
#include "controller/cookie_expiry.h"

namespace api {

void XCookie::Help(Request& r) { ReplyModel(r, controller::CookieHelpFor(r.query("site"))); }

void XCookie::Expiry(Request& r) { ReplyModel(r, controller::CookieExpiries(r.user_id, base::NowUnix())); }

}  // namespace api
