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
#include "logs/logger.h"
#include "models/models.h"
#include "schedule/crons.h"

namespace controller {

// Task kinds in the order of a full run.
inline constexpr const char* kTemplate = "template";
inline constexpr const char* kCustom = "custom";
inline constexpr const char* kScript = "script";
inline constexpr const char* kRepo = "repo";

// An uploaded file: its client-side name and a reader of its content that
// calls sink with successive pieces (a sink or read error stops it).
struct Upload {
  std::string filename;
  std::function<base::Status(const std::function<base::Status(std::string_view)>& sink)> read;
};

class User {
 public:
  // NewUser: never fails; falls back to a file-less log when the user's log
  // file cannot be opened.
  explicit User(int64_t id);

  int64_t id() const { return userid_; }
  logs::Logger& Loger() const { return *loger_; }

  // --- runs and meta ---------------------------------------------------------
  // Empties the log, runs the kinds in the given order (all four when none;
  // unknown kinds are skipped), and always ends with the end marker.
  base::Status RunAll(const std::vector<std::string>& kinds = {});
  // Tool check of node, npm, axios, node-fetch and git in the background.
  base::Status Load();
  // Prepares the user's script folder in the background.
  base::Status InitScript();
  // Stores the current service time ("2023-2-7 08:05:09") under "lastLoad".
  base::Status UpdateLastLoad();
  std::string QueryLastLoad();
  // The meta value, "" when missing or unreadable.
  std::string QueryMeta(const std::string& key);
  // Update-then-insert as one transaction: a key never gets two rows.
  base::Status UpdateMeta(const std::string& key, const std::string& value);
  std::string LogPATh() const;
  base::Result<std::string> LogContext() const;
  std::string GetUserStore(std::initializer_list<std::string_view> parts = {}) const;

  // --- sign-in templates ------------------------------------------------------
  std::vector<models::ApiUserTemplate> TemplateFind();
  base::Result<models::ApiUserTemplate> TemplateAdd(int64_t id, const std::string& type,
                                                    const std::string& use_name, const std::string& use_value);
  base::Status TemplateUpdate(int64_t id, const std::string& type, const std::string& use_name,
                              const std::string& use_value);
  base::Status TemplateDelete(int64_t id);
  base::Result<models::ApiUserTemplate> TemplateQuery(int64_t id);
  void RunTemplates();
  base::Status RunTemplate(int64_t id);

  // --- custom requests --------------------------------------------------------
  std::vector<models::ApiUserCustom> CustomFind();
  base::Result<models::ApiUserCustom> CustomAdd(const models::ApiUserCustom& custom);
  base::Status CustomUpdate(const models::ApiUserCustom& custom);
  base::Status CustomDelete(int64_t id);
  base::Result<models::ApiUserCustom> CustomQuery(int64_t id);
  void RunCustoms();
  base::Status RunCustom(int64_t id);

  // --- scripts ----------------------------------------------------------------
  std::vector<std::string> ScriptFind();
  base::Status ScriptUpload(const Upload& file);
  base::Status ScriptDelete(const std::string& name);
  void RunScripts(const std::vector<std::string>& names = {});
  base::Status RunScript(const std::string& name);

  // --- script repositories ----------------------------------------------------
  std::vector<models::Repo> RepoFind();
  base::Result<models::Repo> RepoQuery(int64_t id);
  base::Result<models::Repo> RepoAdd(const models::Repo& repo);
  base::Status RepoClone(const models::Repo& repo);
  base::Status RepoUpdateValue(int64_t id, const std::string& text);
  base::Status RepoDelete(int64_t id);
  base::Result<models::UserRepo> ReadDir(int64_t id);
  base::Status Action(int64_t id, const std::string& action);
  base::Status CloneRepo(const std::string& url, const std::string& dir);
  base::Status RepoPullRely(const std::string& dir);
  base::Status RepoInstallRely(const std::string& dir);
  base::Status RunRepo(const std::string& dir, const std::string& value_text);
  void RunRepos();

  // --- schedules --------------------------------------------------------------
  // The stored list; nullopt when none is stored (written as null).
  std::optional<std::vector<models::ApiUserCrons>> QueryCrons();
  base::Status UpdateCrons(const std::vector<models::ApiUserCrons>& list);
  std::vector<schedule::CronConfig> GetCrons();
  void UpdateCronContext();

  // --- push -------------------------------------------------------------------
  base::Result<models::Push> PushQuery();
  base::Status PushUpdate(const models::Push& push);
  base::Status PushMessage(const std::string& content);
  base::Status PushLog();

 private:
  int64_t userid_;
  std::shared_ptr<std::shared_mutex> mx_;
  logs::LoggerPtr loger_;
};

// The command-line run: every user's full run, one after another.
base::Status StartRunTask();
// Builds every user's schedule entries and starts the scheduler.
void StartCronsTask();
// One directory's listing: sorted, directories first, ".git", ".gitignore"
// and "node_modules" left out.
base::Result<std::vector<models::File>> ReadDir(const std::string& dir);

}  // namespace controller
