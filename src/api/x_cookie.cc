// /api/x/cookie-help: for each site, which cookies matter and where to copy
// them; /api/x/cookie-expiry: the templates whose stored cookie carries an
// expiry date, with the warning their row shows.
#include "api/handlers.h"
#include "base/clock.h"
#include "controller/cookie_expiry.h"
#include "controller/user.h"
#include "drivers/cookie_help.h"
#include "drivers/sites.h"

namespace api {
namespace {

base::json::Ordered HelpToJson(const drivers::SiteRow& site, const drivers::CookieHelp& help) {
  base::json::Ordered cookies = base::json::Ordered::array();
  for (const char* c : help.cookies) cookies.push_back(c);
  return {{"type", site.key}, {"name", site.name},          {"cookies", cookies},
          {"url", drivers::CookieHelpPage(help)}, {"note", help.note}};
}

}  // namespace

void XCookie::Help(Request& r) {
  const std::string only = r.query("site");
  base::json::Ordered sites = base::json::Ordered::array();
  for (const drivers::SiteRow& site : drivers::Sites()) {
    if (!only.empty() && only != site.key) continue;
    if (const drivers::CookieHelp* help = drivers::CookieHelpOf(site.key)) sites.push_back(HelpToJson(site, *help));
  }
  if (!only.empty() && sites.empty()) return server::ReplyError(r, base::Error{"未知的站点: " + only});
  server::ReplyResult(r, base::json::Ordered{{"steps", drivers::kCookieSteps}, {"sites", sites}});
}

void XCookie::Expiry(Request& r) {
  controller::User user(r.user_id);
  const int64_t now = base::NowUnix();
  base::json::Ordered list = base::json::Ordered::array();
  for (const models::ApiUserTemplate& t : user.TemplateFind()) {
    auto status = controller::CookieExpiryOf(t.use_value, now);
    if (!status) continue;
    list.push_back({{"id", t.id},
                    {"type", t.type},
                    {"name", t.use_name},
                    {"cookie", status->cookie},
                    {"expires", status->time},
                    {"expiresUnix", status->unix},
                    {"state", status->state},
                    {"text", status->text}});
  }
  server::ReplyResult(r, base::json::Ordered{{"templates", list}});
}

}  // namespace api
