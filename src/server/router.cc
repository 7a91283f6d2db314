#include "server/router.h"

#include <cstdio>
#include <ctime>
#include <exception>

#include "base/log.h"
#include "base/text.h"
#include "server/origin_guard.h"

namespace server {
namespace {

using base::PrintLine;

// A cookie value as a browser sends it: optional surrounding quotes, and
// only the bytes cookies may hold.
bool CookieValue(std::string_view raw, std::string* out) {
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') raw = raw.substr(1, raw.size() - 2);
  for (char ch : raw) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == '"' || c == ';' || c == '\\' || c == ',') return false;
  }
  out->assign(raw);
  return true;
}

// The first well-formed "sessionid" cookie; found tells whether there was one.
std::string SessionCookie(const Request& r, bool* found) {
  *found = false;
  for (const Header& h : r.headers()) {
    if (!base::EqualFoldAscii(h.name, "Cookie")) continue;
    for (const std::string& piece : base::Split(h.value, ";")) {
      std::string pair = base::TrimSpace(piece);
      size_t eq = pair.find('=');
      if (eq == std::string::npos) continue;
      if (base::TrimSpace(pair.substr(0, eq)) != "sessionid") continue;
      std::string value;
      if (!CookieValue(pair.substr(eq + 1), &value)) continue;
      *found = true;
      return value;
    }
  }
  return "";
}

// The methods requests are routed by; any other is answered 501 unread.
bool KnownMethod(std::string_view method) {
  for (const char* known : {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    if (method == known) return true;
  }
  return false;
}

// Whether the request carries a body: a length above 0, or chunks.
bool HasBody(const Request& r) { return r.DeclaredLength() > 0 || r.has_header("Transfer-Encoding"); }

}  // namespace

// ---------------------------------------------------------------------------
// Matching

bool MatchPattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params) {
  if (path.empty() || path[0] != '/' || pattern.empty() || pattern[0] != '/') return false;
  // Walks both without copying; names and values are only kept once the
  // whole path matched (most routes differ in their first fixed segment).
  std::pair<std::string_view, std::string_view> found[8];
  size_t nfound = 0;
  std::string_view want = pattern.substr(1);
  std::string_view rest = path.substr(1);
  for (;;) {
    size_t wslash = want.find('/');
    std::string_view w = want.substr(0, wslash);
    bool last = wslash == std::string_view::npos;
    if (!w.empty() && w[0] == '*') {
      if (nfound == std::size(found)) return false;
      found[nfound++] = {w.substr(1), rest};
      break;
    }
    size_t slash = rest.find('/');
    if (last != (slash == std::string_view::npos)) return false;
    std::string_view seg = rest.substr(0, slash);
    if (!w.empty() && w[0] == ':') {
      if (seg.empty() || nfound == std::size(found)) return false;
      found[nfound++] = {w.substr(1), seg};
    } else if (w != seg) {
      return false;
    }
    if (last) break;
    want.remove_prefix(wslash + 1);
    rest.remove_prefix(slash + 1);
  }
  if (params) {
    params->clear();
    for (size_t i = 0; i < nfound; ++i) (*params)[std::string(found[i].first)] = std::string(found[i].second);
  }
  return true;
}

const Route* MatchRoute(const std::vector<Route>& routes, std::string_view method, std::string_view path,
                        std::map<std::string, std::string>* params) {
  for (const Route& route : routes) {
    if (method == route.method && MatchPattern(route.pattern, path, params)) return &route;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Middleware

std::string SessionToken(const Request& r) {
  bool found = false;
  std::string token = SessionCookie(r, &found);
  if (found && !token.empty()) return token;
  token = r.query("xToken");
  if (!token.empty()) return token;
  return r.header("x-token");
}

bool UseIsLogin(Request& r) {
  if (r.user_id > 0 && !r.token.empty()) return true;
  Answer& a = r.answer();
  a.status = 200;
  a.body = Envelope(-1, -3001, "请先登录", nullptr);
  a.Set("Content-Type", "application/json; charset=utf-8");
  return false;
}

bool Admit(const std::vector<Route>& routes, Request& r, const Route** route, size_t* max_body) {
  *route = nullptr;
  *max_body = kMaxAnonymousBody;
  if (!GuardOrigin(r)) return false;
  if (!KnownMethod(r.method())) {
    SendStatus(r, 501, "501 Not Implemented");
    return false;
  }
  // Bodies are taken as sent: a compressed one could grow without bound.
  if (r.has_header("Content-Encoding") && HasBody(r)) {
    SendStatus(r, 415, "415 Unsupported Media Type");
    return false;
  }
  const Route* found = MatchRoute(routes, r.method(), r.path(), &r.params);
  if (!found) {
    Answer& a = r.answer();
    a.status = 404;
    a.body = kNotFoundText;
    a.Set("Content-Type", "text/plain");
    return false;
  }
  *route = found;
  if (found->login) *max_body = r.IsMultipart() ? kMaxUpload : kMaxJsonBody;
  if (r.DeclaredLength() > static_cast<int64_t>(*max_body)) {
    ReplyError(r, base::Error{"http: request body too large"});
    r.CloseConnection();
    return false;
  }
  return true;
}

void Dispatch(const Route& route, const SessionLookup& session, Request& r) {
  try {
    if (session) session(r);
    // Open routes, and callers who are not logged in, get a small body.
    if (!route.login || r.user_id == 0) r.LimitBody(kMaxAnonymousBody);
    else r.LimitBody(kMaxUpload);
    if (!route.login || UseIsLogin(r)) route.handler(r);
  } catch (...) {
    std::string what = "unknown exception";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    base::LogLine("[Recovery] handler failed: " + what + " (" + r.method() + " " + r.path() + ")");
    bool close = r.answer().close;
    r.answer() = Answer();
    r.answer().status = 500;
    if (close) r.CloseConnection();
  }
  // A body left unread is dropped when its length is known to be within
  // the limit, so that the connection stays; a body of unknown length is
  // not read on the handler's behalf: the connection ends instead.
  if (!r.body_consumed() && r.DeclaredLength() < 0 && r.has_header("Transfer-Encoding")) {
    r.CloseConnection();
    return;
  }
  r.DrainBody();
}

// ---------------------------------------------------------------------------
// Logs

std::string RequestLogLine(const Request& r, int status, double millis) {
  std::string target = r.target().empty() ? r.path() : r.target();
  size_t q = target.find('?');
  if (q != std::string::npos) {
    std::string query;
    for (const std::string& piece : base::Split(std::string_view(target).substr(q + 1), "&")) {
      if (!query.empty()) query += '&';
      size_t eq = piece.find('=');
      std::string key = piece.substr(0, eq);
      if (Unescape(key, true) == "xToken") {
        query += key + "=***";
      } else {
        query += piece;
      }
    }
    target = target.substr(0, q + 1) + query;
  }
  std::time_t now = std::time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char when[32];
  std::strftime(when, sizeof when, "%Y/%m/%d - %H:%M:%S", &tm);
  char line[256];
  std::snprintf(line, sizeof line, "[vennick] %s | %3d | %10.3fms | %15s | %-7s ", when, status, millis,
                r.remote_addr().c_str(), r.method().c_str());
  return std::string(line) + "\"" + target + "\"";
}

void PrintRoutes(const std::vector<Route>& routes) {
  for (const Route& route : routes) {
    char line[160];
    std::snprintf(line, sizeof line, "[vennick-debug] %-6s %-32s --> %s%s", route.method, route.pattern, route.name,
                  route.login ? " (login)" : "");
    PrintLine(line);
  }
}

}  // namespace server
