#pragma once
// Cookie text as it travels in Set-Cookie and Cookie headers.
#include <optional>
#include <string>
#include <string_view>

#include "reqkit/reqkit.h"

namespace reqkit::internal {

// The name=value pair at the start of one Set-Cookie value; nothing when
// the name is not a token or the value holds bytes a cookie cannot carry.
std::optional<Cookie> ParseSetCookie(std::string_view line);

// "name=value" for a Cookie header: line breaks in the name become "-",
// bytes a cookie value cannot carry are dropped, and a value holding a blank
// or a comma is quoted.
std::string CookiePair(const Cookie& cookie);

bool IsToken(std::string_view s);

}  // namespace reqkit::internal
