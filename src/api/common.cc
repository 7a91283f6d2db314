/*
 * Turns parts of a request into values, errors or a refusal text; nothing here writes a reply, so
 * the calling handler must answer.
 */
#include "api/common.h"

#include "base/text.h"
#include "models/models.h"
#include "server/origin_guard.h"

namespace api {

std::string PathParam(const server::Request& r, const char* name) {
  auto it = r.params.find(name);
  return it == r.params.end() ? std::string() : it->second;
}

base::Result<int64_t> PathId(const server::Request& r, const char* name) {
  int64_t id = 0;
  std::string error;
  if (!base::ParseInt64(PathParam(r, name), &id, &error)) return base::Error{error};
  return id;
}

base::Result<base::json::Json> JsonBody(server::Request& r) {
  auto body = r.Body();
  if (!body) return body.error();
  // The limits are computed from the same text that is parsed.
  return base::json::Parse(body.value(), models::ModelLimits(body.value()));
}

std::string CrossSiteRefusal(const server::Request& r) {
  const std::string site = r.header("Sec-Fetch-Site");
  // An absent header falls through to the Origin check below; "same-site", sent for a sibling
  // subdomain, is refused just like "cross-site".
  if (!site.empty() && site != "same-origin" && site != "none") {
    return "403 Forbidden: cross-origin request refused (Sec-Fetch-Site: " + site + ")";
  }
  // The Origin is checked as on a request that changes something.
  return server::CrossOriginRefusal("POST", r.header("Host"), r.header("Origin"), "", r.header("X-Forwarded-Proto"));
}

}  // namespace api
