// /api/x/...: the run history, the last outcome of each task, the next
// schedule firings, and the push deliveries with a test that shows them.
#include <map>
#include <tuple>

#include "api/common.h"
#include "api/handlers.h"
#include "base/clock.h"
#include "base/text.h"
#include "config/limits.h"
#include "controller/deliveries.h"
#include "controller/history.h"
#include "controller/next_run.h"
#include "controller/user.h"
#include "store/runs.h"
#include "store/store.h"

namespace api {

void XRuns::List(Request& r) {
  auto runs = store::RecentRuns(r.user_id, config::MaxRuns());
  if (!runs) return server::ReplyError(r, runs.error());
  base::json::Ordered list = base::json::Ordered::array();
  for (const store::UserRun& run : runs.value()) list.push_back(controller::history::RunToJson(run, false));
  server::ReplyResult(r, base::json::Ordered{{"runs", list}});
}

void XRuns::Detail(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  auto run = store::First<store::UserRun>({store::Eq("user_id", r.user_id), store::Eq("id", id.value())});
  if (!run) return server::ReplyError(r, run.error());
  server::ReplyResult(r, controller::history::RunToJson(run.value(), true));
}

void XRuns::TaskStatus(Request& r) {
  auto runs = store::RecentRuns(r.user_id, config::MaxRuns());
  if (!runs) return server::ReplyError(r, runs.error());
  // The newest outcome of each task: runs come newest first.
  std::map<std::tuple<std::string, int64_t, std::string>, bool> seen;
  base::json::Ordered list = base::json::Ordered::array();
  for (const store::UserRun& run : runs.value()) {
    for (const auto& t : controller::history::ParseTasks(run.tasks)) {
      if (t.outcome == controller::kSkipped) continue;  // a firing that did not run, not a task's result
      auto key = std::make_tuple(t.kind, t.id, t.id == 0 ? t.name : std::string());
      if (!seen.emplace(key, true).second) continue;
      list.push_back({{"kind", t.kind},          {"id", t.id},           {"name", t.name},
                      {"outcome", t.outcome},    {"line", t.line},       {"time", run.end_time},
                      {"unix", run.end_unix},    {"runId", run.id}});
    }
  }
  server::ReplyResult(r, base::json::Ordered{{"tasks", list}});
}

void XRuns::NextRun(Request& r) {
  controller::User user(r.user_id);
  int64_t now = base::NowUnix();
  base::json::Ordered entries = base::json::Ordered::array();
  base::json::Ordered next = nullptr;
  int64_t soonest = 0;
  if (auto list = user.QueryCrons()) {
    for (const models::ApiUserCrons& c : *list) {
      controller::NextFiring f = controller::NextFiringOf(c.hours, c.minute, now);
      bool fires = f.unix != 0 && c.type >= 0 && c.type <= 4;
      base::json::Ordered e{{"hours", c.hours}, {"minute", c.minute}, {"type", c.type},
                            {"next", fires ? f.text : ""}, {"nextUnix", fires ? f.unix : 0}};
      if (fires && (soonest == 0 || f.unix < soonest)) {
        soonest = f.unix;
        next = e;
      }
      entries.push_back(std::move(e));
    }
  }
  server::ReplyResult(r, base::json::Ordered{{"entries", entries},
                                             {"next", next},
                                             {"clockWarning", controller::ClockWarning(now)}});
}

void XPush::Options(Request& r) {
  server::ReplyResult(r, controller::history::ToJson(controller::history::QueryPushOptions(r.user_id)));
}

void XPush::SaveOptions(Request& r) {
  auto parsed = JsonBody(r);
  if (!parsed) return server::ReplyError(r, parsed.error());
  if (!parsed->is_object()) return server::ReplyError(r, base::Error{"options must be an object"});
  controller::history::PushOptions options = controller::history::QueryPushOptions(r.user_id);
  const auto& v = parsed.value();
  if (v.contains("alertLoggedOut") && v["alertLoggedOut"].is_boolean()) options.alert_logged_out = v["alertLoggedOut"];
  if (v.contains("summaryOnly") && v["summaryOnly"].is_boolean()) options.summary_only = v["summaryOnly"];
  if (auto s = controller::history::UpdatePushOptions(r.user_id, options); !s) return server::ReplyError(r, s.error());
  server::ReplyResult(r, controller::history::ToJson(options));
}

void XPush::Deliveries(Request& r) {
  base::json::Ordered list = base::json::Ordered::array();
  for (const auto& d : controller::deliveries::Recent(r.user_id)) list.push_back(controller::deliveries::ToJson(d));
  server::ReplyResult(r, base::json::Ordered{{"deliveries", list}});
}

void XPush::Test(Request& r) {
  models::PushContent body;
  auto text = r.Body();
  if (!text) return server::ReplyError(r, text.error());
  if (!base::TrimSpace(text.value()).empty()) {
    if (auto s = models::FromText(text.value(), body, "PUSH"); !s) return server::ReplyError(r, s.error());
  }
  if (body.content.empty()) body.content = "vennick 推送测试";
  controller::deliveries::Collector collected;
  controller::User user(r.user_id);
  if (auto s = user.PushMessage(body.content); !s) return server::ReplyError(r, s.error());
  base::json::Ordered list = base::json::Ordered::array();
  for (const auto& d : collected.deliveries()) list.push_back(controller::deliveries::ToJson(d));
  server::ReplyResult(r, base::json::Ordered{{"results", list}});
}

}  // namespace api
