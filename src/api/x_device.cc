// GET /api/x/device: the device check for the caller; POST /api/x/device/fix:
// starts the fix a failed check offers; POST /api/x/repo/path: points one of
// the caller's repositories at another directory.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/device.h"

namespace api {

void XDevice::GET(Request& r) {
  // The check starts node, npm and git: never for another site's link.
  if (std::string why = CrossSiteRefusal(r); !why.empty()) return server::SendStatus(r, 403, why);
  ReplyModel(r, controller::CheckDevice(r.user_id));
}

void XDevice::Fix(Request& r) {
  models::RequestRun in;
  if (auto s = r.Decode(in, "RequestRun"); !s) return server::ReplyError(r, s.error());
  server::Reply(r, controller::StartDeviceFix(r.user_id, in.action));
}

void XDevice::RepoPath(Request& r) {
  models::RepoPathRequest in;
  if (auto s = r.Decode(in, "RepoPathRequest"); !s) return server::ReplyError(r, s.error());
  server::Reply(r, controller::MoveRepo(r.user_id, in.id, in.path));
}

}  // namespace api
