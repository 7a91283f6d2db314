// /api/user/scripts: the caller's uploaded scripts.
#include "api/common.h"
#include "api/handlers.h"
#include "api/upload_form.h"
#include "config/config.h"
#include "controller/user.h"

namespace api {
namespace {

// A script is named by one plain file name inside the user's folder.
bool PlainName(const std::string& name) {
  // "a.js" and ".hidden" pass; "..", "a/b" and an empty name do not. A zero byte would end the C
  // path early, so the file opened would differ from the name checked.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

}  // namespace

void Scripts::GET(Request& r) {
  const std::string name = PathParam(r, "filename");
  if (!name.empty()) {
    if (!PlainName(name)) return server::SendStatus(r, 400, "400 bad script name");
    return server::SendFile(r, config::FormatScriptPath(r.user_id, {name}));
  }
  controller::User user(r.user_id);
  const std::vector<std::string> names = user.ScriptFind();
  // Starts as null, not as an array: a caller without scripts gets null, and the first push_back
  // makes it a list.
  base::json::Ordered list = nullptr;
  for (const std::string& script : names) list.push_back(script);
  server::ReplyResult(r, list);
}

void Scripts::POST(Request& r) {
  UploadForm form;
  if (auto s = form.Read(r, {}); !s) return server::ReplyError(r, s.error());
  // The lambda holds form by reference, so form must outlive the upload; its destructor removes
  // the file being read.
  controller::Upload upload{form.filename(), [&form](const auto& sink) { return form.ReadContent(sink); }};
  controller::User user(r.user_id);
  server::Reply(r, user.ScriptUpload(upload));
}

void Scripts::DELETE(Request& r) {
  controller::User user(r.user_id);
  server::Reply(r, user.ScriptDelete(PathParam(r, "filename")));
}

}  // namespace api
