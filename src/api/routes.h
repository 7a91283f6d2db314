#pragma once
// What the service hands the server at start: its route table and its
// session middleware.
#include <vector>

#include "server/router.h"

namespace api {

// Every route of the service, in registration order: the web interface,
// the two open API routes, then every route that needs a login.
const std::vector<server::Route>& RouteTable();

// The session middleware (a server::SessionLookup): the login token the
// request carries, verified, and the user's current token; fills r.user_id
// and r.token, or leaves them empty on any failure.
void UseSession(server::Request& r);

}  // namespace api
