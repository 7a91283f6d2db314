// GET /api/x/run: whether the caller's run is going and what it does;
// POST /api/x/run/stop: stops the caller's runs (only the caller's own).
#include "api/handlers.h"
#include "controller/run_state.h"

namespace api {

void XRun::GET(Request& r) {
  controller::RunStatus status = controller::QueryRun(r.user_id);
  base::json::Ordered result = base::json::Ordered::object();
  result["running"] = status.running;
  result["task"] = status.task;
  result["step"] = status.step;
  result["seconds"] = status.seconds;
  server::ReplyResult(r, result);
}

void XRun::Stop(Request& r) {
  base::json::Ordered result = base::json::Ordered::object();
  result["stopped"] = controller::StopRun(r.user_id);
  server::ReplyResult(r, result);
}

}  // namespace api
