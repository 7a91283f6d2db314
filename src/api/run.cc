// POST /api/run: starts one task of the caller, or a tool check, in the
// background.
#include "api/handlers.h"
#include "controller/user.h"

namespace api {

void Run::POST(Request& r) {
  models::RequestRun body;
  if (auto s = r.Decode(body, "RequestRun"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  // Recorded for every decoded request, whatever the action turns out to be.
  (void)user.UpdateLastLoad();
  base::Status started;
  if (body.action == "custom") {
    started = user.RunCustom(body.id);
  } else if (body.action == "script") {
    started = user.RunScript(body.filename);
  } else if (body.action == "template") {
    started = user.RunTemplate(body.id);
  } else if (body.action == "load-node") {
    started = user.Load();
  } else if (body.action == "init-script") {
    started = user.InitScript();
  } else {
    started = base::Error{"not found action"};
  }
  server::Reply(r, started);
}

}  // namespace api
