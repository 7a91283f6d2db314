#pragma once
// The user controller: everything the service does for one user goes
// through a User built for that user's id. It stores the user's tasks, runs
// them into the user's log, keeps the user's meta values and pushes the log.
//
// A User is cheap to build (one per request); it holds the id, a lock over
// its own meta reads and writes, and the user's shared log. Operations that
// run tasks on demand start a background task and return at once.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "config/limits.h"
#include "controller/runs/run.h"
#include "logs/logger.h"
#include "models/models.h"
#include "schedule/crons.h"

namespace controller {

// Task kinds in the order of a full run (config::kTaskKinds).
inline constexpr const char* kTemplate = config::kTaskKinds[0];
inline constexpr const char* kCustom = config::kTaskKinds[1];
inline constexpr const char* kScript = config::kTaskKinds[2];
inline constexpr const char* kRepo = config::kTaskKinds[3];

// An uploaded file: its client-side name and a reader of its content that
// calls sink with successive pieces (a sink or read error stops it).
struct Upload {
  std::string filename;
  std::function<base::Status(const std::function<base::Status(std::string_view)>& sink)> read;
};

// Each operation in one line: what it does, then what can fail ("store
// error": the database's text unchanged; kNotFound "record not found" when
// no row of this user has the id). "Background": it starts a task writing
// into the user's log and returns at once.
class User {
 public:
  // Never fails: falls back to a file-less log when the log file cannot open.
  explicit User(int64_t id);

  int64_t id() const { return userid_; }
  logs::Logger& Loger() const { return *loger_; }

  // --- runs and meta ---------------------------------------------------------
  // One run (run.h) of the kinds in order (all four when none; unknown ones skipped); never fails.
  base::Status RunAll(const std::vector<std::string>& kinds = {}, Trigger trigger = Trigger::kManual);
  // The kinds' tasks inside run (all four when none), on this thread.
  void RunKinds(Run& run, const std::vector<std::string>& kinds);
  // Background: checks node, npm, axios, node-fetch and git into the log; never fails.
  base::Status Load();
  // Background: creates package.json and installs node-fetch and axios if missing; never fails.
  base::Status InitScript();
  // Stores the service time ("2023-2-7 08:05:09") under "lastLoad"; store error.
  base::Status UpdateLastLoad();
  // The "lastLoad" meta value, "" when missing.
  std::string QueryLastLoad();
  // The meta value, "" when missing or unreadable.
  std::string QueryMeta(const std::string& key);
  // Update-then-insert in one transaction (a key never gets two rows); store error.
  base::Status UpdateMeta(const std::string& key, const std::string& value);
  // The path of the user's log file.
  std::string LogPATh() const;
  // The log file's text; the file-system error ("open <path>: ...").
  base::Result<std::string> LogContext() const;
  // The user's script folder, or a path inside it.
  std::string GetUserStore(std::initializer_list<std::string_view> parts = {}) const;

  // --- sign-in templates ------------------------------------------------------
  // The user's templates in id order; [] on a store error.
  std::vector<models::ApiUserTemplate> TemplateFind();
  // TemplateFind's list as JSON text ("null" when empty), kept per user
  // while the store's data version stays the same: the answer a client
  // asks for again and again is not read and written anew each time.
  std::shared_ptr<const std::string> TemplateListJson();
  // Stores a new template (the id given is ignored) and returns it with its id; store error.
  base::Result<models::ApiUserTemplate> TemplateAdd(int64_t id, const std::string& type,
                                                    const std::string& use_name, const std::string& use_value);
  // Rewrites the user's template id (no row: nothing, no error); store error.
  base::Status TemplateUpdate(int64_t id, const std::string& type, const std::string& use_name,
                              const std::string& use_value);
  // Removes the user's template id (no row: no error); store error.
  base::Status TemplateDelete(int64_t id);
  // The user's template id; kNotFound or store error.
  base::Result<models::ApiUserTemplate> TemplateQuery(int64_t id);
  // Runs every template as a task of run.
  void RunTemplates(Run& run);
  // Background: runs template id; kNotFound or store error before starting.
  base::Status RunTemplate(int64_t id);

  // --- custom requests --------------------------------------------------------
  // The user's custom requests in id order; [] on a store error.
  std::vector<models::ApiUserCustom> CustomFind();
  // Stores a new request and returns it with its id; store error.
  base::Result<models::ApiUserCustom> CustomAdd(const models::ApiUserCustom& custom);
  // Rewrites the user's request custom.id (no row: no error); store error.
  base::Status CustomUpdate(const models::ApiUserCustom& custom);
  // Removes the user's request id (no row: no error); store error.
  base::Status CustomDelete(int64_t id);
  // The user's request id; kNotFound or store error.
  base::Result<models::ApiUserCustom> CustomQuery(int64_t id);
  // Sends every request as a task of run, each answer's body into the log.
  void RunCustoms(Run& run);
  // Background: sends request id; kNotFound or store error before starting.
  base::Status RunCustom(int64_t id);

  // --- scripts ----------------------------------------------------------------
  // The .js files of the script folder (no folders); [] when unreadable.
  std::vector<std::string> ScriptFind();
  // Saves an upload under its final name component; a bad name, or the file-system error.
  base::Status ScriptUpload(const Upload& file);
  // Removes a .js script; "请选择要删除的文件", a bad name, "该文件不存在" or the file-system error.
  base::Status ScriptDelete(const std::string& name);
  // Runs the named scripts (all when none) with node as tasks of run; a bad name is logged and skipped.
  void RunScripts(Run& run, const std::vector<std::string>& names = {});
  // Background: runs one script with node; "not found index" or a bad name before starting.
  base::Status RunScript(const std::string& name);

  // --- script repositories ----------------------------------------------------
  // The user's repositories in id order; [] on a store error.
  std::vector<models::Repo> RepoFind();
  // The user's repository id; kNotFound or store error.
  base::Result<models::Repo> RepoQuery(int64_t id);
  // Stores a repository after checking its name and path; "仓库名称不能为空", a path error, "not found repo".
  base::Result<models::Repo> RepoAdd(const models::Repo& repo);
  // Background: git clone of repo.name into repo.path; "仓库链接不能为空" or a path error before starting.
  base::Status RepoClone(const models::Repo& repo);
  // Stores the repository's value list text (id 0: nothing); store error.
  base::Status RepoUpdateValue(int64_t id, const std::string& text);
  // Removes the user's repository id (no row: no error); store error.
  base::Status RepoDelete(int64_t id);
  // The repository and its folder's listing; kNotFound, store or file-system error.
  base::Result<models::UserRepo> ReadDir(int64_t id);
  // Background: "run", "pull" or "install" on repository id; kNotFound, store error or "not found action".
  base::Status Action(int64_t id, const std::string& action);
  // Background: git clone url into dir; "not found index" for no user or no dir.
  base::Status CloneRepo(const std::string& url, const std::string& dir);
  // Background: git pull in dir (recorded under repository id, 0 when unknown); "not found index" for no user or no dir.
  base::Status RepoPullRely(const std::string& dir, int64_t id = 0, const std::string& name = "");
  // Background: npm install in dir from the registry setting (recorded as above); "not found index" for no user or no dir.
  base::Status RepoInstallRely(const std::string& dir, int64_t id = 0, const std::string& name = "");
  // Background: node . in dir with the value list as variables (recorded as above); "not found index" for no user or no dir.
  base::Status RunRepo(const std::string& dir, const std::string& value_text, int64_t id = 0,
                       const std::string& name = "");
  // Runs every repository with node as tasks of run.
  void RunRepos(Run& run);

  // --- schedules --------------------------------------------------------------
  // The stored list; nullopt when none is stored or it is not a list (written as null).
  std::optional<std::vector<models::ApiUserCrons>> QueryCrons();
  // Stores the list and reschedules the user; store error.
  base::Status UpdateCrons(const std::vector<models::ApiUserCrons>& list);
  // The scheduler entries of the stored list.
  std::vector<schedule::CronConfig> GetCrons();
  // Hands the stored list to the scheduler.
  void UpdateCronContext();

  // --- push -------------------------------------------------------------------
  // The push settings (zero values when none); the JSON decoding error.
  base::Result<models::Push> PushQuery();
  // Stores the push settings; store error.
  base::Status PushUpdate(const models::Push& push);
  // Sends content to every enabled channel (their failures ignored); kNotFound for no such user, a settings error.
  base::Status PushMessage(const std::string& content);
  // Pushes the log's text; the file-system or the push error.
  base::Status PushLog();
  // The same, its deliveries saying they carry the log of run run_id.
  base::Status PushLog(int64_t run_id);

 private:
  int64_t userid_;
  std::shared_ptr<std::shared_mutex> mx_;
  logs::LoggerPtr loger_;
};

// How many accounts there are (0 when the store cannot be read).
int64_t CountUsers();
// The command-line run: every user's full run, one after another.
base::Status StartRunTask();
// Builds every user's schedule entries and starts the scheduler.
void StartCronsTask();
// One directory's listing: sorted, directories first, ".git", ".gitignore"
// and "node_modules" left out.
base::Result<std::vector<models::File>> ReadDir(const std::string& dir);

}  // namespace controller
