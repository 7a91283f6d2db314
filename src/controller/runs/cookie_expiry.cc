/*
 * Turns the expiry date carried in a cookie's text into a state and a display sentence, either for
 * one text or for each of a user's templates, and separately lists the cookie help from the site
 * table. The caller passes in the current time, so one listing judges all templates against the
 * same instant.
 */
#include "controller/runs/cookie_expiry.h"

#include "base/clock.h"
#include "controller/user.h"
#include "drivers/sites.h"
#include "reqkit/cookie_date.h"

namespace controller {

std::optional<CookieExpiryStatus> CookieExpiryOf(const std::string& cookie_text, int64_t now_unix) {
  auto found = reqkit::EarliestCookieExpiry(cookie_text);
  if (!found) return std::nullopt;
  CookieExpiryStatus status;
  status.cookie = found->name;
  status.unix = found->unix;
  status.time = base::FormatServiceTime(base::ToServiceTime(found->unix));
  const std::string who = found->name.empty() ? "Cookie" : "Cookie " + found->name;
  // The date itself already counts as expired. With exactly 259200 seconds (three days) left the
  // state is soon; with 259201 it is valid.
  if (found->unix <= now_unix) {
    status.state = kCookieExpired;
    status.text = who + " 已于 " + status.time + " 过期";
  } else if (found->unix - now_unix <= kCookieWarnSeconds) {
    status.state = kCookieSoon;
    status.text = who + " 将于 " + status.time + " 过期";
  } else {
    status.state = kCookieValid;
    status.text = who + " 有效期至 " + status.time;
  }
  return status;
}

models::CookieStatusList CookieExpiries(int64_t user, int64_t now_unix) {
  models::CookieStatusList out;
  for (const models::ApiUserTemplate& t : User(user).TemplateFind()) {
    auto status = CookieExpiryOf(t.use_value, now_unix);
    // Templates whose cookie carries no date are left out, not listed as valid.
    if (!status) continue;
    out.templates.push_back(
        {t.id, t.type, t.use_name, status->cookie, status->time, status->unix, status->state, status->text});
  }
  return out;
}

base::Result<models::CookieHelpList> CookieHelpFor(const std::string& only) {
  models::CookieHelpList out{drivers::kCookieSteps, {}};
  for (const drivers::SiteRow& site : drivers::Sites()) {
    if (!only.empty() && only != site.key) continue;
    const drivers::CookieHelp& help = site.help;
    out.sites.push_back({site.key, site.name, std::vector<std::string>(help.cookies.begin(), help.cookies.end()),
                         drivers::CookieHelpPage(site), help.note});
  }
  // An empty result is an error only when one site was asked for.
  if (!only.empty() && out.sites.empty()) return base::Error{"未知的站点: " + only};
  return out;
}

}  // namespace controller
