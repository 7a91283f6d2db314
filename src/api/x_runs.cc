// /api/x/...: the run history, the last outcome of each task and the next
// schedule firings.
#include "api/common.h"
#include "api/handlers.h"
#include "base/clock.h"
#include "controller/runs/history.h"
#include "controller/runs/next_run.h"

namespace api {

void XRuns::List(Request& r) { ReplyModel(r, controller::history::RecentRunViews(r.user_id)); }

void XRuns::Detail(Request& r) {
  auto id = PathId(r, "id");
  if (!id) return server::ReplyError(r, id.error());
  ReplyModel(r, controller::history::RunDetail(r.user_id, id.value()));
}

void XRuns::TaskStatus(Request& r) { ReplyModel(r, controller::history::LatestTaskOutcomes(r.user_id)); }

void XRuns::NextRun(Request& r) { ReplyModel(r, controller::NextFiringsOf(r.user_id, base::NowUnix())); }

}  // namespace api
