// GET /api/user/info: the caller's profile, never its password or token.
#include "api/handlers.h"
#include "controller/login/token.h"

namespace api {

void Info::GET(Request& r) {
  auto row = controller::CurrentUser(r.user_id);
  if (!row) return server::ReplyError(r, row.error());
  server::ReplyResult(r, models::ToJson(models::ApiUser{row->id, row->name, row->level}));
}

}  // namespace api
