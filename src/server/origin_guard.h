#pragma once
// Keeps other web pages from using the service through the owner's browser.
//
// - Host check (DNS rebinding): a page on a name the attacker controls can
//   point that name at the device and become "same-origin" with it. Every
//   request must name the service by an address or a local name: an IP
//   literal, "localhost", a single-label name, a name under .lan, .local,
//   .home.arpa or .internal, the machine's own host name, or a name listed in
//   VENNICK_ALLOWED_HOSTS (comma-separated, read once at start).
// - Cross-origin guard: a request that may change state (any method but
//   GET, HEAD and OPTIONS) is refused when the browser says it comes from
//   another site (Sec-Fetch-Site "cross-site" or "same-site"; another port or
//   subdomain is another origin) or carries an Origin that is not the one
//   the request was sent to. With no Origin, a Referer of another origin
//   is refused the same way. A request with none of these headers (curl,
//   scripts) passes: only browsers send them, and browsers always do on
//   such calls.
// - Frame protection: every answer says it may not be framed, and carries
//   the page's strict content policy (its own script and style only).
// A refused request is answered 403 with a short plain-text reason; no
// handler runs.
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"

namespace server {

// The page's content policy, sent with every answer of the service.
inline constexpr const char* kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";

// The names a Host header may carry besides the built-in kinds.
struct HostNames {
  std::string own;                   // the machine's host name, lower case
  std::vector<std::string> allowed;  // VENNICK_ALLOWED_HOSTS, lower case
};
// The names of this machine and process (read once; thread-safe).
const HostNames& ServiceHostNames();
// Parses a VENNICK_ALLOWED_HOSTS value: names separated by commas, blanks
// and a trailing dot ignored, lower-cased.
std::vector<std::string> ParseAllowedHosts(std::string_view value);

// Whether a Host header value (name or address, optional ":port") names
// this service under the rules above.
bool HostAllowed(std::string_view host_header, const HostNames& names);

// Why a request that may change state is refused ("" when it may pass).
// method, host (the Host header), origin, fetch_site (Sec-Fetch-Site) and
// forwarded_proto (X-Forwarded-Proto, "https" behind a TLS proxy) are the
// request's values, "" when absent.
std::string CrossOriginRefusal(std::string_view method, std::string_view host, std::string_view origin,
                               std::string_view fetch_site, std::string_view forwarded_proto);

// Why a request that may change state, with no Origin, is refused for its
// Referer ("" when it may pass); arguments as above.
std::string RefererRefusal(std::string_view method, std::string_view host, std::string_view referer,
                           std::string_view forwarded_proto);

// Runs the checks on a request and adds the frame headers to its answer.
// Returns false after answering 403.
bool GuardOrigin(Request& r);

}  // namespace server
