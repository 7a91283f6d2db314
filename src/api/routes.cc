// The route table of the service: every route, its method, whether it
// needs a login, and its handler.
#include "api/routes.h"

#include "api/handlers.h"

namespace api {

using server::Route;
using server::ServeAsset;
using server::ServeIndex;

// Routes answered on the event thread (server::Route::quick): the web
// interface's embedded files, and reads that check the login token and
// read memory or one small table.
constexpr bool kQuick = true;
// Routes that check a password, on workers of their own
// (server::Route::checks_password).
constexpr bool kChecksPassword = true;

// Fields go by position: method, path, login flag, handler, the handler's name as text, then quick
// and checks_password. Most rows stop after the name and leave the last two to the defaults of
// server::Route. The login row spells out !kQuick only to reach the seventh place: kChecksPassword
// on its own would land in the sixth and, being a plain bool as well, would compile and mark the
// route quick. The name is a hand-written copy of the handler beside it, and nothing ties the two
// together, so a change to one needs the same change to the other.
const std::vector<Route>& RouteTable() {
  // UseSession sends no answer when a token fails, it just leaves r.user_id unset, so a handler
  // that works on the caller's data depends on the true in its row. A slow handler marked kQuick
  // would hold up the event thread; GET /api/x/device, which starts node, npm and git, must stay
  // without it. The word after a colon is the key the handler looks up, as in PathId(r, "id"), so
  // renaming it here alone breaks that lookup. Scripts::GET has two rows, with and without
  // :filename, and chooses between file and list by whether that parameter is empty.
  static const std::vector<Route> routes = {
      // The web interface.
      {"GET", "/assets/*filepath", false, ServeAsset, "assets", kQuick},
      {"HEAD", "/assets/*filepath", false, ServeAsset, "assets", kQuick},
      {"GET", "/", false, ServeIndex, "index", kQuick},
      // Open API routes.
      {"GET", "/api/available-template", false, api::AvailableTemplate::GET, "api::AvailableTemplate::GET",
       kQuick},
      {"POST", "/api/action/login", false, api::Action::Login, "api::Action::Login", !kQuick, kChecksPassword},
      // Everything below needs a login.
      {"GET", "/api/user/info", true, api::Info::GET, "api::Info::GET", kQuick},
      {"GET", "/api/user/template", true, api::UserTemplate::GET, "api::UserTemplate::GET", kQuick},
      {"POST", "/api/user/template", true, api::UserTemplate::POST, "api::UserTemplate::POST"},
      {"PUT", "/api/user/template", true, api::UserTemplate::PUT, "api::UserTemplate::PUT"},
      {"DELETE", "/api/user/template/:id", true, api::UserTemplate::DELETE, "api::UserTemplate::DELETE"},
      {"GET", "/api/user/custom", true, api::Custom::GET, "api::Custom::GET"},
      {"POST", "/api/user/custom", true, api::Custom::POST, "api::Custom::POST"},
      {"PUT", "/api/user/custom", true, api::Custom::PUT, "api::Custom::PUT"},
      {"DELETE", "/api/user/custom/:id", true, api::Custom::DELETE, "api::Custom::DELETE"},
      {"GET", "/api/user/crons", true, api::Crons::GET, "api::Crons::GET"},
      {"POST", "/api/user/crons", true, api::Crons::POST, "api::Crons::POST"},
      {"GET", "/api/user/scripts", true, api::Scripts::GET, "api::Scripts::GET"},
      {"GET", "/api/user/scripts/:filename", true, api::Scripts::GET, "api::Scripts::GET"},
      {"POST", "/api/user/scripts", true, api::Scripts::POST, "api::Scripts::POST"},
      {"DELETE", "/api/user/scripts/:filename", true, api::Scripts::DELETE, "api::Scripts::DELETE"},
      {"GET", "/api/user/logs", true, api::LogApi::GET, "api::LogApi::GET"},
      {"GET", "/api/user/push", true, api::UserPush::GET, "api::UserPush::GET"},
      {"POST", "/api/user/push", true, api::UserPush::POST, "api::UserPush::POST"},
      {"GET", "/api/user/repos", true, api::Repos::GET, "api::Repos::GET"},
      {"POST", "/api/user/repos", true, api::Repos::POST, "api::Repos::POST"},
      {"GET", "/api/user/repo/:id", true, api::Repo::GET, "api::Repo::GET"},
      {"POST", "/api/user/repo/:id", true, api::Repo::POST, "api::Repo::POST"},
      {"PUT", "/api/user/repo/:id", true, api::Repo::PUT, "api::Repo::PUT"},
      {"DELETE", "/api/user/repo/:id", true, api::Repo::DELETE, "api::Repo::DELETE"},
      {"GET", "/api/system/info", true, api::System::GET, "api::System::GET"},
      {"POST", "/api/run", true, api::Run::POST, "api::Run::POST"},
      {"POST", "/api/push", true, api::PushMessage::POST, "api::PushMessage::POST"},
      {"POST", "/api/file/open", true, api::File::Open, "api::File::Open"},
      {"POST", "/api/file/upload", true, api::File::Upload, "api::File::Upload"},
      {"POST", "/api/file/list", true, api::File::List, "api::File::List"},
      {"GET", "/api/x/runs", true, api::XRuns::List, "api::XRuns::List"},
      {"GET", "/api/x/runs/:id", true, api::XRuns::Detail, "api::XRuns::Detail"},
      {"GET", "/api/x/task-status", true, api::XRuns::TaskStatus, "api::XRuns::TaskStatus"},
      {"GET", "/api/x/next-run", true, api::XRuns::NextRun, "api::XRuns::NextRun"},
      {"GET", "/api/x/push/deliveries", true, api::XPush::Deliveries, "api::XPush::Deliveries"},
      {"POST", "/api/x/push/test", true, api::XPush::Test, "api::XPush::Test"},
      {"GET", "/api/x/push/options", true, api::XPush::Options, "api::XPush::Options"},
      {"POST", "/api/x/push/options", true, api::XPush::SaveOptions, "api::XPush::SaveOptions"},
      {"GET", "/api/x/run", true, api::XRun::GET, "api::XRun::GET"},
      {"POST", "/api/x/run/stop", true, api::XRun::Stop, "api::XRun::Stop"},
      {"GET", "/api/x/backup", true, api::XBackup::GET, "api::XBackup::GET"},
      {"POST", "/api/x/restore", true, api::XBackup::Restore, "api::XBackup::Restore"},
      {"GET", "/api/x/device", true, api::XDevice::GET, "api::XDevice::GET"},
      {"POST", "/api/x/device/fix", true, api::XDevice::Fix, "api::XDevice::Fix"},
      {"POST", "/api/x/repo/path", true, api::XDevice::RepoPath, "api::XDevice::RepoPath"},
      {"GET", "/api/x/channels", true, api::XChannels::GET, "api::XChannels::GET"},
      {"POST", "/api/x/channels", true, api::XChannels::POST, "api::XChannels::POST"},
      {"GET", "/api/x/cookie-help", true, api::XCookie::Help, "api::XCookie::Help"},
      {"GET", "/api/x/cookie-expiry", true, api::XCookie::Expiry, "api::XCookie::Expiry"},
      {"GET", "/api/x/cookie-check", true, api::XCookie::CheckState, "api::XCookie::CheckState"},
      {"POST", "/api/x/cookie-check", true, api::XCookie::Check, "api::XCookie::Check"},
      {"GET", "/api/x/run-options", true, api::XRun::Options, "api::XRun::Options"},
      {"POST", "/api/x/run-options", true, api::XRun::SaveOptions, "api::XRun::SaveOptions"},
      {"GET", "/api/x/custom-rules/:id", true, api::XRun::CustomRules, "api::XRun::CustomRules"},
      {"POST", "/api/x/custom-rules/:id", true, api::XRun::SaveCustomRules, "api::XRun::SaveCustomRules"},
      {"POST", "/api/x/logout", true, api::XSession::Logout, "api::XSession::Logout"},
      {"POST", "/api/x/logout-all", true, api::XSession::LogoutAll, "api::XSession::LogoutAll"},
  };
  // The vector is built on the first call, and the language guarantees that this happens once even
  // if threads race; later calls return the same object. main passes the address of this result to
  // server::NewRouter, so the table has to stay at one place while the server runs, and a static
  // lives until after main returns. Being const, it can be read by many threads without a lock. As
  // a local static it also does not depend on the initialization order of other source files.
  return routes;
}

}  // namespace api
