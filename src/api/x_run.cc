// GET /api/x/run: whether the caller's run is going and what it does;
// POST /api/x/run/stop: stops the caller's runs (only the caller's own);
// the caller's run options and the rules of the caller's custom requests.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/outcome.h"
#include "controller/run.h"
#include "controller/run_options.h"
#include "controller/user.h"

namespace api {
namespace {

base::Result<base::json::Json> BodyJson(Request& r) {
  auto text = r.Body();
  if (!text) return text.error();
  return base::json::Parse(text.value());
}

}  // namespace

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

void XRun::Options(Request& r) {
  server::ReplyResult(r, controller::ToJson(controller::QueryRunOptions(r.user_id)));
}

void XRun::SaveOptions(Request& r) {
  auto body = BodyJson(r);
  if (!body) return server::ReplyError(r, body.error());
  auto options = controller::RunOptionsFromJson(body.value(), controller::QueryRunOptions(r.user_id));
  if (!options) return server::ReplyError(r, options.error());
  if (auto s = controller::UpdateRunOptions(r.user_id, options.value()); !s) return server::ReplyError(r, s.error());
  server::ReplyResult(r, controller::ToJson(options.value()));
}

void XRun::CustomRules(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  if (auto custom = controller::User(r.user_id).CustomQuery(id.value()); !custom) {
    return server::ReplyError(r, custom.error());
  }
  auto rules = controller::QueryCustomRules(r.user_id, id.value());
  server::ReplyResult(r, controller::ToJson(rules.value_or(controller::CustomRules{})));
}

void XRun::SaveCustomRules(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  if (auto custom = controller::User(r.user_id).CustomQuery(id.value()); !custom) {
    return server::ReplyError(r, custom.error());
  }
  auto body = BodyJson(r);
  if (!body) return server::ReplyError(r, body.error());
  auto rules = controller::CustomRulesFromJson(body.value());
  if (!rules) return server::ReplyError(r, rules.error());
  if (auto s = controller::UpdateCustomRules(r.user_id, id.value(), rules.value()); !s) {
    return server::ReplyError(r, s.error());
  }
  server::ReplyResult(r, controller::ToJson(rules.value()));
}

}  // namespace api
