// /api/x/...: the run history, the last outcome of each task, the next
// schedule firings, and the push deliveries with a test that shows them.
#include "api/common.h"
#include "api/handlers.h"
#include "base/clock.h"
#include "controller/deliveries.h"
#include "controller/history.h"
#include "controller/next_run.h"

namespace api {

void XRuns::List(Request& r) { ReplyModel(r, controller::history::RecentRunViews(r.user_id)); }

void XRuns::Detail(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  ReplyModel(r, controller::history::RunDetail(r.user_id, id.value()));
}

void XRuns::TaskStatus(Request& r) { ReplyModel(r, controller::history::LatestTaskOutcomes(r.user_id)); }

void XRuns::NextRun(Request& r) { ReplyModel(r, controller::NextFiringsOf(r.user_id, base::NowUnix())); }

void XPush::Options(Request& r) { ReplyModel(r, controller::history::QueryPushOptions(r.user_id)); }

void XPush::SaveOptions(Request& r) {
  // Keys left out keep their stored values.
  controller::history::PushOptions options = controller::history::QueryPushOptions(r.user_id);
  if (auto s = r.Decode(options, "PushOptions"); !s) return server::ReplyError(r, s.error());
  if (auto s = controller::history::UpdatePushOptions(r.user_id, options); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, options);
}

void XPush::Deliveries(Request& r) { ReplyModel(r, controller::deliveries::RecentList(r.user_id)); }

void XPush::Test(Request& r) {
  models::PushContent body;
  if (auto s = DecodeOptional(r, body, "PUSH"); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, controller::deliveries::TestPush(r.user_id, body.content));
}

}  // namespace api
