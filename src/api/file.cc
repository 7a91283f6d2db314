// /api/file/open, /api/file/list, /api/file/upload: reading and writing
// inside the caller's script repositories, and nowhere else.
#include "api/handlers.h"
#include "api/upload_form.h"
#include "controller/repo_path.h"
#include "controller/user.h"

namespace api {
namespace {

// "", "./" and "/" name no file of a repository.
bool EmptyPath(const std::string& path) { return path.empty() || path == "./" || path == "/"; }

// The path resolved and checked against the caller's repositories.
base::Result<std::string> CallerPath(int64_t user_id, const std::string& path) {
  controller::User user(user_id);
  std::vector<std::string> dirs;
  for (const models::Repo& repo : user.RepoFind()) dirs.push_back(repo.path);
  return controller::RepoPath(path, dirs);
}

// Decodes the body and applies the path rules; nullopt after answering.
std::optional<std::string> RequestedPath(Request& r) {
  models::FileRequest body;
  if (auto s = r.Decode(body, "FileRequest"); !s) {
    server::ReplyError(r, s.error());
    return std::nullopt;
  }
  if (EmptyPath(body.path)) {
    server::ReplyError(r, base::Error{"path is empty"});
    return std::nullopt;
  }
  auto path = CallerPath(r.user_id, body.path);
  if (!path) {
    server::ReplyError(r, path.error());
    return std::nullopt;
  }
  return path.value();
}

}  // namespace

void File::Open(Request& r) {
  if (auto path = RequestedPath(r)) server::SendFile(r, *path);
}

void File::List(Request& r) {
  auto path = RequestedPath(r);
  if (!path) return;
  auto files = controller::ReadDir(*path);
  if (!files) return server::ReplyError(r, files.error());
  base::json::Ordered out = base::json::Ordered::object();
  out["files"] = models::ToJson(files.value(), models::EmptyList::kNull);
  server::ReplyResult(r, out);
}

void File::Upload(Request& r) {
  UploadForm form;
  if (auto s = form.Read(r, {"destination"}); !s) return server::ReplyError(r, s.error());
  const std::string* destination = form.Field("destination");
  if (!destination) return server::ReplyError(r, base::Error{"not found destination"});
  if (EmptyPath(*destination)) return server::ReplyError(r, base::Error{"destination is error"});
  auto path = CallerPath(r.user_id, *destination);
  if (!path) return server::ReplyError(r, path.error());
  server::Reply(r, form.CopyTo(path.value()));
}

}  // namespace api
