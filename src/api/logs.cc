// GET /api/user/logs: the caller's log file itself.
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void LogApi::GET(Request& r) {
  // Building the controller opens the user's log, creating an empty file
  // for a user who never ran anything.
  controller::User user(r.user_id);
  server::SendFile(r, user.LogPATh());
}

}  // namespace api
