#pragma once
// The router: path matching with ":name" (one segment) and "*name" (the
// rest of the path) parameters over a route table the service hands in,
// the checks every request passes as soon as its headers are in, the
// session and login middlewares around each handler, and the embedded web
// interface.
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http.h"

namespace server {

// The body of a 404 answer of the router.
inline constexpr const char* kNotFoundText = "404 page not found";

struct Route {
  Route(const char* method, const char* pattern, bool login, Handler handler, const char* name, bool quick = false,
        bool checks_password = false)
      : method(method),
        pattern(pattern),
        login(login),
        handler(std::move(handler)),
        name(name),
        quick(quick),
        checks_password(checks_password) {}

  const char* method;   // "GET", "HEAD", "POST", "PUT", "DELETE"
  const char* pattern;  // "/api/user/repo/:id", "/assets/*filepath"
  bool login;           // useIsLogin runs after useSession
  Handler handler;
  const char* name;     // for the debug route list
  // Answered on the event thread, without a hand-off to a worker: only
  // handlers that never block (a token check and reads of memory or of
  // the database in WAL mode, which do not wait for writers). A request of
  // such a route that carries a body still goes to a worker.
  bool quick;
  // Checks a password: long on the CPU, and it may wait for a check slot.
  // Such handlers run on workers of their own (kMaxPasswordWorkers), so
  // that a wave of logins never holds the workers other requests need.
  bool checks_password;
};

// The session middleware: fills r.user_id and r.token from the login token
// the request carries (SessionToken), or leaves them empty when it carries
// none that is valid. Runs before every matched route; an empty lookup
// logs nobody in. Called on the request's thread, concurrently.
using SessionLookup = std::function<void(Request&)>;

// Whether pattern matches path; fills params on success. Segments compare
// exactly; ":name" takes one non-empty segment, "*name" the rest of the path
// (possibly empty).
bool MatchPattern(std::string_view pattern, std::string_view path, std::map<std::string, std::string>* params);
// The first route of routes for method and path, or nullptr.
const Route* MatchRoute(const std::vector<Route>& routes, std::string_view method, std::string_view path,
                        std::map<std::string, std::string>* params);

// The login token a request carries: cookie "sessionid", else query
// "xToken", else header "x-token" ("" when none).
std::string SessionToken(const Request& r);
// true when the request has a user; otherwise answers the login refusal.
bool UseIsLogin(Request& r);

// GET / and GET, HEAD /assets/*filepath from the embedded bundle
// (web_interface.cc).
void ServeIndex(Request& r);
void ServeAsset(Request& r);

// Body limits by route, counted in the bytes the client sends: routes open
// to everyone (and callers not logged in, once that is known) kMaxAnonymousBody,
// JSON bodies of logged-in callers kMaxJsonBody, multipart uploads kMaxUpload.
using config::kMaxUpload;

// The checks a request passes as soon as its headers are in, before any
// byte of its body is read: Host and Origin (origin_guard.h), a method of
// HTTP's usual ones (else 501), no Content-Encoding on a body (415), a route for
// it (else 404), and a declared body within the route's limit. Returns
// false after answering; *route and *max_body are the matched route and
// the most body it may send.
bool Admit(const std::vector<Route>& routes, Request& r, const Route** route, size_t* max_body);
// Runs the session middleware, the login check and the handler of route
// for r (on a worker thread), then drains the unread body; a handler that
// throws is answered 500 with an empty body.
void Dispatch(const Route& route, const SessionLookup& session, Request& r);

// The request-log line for one request (the value of a query parameter
// "xToken" is hidden).
std::string RequestLogLine(const Request& r, int status, double millis);

// The route list printed at start with --debug.
void PrintRoutes(const std::vector<Route>& routes);

}  // namespace server
