// The service's route table: methods, paths, handlers and which routes need
// a login.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "api/routes.h"

namespace api {
namespace {

// Looks up method and path pairs with server::MatchRoute and compares the handler name and login
// flag of the route found, or expects null where the table has none. A second pass walks the table
// itself, so a route that has no sample in the list is still held to the login rule.
TEST(RouteTable, MethodsAndLoginFlags) {
  struct Case {
    const char* method;
    const char* path;
    const char* name;  // nullptr: no route
    // Has no meaning when name is null, since the loop moves on before comparing it.
    bool login;
  };
  const Case cases[] = {
      {"GET", "/", "index", false},
      {"HEAD", "/", nullptr, false},
      {"POST", "/", nullptr, false},
      {"GET", "/assets/dist/index.html", "assets", false},
      {"HEAD", "/assets/dist/index.html", "assets", false},
      {"GET", "/api/available-template", "api::AvailableTemplate::GET", false},
      {"POST", "/api/action/login", "api::Action::Login", false},
      {"GET", "/api/action/login", nullptr, false},
      {"GET", "/api/user/info", "api::Info::GET", true},
      {"DELETE", "/api/user/template/3", "api::UserTemplate::DELETE", true},
      {"DELETE", "/api/user/template", nullptr, false},
      {"GET", "/api/user/template/3", nullptr, false},
      {"GET", "/api/user/scripts", "api::Scripts::GET", true},
      {"GET", "/api/user/scripts/a.js", "api::Scripts::GET", true},
      {"PUT", "/api/user/repo/4", "api::Repo::PUT", true},
      {"POST", "/api/file/upload", "api::File::Upload", true},
      {"PATCH", "/api/user/template", nullptr, false},
      {"GET", "/api", nullptr, false},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> params;
    const server::Route* route = server::MatchRoute(RouteTable(), c.method, c.path, &params);
    if (!c.name) {
      EXPECT_EQ(route, nullptr) << c.method << " " << c.path;
      continue;
    }
    // Must be an ASSERT: the lines below dereference route.
    ASSERT_NE(route, nullptr) << c.method << " " << c.path;
    EXPECT_STREQ(route->name, c.name);
    EXPECT_EQ(route->login, c.login) << c.method << " " << c.path;
  }
  // Every /api route except the two open ones requires a login.
  for (const server::Route& route : RouteTable()) {
    std::string pattern = route.pattern;
    // rfind with start 0 matches only at the beginning, so this is a prefix test; "/" and the
    // assets are skipped.
    if (pattern.rfind("/api/", 0) != 0) continue;
    bool open = pattern == "/api/available-template" || pattern == "/api/action/login";
    // Checked in both directions: a protected route that loses its flag fails, and so does an open
    // one that gains it.
    EXPECT_EQ(route.login, !open) << pattern;
  }
}

}  // namespace
}  // namespace api
