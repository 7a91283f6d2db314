#pragma once
// The HTTP face of the service: the routes it is handed (the JSON API and
// the embedded web interface), on one address.
#include <string>
#include <vector>

#include "base/result.h"
#include "server/router.h"

namespace server {

// Builds the server over routes (which must outlive it) and the session
// lookup, prints the banner on standard output and serves on address
// ("host:port") until it fails; returns that error.
base::Status NewRouter(const std::string& address, bool debug, const std::vector<Route>* routes,
                       SessionLookup session);

}  // namespace server
