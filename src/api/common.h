#pragma once
// Small pieces shared by the handlers.
#include <cstdint>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/text.h"
#include "models/models.h"
#include "server/http.h"

namespace api {

// The path parameter `name` ("id") as a signed decimal integer; the
// integer parser's text when it is not one (an absent parameter is "").
base::Result<int64_t> PathId(const server::Request& r, const char* name);

// The path parameter `name`, "" when the route has none.
std::string PathParam(const server::Request& r, const char* name);

// Request::Decode for a body that may be left empty (blank): out keeps its
// values then. Read with the same decoder and bounds (models::FromText).
template <typename T>
base::Status DecodeOptional(server::Request& r, T& out, const char* type_name) {
  auto text = r.Body();
  if (!text) return text.error();
  if (base::TrimSpace(text.value()).empty()) return {};
  return models::FromText(text.value(), out, type_name);
}

// Answers a result's value as the JSON result, or its error.
template <typename T>
void ReplyModel(server::Request& r, const base::Result<T>& value) {
  if (!value) return server::ReplyError(r, value.error());
  server::ReplyResult(r, models::ToJson(value.value()));
}
template <typename T>
void ReplyModel(server::Request& r, const T& value) {
  server::ReplyResult(r, models::ToJson(value));
}

// Why a GET that does heavy work (a backup, the device check, which starts
// programs) is refused: "" when the browser says the request comes from
// the service's own page or from the address bar (Sec-Fetch-Site
// "same-origin" or "none"; an Origin, when sent, must be the service's).
// A request with neither header comes from no browser (curl) and passes.
// A link or a form on another site cannot start such work through the
// owner's login cookie.
std::string CrossSiteRefusal(const server::Request& r);

}  // namespace api
