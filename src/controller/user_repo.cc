// Script repositories: directories on the device, run with `node .`,
// updated with git, their dependencies installed with npm. Each carries a
// list of variables handed to the child that runs it, and to that child only.
#include "base/fs.h"
#include "base/text.h"
#include "config/settings.h"
#include "controller/convert.h"
#include "controller/repo_path.h"
#include "controller/user.h"
#include "runner/terminal.h"
#include "store/store.h"

namespace controller {
namespace {

constexpr const char* kNotFoundIndex = "not found index";

}  // namespace

// The path rules of adding and cloning, on an already trimmed path.
base::Status CheckRepoPath(const std::string& path) {
  if (base::StartsWith(path, ".")) return base::Error{"请使用绝对路径"};
  if (path == "/") return base::Error{"请忽使用根路径"};
  if (path.empty()) return base::Error{"仓库路径不能为空"};
  int err = 0;
  if (!base::Exists(path, &err)) return base::SysError("stat", path, err);
  return {};
}

namespace {

// Variables for a child's environment. Pairs that cannot be an environment
// entry (empty name, "=" or NUL in the name, NUL in the value) are skipped;
// later pairs replace earlier ones when the child's environment is built.
runner::Env ChildVariables(const std::optional<std::vector<models::RepoValue>>& values) {
  runner::Env env;
  if (!values) return env;
  for (const models::RepoValue& v : *values) {
    if (v.name.empty() || v.name.find('=') != std::string::npos || v.name.find('\0') != std::string::npos ||
        v.value.find('\0') != std::string::npos) {
      continue;
    }
    env.emplace_back(v.name, v.value);
  }
  return env;
}

}  // namespace

std::vector<models::Repo> User::RepoFind() {
  auto rows = store::Find<store::UserRepo>({store::Eq(&store::UserRepo::user_id, userid_)});
  if (!rows) return {};
  std::vector<models::Repo> out;
  out.reserve(rows->size());
  for (const store::UserRepo& row : rows.value()) out.push_back(UserRepoModel(row));
  return out;
}

base::Result<models::Repo> User::RepoQuery(int64_t id) {
  auto row = store::First<store::UserRepo>(
      {store::Eq(&store::UserRepo::user_id, userid_), store::Eq(&store::UserRepo::id, id)});
  if (!row) return row.error();
  return UserRepoModel(row.value());
}

base::Result<models::Repo> User::RepoAdd(const models::Repo& repo) {
  std::string name = base::TrimSpace(repo.name);
  if (name.empty()) return base::Error{"仓库名称不能为空"};
  std::string path = base::TrimSpace(repo.path);
  if (auto s = CheckRepoPath(path); !s) return s.error();
  store::UserRepo row{0, userid_, name, path, ""};
  if (auto s = store::Create(row); !s) return base::Error{"not found repo"};
  return UserRepoModel(row);
}

base::Status User::RepoClone(const models::Repo& repo) {
  std::string url = base::TrimSpace(repo.name);
  if (url.empty()) return base::Error{"仓库链接不能为空"};
  std::string path = base::TrimSpace(repo.path);
  if (auto s = CheckRepoPath(path); !s) return s;
  return CloneRepo(url, path);
}

base::Status User::RepoUpdateValue(int64_t id, const std::string& text) {
  if (id == 0) return {};
  auto r = store::Update<store::UserRepo>(
      {store::Eq(&store::UserRepo::id, id), store::Eq(&store::UserRepo::user_id, userid_)},
      {{&store::UserRepo::repo_value, text}});
  if (!r) return r.error();
  return {};
}

base::Status User::RepoDelete(int64_t id) {
  auto r = store::Delete<store::UserRepo>(
      {store::Eq(&store::UserRepo::id, id), store::Eq(&store::UserRepo::user_id, userid_)});
  if (!r) return r.error();
  return {};
}

base::Result<models::UserRepo> User::ReadDir(int64_t id) {
  auto repo = RepoQuery(id);
  if (!repo) return repo.error();
  auto files = controller::ReadDir(repo->path);
  if (!files) return files.error();
  return models::UserRepo{std::move(repo.value()), std::move(files.value())};
}

base::Status User::Action(int64_t id, const std::string& action) {
  auto row = store::First<store::UserRepo>(
      {store::Eq(&store::UserRepo::user_id, userid_), store::Eq(&store::UserRepo::id, id)});
  if (!row) return row.error();
  if (action == "run") return RunRepo(row->repo_path, row->repo_value, row->id, row->repo_name);
  if (action == "pull") return RepoPullRely(row->repo_path, row->id, row->repo_name);
  if (action == "install") return RepoInstallRely(row->repo_path, row->id, row->repo_name);
  return base::Error{"not found action"};
}

namespace {

// One repository command as a run of its own, recorded as kind with the
// repository's id and name (the folder when the name is unknown).
void StartRepoTask(const logs::LoggerPtr& log, int64_t user, const char* kind, int64_t id, const std::string& name,
                   std::function<void(logs::Logger&)> work) {
  Run::Background(log, {user, Trigger::kManual, kind}, [kind, id, name, work = std::move(work)](Run& run) {
    run.Task(kind, id, name, [&work](logs::Logger& log) -> std::optional<Outcome> {
      work(log);
      return std::nullopt;
    });
  });
}

std::optional<std::vector<models::RepoValue>> ParseValues(logs::Logger& log, const std::string& value_text) {
  std::optional<std::vector<models::RepoValue>> values;
  if (value_text.empty()) return values;
  std::vector<models::RepoValue> parsed;
  if (auto s = models::ListFromText(value_text, parsed); !s) {
    log.Println(s.error().message);
  } else {
    values = std::move(parsed);
  }
  return values;
}

}  // namespace

base::Status User::CloneRepo(const std::string& url, const std::string& dir) {
  if (userid_ == 0 || dir.empty()) return base::Error{kNotFoundIndex};
  StartRepoTask(loger_, userid_, "repo-clone", 0, url, [url, dir](logs::Logger& log) {
    // An argument list, never a shell; "--" keeps a URL that begins with
    // "-" from being read as an option.
    (void)runner::NodeJS(log, "git", {"clone", "--depth", "1", "--", url}, {}, dir);
  });
  return {};
}

base::Status User::RepoPullRely(const std::string& dir, int64_t id, const std::string& name) {
  if (userid_ == 0 || dir.empty()) return base::Error{kNotFoundIndex};
  StartRepoTask(loger_, userid_, "repo-pull", id, name.empty() ? dir : name,
                [dir](logs::Logger& log) { (void)runner::Repo(log, dir, "git pull"); });
  return {};
}

base::Status User::RepoInstallRely(const std::string& dir, int64_t id, const std::string& name) {
  if (userid_ == 0 || dir.empty()) return base::Error{kNotFoundIndex};
  std::string command = "npm install --registry=" + config::BaseUrl(config::Site::kNpmRegistry);
  StartRepoTask(loger_, userid_, "repo-install", id, name.empty() ? dir : name,
                [dir, command](logs::Logger& log) { (void)runner::Repo(log, dir, command); });
  return {};
}

base::Status User::RunRepo(const std::string& dir, const std::string& value_text, int64_t id,
                           const std::string& name) {
  if (userid_ == 0 || dir.empty()) return base::Error{kNotFoundIndex};
  StartRepoTask(loger_, userid_, kRepo, id, name.empty() ? dir : name, [dir, value_text](logs::Logger& log) {
    (void)runner::Repo(log, dir, "node .", ChildVariables(ParseValues(log, value_text)));
  });
  return {};
}

void User::RunRepos(Run& run) {
  for (const models::Repo& repo : RepoFind()) {
    run.Task(kRepo, repo.id, repo.name, [&repo](logs::Logger& log) -> std::optional<Outcome> {
      (void)runner::Repo(log, repo.path, "node .", ChildVariables(repo.value));
      return std::nullopt;
    });
  }
}

}  // namespace controller
