/*
 * Decides from a request's headers whether it may go on. GuardOrigin drives the checks: it adds
 * the protective headers, tests Host against addresses, local names and the HostNames cached for
 * the process, then compares Origin with that Host, turning to Referer only when Origin is empty.
 * Host, Origin and Referer all pass through ParseAuthority, so both sides of a comparison are
 * normalised alike. The refusal functions return the reason as text, and an empty string means the
 * request passes.
 */
#include "server/origin_guard.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>

#include "base/text.h"

namespace server {
namespace {

// The leading dot ties a match to a whole label: "nas.lan" matches ".lan", "nas.mylan" does not.
constexpr const char* kLocalSuffixes[] = {".lan", ".local", ".home.arpa", ".internal"};

// A host and port taken apart; ok is false when the text is not one.
struct Authority {
  std::string host;  // lower case, brackets of an IPv6 literal removed
  std::string port;  // "" when none was given
  bool ipv6 = false;
  bool ok = false;
};

bool AllDigits(std::string_view s) {
  // Five digits are enough for the largest port, 65535. Empty text fails, so callers test for an
  // absent port first.
  if (s.empty() || s.size() > 5) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// "name", "name:port", "1.2.3.4:port", "[::1]:port".
Authority ParseAuthority(std::string_view text) {
  // ok starts out false, so every early return below reports a failure.
  Authority a;
  std::string_view host = text;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    size_t close = text.find(']');
    if (close == std::string_view::npos) return a;
    // For "[::1]:8080" close is 4, which gives host "::1" and rest ":8080".
    host = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return a;
      port = rest.substr(1);
    }
    in6_addr addr;
    // inet_pton needs a terminated string, which a string_view does not promise, hence the copy.
    if (!inet_pton(AF_INET6, std::string(host).c_str(), &addr)) return a;
    a.ipv6 = true;
  } else {
    size_t colon = text.find(':');
    if (colon != std::string_view::npos) {
      if (text.find(':', colon + 1) != std::string_view::npos) return a;  // an IPv6 address needs brackets
      host = text.substr(0, colon);
      port = text.substr(colon + 1);
      if (port.empty()) return a;
    }
  }
  if (!port.empty() && !AllDigits(port)) return a;
  // Makes "nas.lan." equal to "nas.lan". It runs before the empty test, so a lone "." is refused.
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.empty()) return a;
  a.host = base::ToLowerAscii(host);
  a.port = std::string(port);
  a.ok = true;
  return a;
}

bool IsIPv4(const std::string& host) {
  in_addr addr;
  return inet_pton(AF_INET, host.c_str(), &addr) == 1;
}

// Only letters, digits, '-', '_' and dots: anything else is no host name.
bool NameCharacters(const std::string& host) {
  // Expects lower-case input, as ParseAuthority delivers; a capital letter would fail.
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

std::string OwnHostName() {
  char name[256] = {0};
  // The byte held back from the zeroed buffer keeps the name terminated even if it is cut short.
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  std::string out = base::ToLowerAscii(name);
  if (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

bool IsSafeMethod(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

std::string Refusal(const std::string& reason) { return "403 Forbidden: " + reason; }

}  // namespace

std::vector<std::string> ParseAllowedHosts(std::string_view value) {
  std::vector<std::string> out;
  for (const std::string& piece : base::Split(value, ",")) {
    // Normalised as ParseAuthority does it, because HostAllowed compares with ==.
    // "Nas.Example.com., " yields just "nas.example.com". An entry with a port never matches,
    // since the port is split off the Host value.
    std::string name = base::ToLowerAscii(base::TrimSpace(piece));
    if (!name.empty() && name.back() == '.') name.pop_back();
    if (!name.empty()) out.push_back(name);
  }
  return out;
}

const HostNames& ServiceHostNames() {
  // Initialised once, with concurrent first callers waiting; later changes to the environment are
  // not seen until a restart.
  static const HostNames names = [] {
    HostNames n;
    n.own = OwnHostName();
    if (const char* v = std::getenv("VENNICK_ALLOWED_HOSTS")) n.allowed = ParseAllowedHosts(v);
    return n;
  }();
  return names;
}

bool HostAllowed(std::string_view host_header, const HostNames& names) {
  Authority a = ParseAuthority(host_header);
  if (!a.ok) return false;
  // An address literal needs no DNS lookup, so it cannot be a rebound name.
  if (a.ipv6 || IsIPv4(a.host)) return true;
  // Must precede the single-label test, which would accept any text without a dot.
  if (!NameCharacters(a.host)) return false;
  if (a.host == "localhost" || a.host.find('.') == std::string::npos) return true;
  for (const char* suffix : kLocalSuffixes) {
    // The size test demands something before the suffix, so ".lan" alone does not match.
    if (base::EndsWith(a.host, suffix) && a.host.size() > std::string_view(suffix).size()) return true;
  }
  if (!names.own.empty() && a.host == names.own) return true;
  for (const std::string& allowed : names.allowed) {
    if (a.host == allowed) return true;
  }
  return false;
}

std::string CrossOriginRefusal(std::string_view method, std::string_view host, std::string_view origin,
                               std::string_view fetch_site, std::string_view forwarded_proto) {
  if (IsSafeMethod(method)) return "";
  // Other values, including an absent header, settle nothing and leave the decision to Origin.
  if (fetch_site == "cross-site" || fetch_site == "same-site") {
    return Refusal("cross-origin request refused (Sec-Fetch-Site: " + std::string(fetch_site) + ")");
  }
  if (origin.empty()) return "";
  const std::string refused = Refusal("cross-origin request refused (Origin: " + std::string(origin) + ")");
  // The scheme the request was sent with: plain HTTP, or HTTPS when a TLS
  // proxy in front says so (a page cannot set that header on a cross-origin
  // call without the service's consent, which it never gives).
  const std::string scheme = base::ToLowerAscii(forwarded_proto) == "https" ? "https" : "http";
  const std::string default_port = scheme == "https" ? "443" : "80";
  std::string lower = base::ToLowerAscii(origin);
  std::string prefix = scheme + "://";
  // Also refuses the origin "null", which browsers send for opaque origins such as sandboxed
  // frames.
  if (!base::StartsWith(lower, prefix)) return refused;
  Authority from = ParseAuthority(std::string_view(lower).substr(prefix.size()));
  Authority to = ParseAuthority(host);
  if (!from.ok || !to.ok) return refused;
  if (from.host != to.host) return refused;
  if ((from.port.empty() ? default_port : from.port) != (to.port.empty() ? default_port : to.port)) return refused;
  return "";
}

std::string RefererRefusal(std::string_view method, std::string_view host, std::string_view referer,
                           std::string_view forwarded_proto) {
  if (IsSafeMethod(method) || referer.empty()) return "";
  // The referring page's origin: scheme and authority.
  size_t scheme_end = referer.find("://");
  std::string_view origin = referer;
  if (scheme_end != std::string_view::npos) {
    size_t path = referer.find_first_of("/?#", scheme_end + 3);
    origin = referer.substr(0, path);
  }
  // fetch_site is left empty because GuardOrigin has already tested it; the reason is rebuilt
  // below to name Referer.
  if (CrossOriginRefusal(method, host, origin, "", forwarded_proto).empty()) return "";
  return Refusal("cross-origin request refused (Referer: " + std::string(origin) + ")");
}

bool GuardOrigin(Request& r) {
  Answer& a = r.answer();
  a.headers.push_back({"X-Frame-Options", "DENY"});
  a.headers.push_back({"Content-Security-Policy", kPagePolicy});
  a.headers.push_back({"X-Content-Type-Options", "nosniff"});
  // A request without a Host header comes from no browser (an HTTP/1.0
  // tool): there is no name to rebind.
  const std::string host = r.header("Host");
  // has_header tells an absent Host from an empty one: the empty one fails to parse and is
  // refused.
  if (r.has_header("Host") && !HostAllowed(host, ServiceHostNames())) {
    SendStatus(r, 403,
               Refusal("the host name \"" + host +
                       "\" is not served. To serve it, list it in the environment variable "
                       "VENNICK_ALLOWED_HOSTS (names separated by commas) and restart vennick.\n"));
    return false;
  }
  const std::string origin = r.header("Origin");
  const std::string proto = r.header("X-Forwarded-Proto");
  std::string why = CrossOriginRefusal(r.method(), host, origin, r.header("Sec-Fetch-Site"), proto);
  if (why.empty() && origin.empty()) why = RefererRefusal(r.method(), host, r.header("Referer"), proto);
  if (!why.empty()) {
    SendStatus(r, 403, why + "\n");
    return false;
  }
  return true;
}

}  // namespace server
