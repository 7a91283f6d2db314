#include "server/server.h"

namespace server {

void CreatedSessionKey() {}
base::Status NewRouter(const std::string&, bool) { return base::Error{"not implemented"}; }

}  // namespace server
