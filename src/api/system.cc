// GET /api/system/info: the summary on the home page.
#include "api/handlers.h"
#include "base/clock.h"
#include "config/config.h"
#include "controller/user.h"
#include "schedule/crons.h"

namespace api {

void System::GET(Request& r) {
  models::SystemInfo info;
  // CountUsers and the schedule registry take no user, so both counts cover the whole service; of
  // the summary's values, only last_date is looked up for the caller.
  info.user_count = controller::CountUsers();
  controller::User user(r.user_id);
  info.last_date = user.QueryLastLoad();
  info.system_time = base::FormatServiceTime(base::NewTime());
  info.version = config::kVersion;
  info.cron_count = schedule::Registry().Count();
  server::ReplyResult(r, models::ToJson(info));
}

}  // namespace api
