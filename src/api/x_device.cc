// GET /api/x/device: the device check for the caller; POST /api/x/device/fix:
// starts the fix a failed check offers; POST /api/x/repo/path: points one of
// the caller's repositories at another directory.
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "controller/device.h"

namespace api {

void XDevice::GET(Request& r) {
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
  auto body = r.Body();
  if (!body) return server::ReplyError(r, body.error());
  auto v = nlohmann::json::parse(body.value(), nullptr, false);
  if (!v.is_object() || !v.contains("id") || !v["id"].is_number_integer() || !v.contains("path") ||
      !v["path"].is_string()) {
    return server::ReplyError(r, base::Error{"需要 id 与 path"});
  }
  server::Reply(r, controller::MoveRepo(r.user_id, v["id"].get<int64_t>(), v["path"].get<std::string>()));
}

}  // namespace api
