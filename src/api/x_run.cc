// GET /api/x/run: whether the caller's run is going and what it does;
// POST /api/x/run/stop: stops the caller's runs (only the caller's own);
// the caller's run options and the rules of the caller's custom requests.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/runs/outcome.h"
#include "controller/runs/run.h"
#include "controller/runs/run_options.h"

namespace api {

void XRun::GET(Request& r) { ReplyModel(r, controller::QueryRun(r.user_id)); }

void XRun::Stop(Request& r) { ReplyModel(r, models::StopAnswer{controller::StopRun(r.user_id)}); }

void XRun::Options(Request& r) { ReplyModel(r, controller::QueryRunOptions(r.user_id)); }

void XRun::SaveOptions(Request& r) {
  // Keys left out keep their stored values.
  controller::RunOptions options = controller::QueryRunOptions(r.user_id);
  if (auto s = r.Decode(options, "RunOptions"); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, controller::SaveRunOptions(r.user_id, options));
}

void XRun::CustomRules(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  ReplyModel(r, controller::CustomRulesOf(r.user_id, id.value()));
}

void XRun::SaveCustomRules(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  controller::CustomRules rules;
  if (auto s = r.Decode(rules, "CustomRules"); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, controller::SaveCustomRules(r.user_id, id.value(), rules));
}

}  // namespace api
