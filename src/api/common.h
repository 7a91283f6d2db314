#pragma once
// Small pieces shared by the handlers.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "server/http.h"

namespace api {

// The path parameter `name` ("id") as a signed decimal integer; the
// integer parser's text when it is not one (an absent parameter is "").
base::Result<int64_t> PathId(const server::Request& r, const char* name);

// The path parameter `name`, "" when the route has none.
std::string PathParam(const server::Request& r, const char* name);

// The request body parsed as JSON under the same bounds as the models that
// Request::Decode reads (models::ModelLimits: 64 levels, a memory bound):
// for bodies that are not one model. The body's or the parser's error.
base::Result<base::json::Json> JsonBody(server::Request& r);

// Why a GET that does heavy work (a backup, the device check, which starts
// programs) is refused: "" when the browser says the request comes from
// the service's own page or from the address bar (Sec-Fetch-Site
// "same-origin" or "none"; an Origin, when sent, must be the service's).
// A request with neither header comes from no browser (curl) and passes.
// A link or a form on another site cannot start such work through the
// owner's login cookie.
std::string CrossSiteRefusal(const server::Request& r);

}  // namespace api
