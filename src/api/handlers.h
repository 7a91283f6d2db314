#pragma once
// The API handlers, one group per resource. Each takes the caller's id from
// the request, decodes the body or path parameter, calls one controller
// operation and answers the envelope (or a file, for the three file
// endpoints).
#include "server/http.h"

namespace api {

using server::Request;

// POST /api/action/login
struct Action {
  static void Login(Request& r);
};

// GET /api/available-template
struct AvailableTemplate {
  static void GET(Request& r);
};

// /api/user/...
struct Info {
  static void GET(Request& r);
};
struct UserTemplate {
  static void GET(Request& r);
  static void POST(Request& r);
  static void PUT(Request& r);
  static void DELETE(Request& r);
};
struct Custom {
  static void GET(Request& r);
  static void POST(Request& r);
  static void PUT(Request& r);
  static void DELETE(Request& r);
};
struct Crons {
  static void GET(Request& r);
  static void POST(Request& r);
};
struct Scripts {
  static void GET(Request& r);  // list, or the file when :filename is present
  static void POST(Request& r);
  static void DELETE(Request& r);
};
struct LogApi {
  static void GET(Request& r);
};
struct UserPush {
  static void GET(Request& r);
  static void POST(Request& r);
};
struct Repos {
  static void GET(Request& r);
  static void POST(Request& r);
};
struct Repo {
  static void GET(Request& r);
  static void POST(Request& r);
  static void PUT(Request& r);
  static void DELETE(Request& r);
};

// GET /api/system/info
struct System {
  static void GET(Request& r);
};
// POST /api/run
struct Run {
  static void POST(Request& r);
};
// POST /api/push
struct PushMessage {
  static void POST(Request& r);
};
// POST /api/file/open, /api/file/upload, /api/file/list
struct File {
  static void Open(Request& r);
  static void Upload(Request& r);
  static void List(Request& r);
};

// /api/x/runs, /api/x/runs/:id, /api/x/task-status, /api/x/next-run
struct XRuns {
  static void List(Request& r);
  static void Detail(Request& r);
  static void TaskStatus(Request& r);
  static void NextRun(Request& r);
};
// /api/x/push/deliveries, /api/x/push/options, and /api/x/push/test: the
// push test with the settings in its body (the stored ones for a part left
// out), nothing stored; each channel's delivery.
struct XPush {
  static void Options(Request& r);
  static void SaveOptions(Request& r);
  static void Deliveries(Request& r);
  static void Test(Request& r);
};
// GET /api/x/run, POST /api/x/run/stop
struct XRun {
  static void GET(Request& r);
  static void Stop(Request& r);
  // GET/POST /api/x/run-options: retry of network errors and the heartbeat
  static void Options(Request& r);
  static void SaveOptions(Request& r);
  // GET/POST /api/x/custom-rules/:id: the optional rules of a custom request
  static void CustomRules(Request& r);
  static void SaveCustomRules(Request& r);
};
// GET /api/x/backup, POST /api/x/restore (level 9 only)
struct XBackup {
  static void GET(Request& r);
  static void Restore(Request& r);
};
// POST /api/x/logout: ends the caller's logins and clears the cookie;
// POST /api/x/logout-all: a level-9 account gets a new session key (every
// login of every account ends), any other account ends its own logins.
struct XSession {
  static void Logout(Request& r);
  static void LogoutAll(Request& r);
};
// GET /api/x/device, POST /api/x/device/fix, POST /api/x/repo/path
struct XDevice {
  static void GET(Request& r);
  static void Fix(Request& r);
  static void RepoPath(Request& r);
};
// GET/POST /api/x/channels: the opt-in channels
struct XChannels {
  static void GET(Request& r);
  static void POST(Request& r);
};

// GET /api/x/cookie-help (?site=TYPE for one site), GET /api/x/cookie-expiry;
// POST /api/x/cookie-check starts a check of an unsaved template (the body
// as the template dialog holds it), GET /api/x/cookie-check reads it
struct XCookie {
  static void Help(Request& r);
  static void Expiry(Request& r);
  static void Check(Request& r);
  static void CheckState(Request& r);
};

}  // namespace api
