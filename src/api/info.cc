// GET /api/user/info: the caller's profile, never its password or token.
#include "api/handlers.h"
#include "store/store.h"

namespace api {

void Info::GET(Request& r) {
  auto row = store::First<store::User>({store::Eq("id", r.user_id)});
  if (!row) return server::ReplyError(r, row.error());
  server::ReplyResult(r, models::ToJson(models::ApiUser{row->id, row->name, row->level}));
}

}  // namespace api
