// GET /api/x/device: the device check for the caller; POST /api/x/device/fix:
// starts the fix a failed check offers; POST /api/x/repo/path: points one of
// the caller's repositories at another directory.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/device.h"

namespace api {
namespace {

// The body of POST /api/x/repo/path.
struct RepoPathRequest {
  int64_t id = 0;
  std::string path;
};
void Decode(base::json::Reader& r, RepoPathRequest& v) {
  r.Field("id", v.id);
  r.Field("path", v.path);
}

}  // namespace

void XDevice::GET(Request& r) {
  // The check starts node, npm and git: never for another site's link.
  if (std::string why = CrossSiteRefusal(r); !why.empty()) return server::SendStatus(r, 403, why);
  controller::DeviceReport report = controller::CheckDevice(r.user_id);
  base::json::Ordered result = base::json::Ordered::object();
  base::json::Ordered checks = base::json::Ordered::array();
  for (const controller::DeviceCheck& c : report.checks) {
    base::json::Ordered item = base::json::Ordered::object();
    item["key"] = c.key;
    item["name"] = c.name;
    item["level"] = c.level;
    item["detail"] = c.detail;
    item["fix"] = c.fix;
    item["fixText"] = c.fix_text;
    checks.push_back(std::move(item));
  }
  base::json::Ordered missing = base::json::Ordered::array();
  for (const controller::MissingRepo& m : report.missing_repos) {
    base::json::Ordered item = base::json::Ordered::object();
    item["id"] = m.id;
    item["name"] = m.name;
    item["path"] = m.path;
    missing.push_back(std::move(item));
  }
  result["checks"] = std::move(checks);
  result["missingRepos"] = std::move(missing);
  result["installation"] = report.installation;
  result["resetCommands"] = report.reset_commands;
  server::ReplyResult(r, result);
}

void XDevice::Fix(Request& r) {
  models::RequestRun in;
  if (auto s = r.Decode(in, "RequestRun"); !s) return server::ReplyError(r, s.error());
  server::Reply(r, controller::StartDeviceFix(r.user_id, in.action));
}

void XDevice::RepoPath(Request& r) {
  RepoPathRequest in;
  if (auto s = r.Decode(in, "RepoPathRequest"); !s) return server::ReplyError(r, s.error());
  if (in.id == 0) return server::ReplyError(r, base::Error{"需要 id 与 path"});
  server::Reply(r, controller::MoveRepo(r.user_id, in.id, in.path));
}

}  // namespace api
