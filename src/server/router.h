#pragma once
// The router in front of the HTTP library: path matching with ":name" (one
// segment) and "*name" (the rest of the path) parameters over a route table
// the service hands in, the session and login middlewares around each
// handler, and the embedded web interface.
#include <httplib.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"

namespace server {

// The body of a 404 answer of the router.
inline constexpr const char* kNotFoundText = "404 page not found";

struct Route {
  const char* method;   // "GET", "HEAD", "POST", "PUT", "DELETE"
  const char* pattern;  // "/api/user/repo/:id", "/assets/*filepath"
  bool login;           // useIsLogin runs after useSession
  Handler handler;
  const char* name;     // for the debug route list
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
std::string SessionToken(const httplib::Request& req);
// true when the request has a user; otherwise answers the login refusal.
bool UseIsLogin(Request& r);

// GET / and GET, HEAD /assets/*filepath from the embedded bundle
// (web_interface.cc).
void ServeIndex(Request& r);
void ServeAsset(Request& r);

// Sets up server: the catch-all routes in front of this router over routes
// (which must outlive the server) with the session lookup, timeouts,
// recovery and (with debug) the request log and the route list on standard
// output.
void Configure(httplib::Server& server, bool debug, const std::vector<Route>* routes, SessionLookup session = {});

// The request-log line for one request (the value of a query parameter
// "xToken" is hidden).
std::string RequestLogLine(const httplib::Request& req, int status, double millis);

}  // namespace server
