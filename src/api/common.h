#pragma once
// Small pieces shared by the handlers.
#include <cstdint>
#include <string>

#include "base/result.h"
#include "server/http.h"

namespace api {

// The path parameter `name` ("id") as a signed decimal integer; the
// integer parser's text when it is not one (an absent parameter is "").
base::Result<int64_t> PathId(const server::Request& r, const char* name);

// The path parameter `name`, "" when the route has none.
std::string PathParam(const server::Request& r, const char* name);

}  // namespace api
