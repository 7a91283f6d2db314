#pragma once
// Wire models of the JSON API and of the JSON texts stored in the database.
// ToJson writes the keys in the documented order; Decode follows the
// reading rules of base::json (case-insensitive keys, unknown keys ignored,
// missing keys leave zero values, a wrong type is an error).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/limits.h"

namespace models {

using base::json::Ordered;
using base::json::Reader;

struct ApiUser {
  int64_t id = 0;
  std::string name;
  int level = 0;  // written as "levle"
};

struct ApiUserTemplate {
  int64_t id = 0;
  std::string type;
  std::string use_name;   // "useName"
  std::string use_value;  // "useValue"
};

struct Header {
  std::string key;
  std::string value;
};

struct ApiUserCustom {
  int64_t id = 0;
  std::string name;
  std::string url;
  std::string method;
  std::optional<std::vector<Header>> header;  // null when absent
  std::string body;
};

struct ApiUserCrons {
  int hours = 0;
  int minute = 0;
  int type = 0;
};

struct Push {
  struct WorkWechat {
    bool status = false;
    std::string access_token;  // "accessToken"
    std::string chat_id;       // "chatId"
  } work_wechat;
  struct Dingtalk {
    bool status = false;
    std::string access_token;
    std::string secret;
  } dingtalk;
  struct Telegram {
    bool status = false;
    int64_t chat_id = 0;
    std::string token;
  } telegram;
  struct Ftqq {
    bool status = false;
    std::string key;
  } ftqq;
};

struct RepoValue {
  std::string name;   // left out when empty
  std::string value;  // left out when empty
};

struct Repo {
  int64_t id = 0;
  std::string action;
  std::string name;
  std::string path;
  std::optional<std::vector<RepoValue>> value;  // null when absent
};

struct RepoRequest {
  int64_t id = 0;
  std::string action;
};

struct File {
  std::string name;
  std::string path;
  std::string type;  // left out when empty
  bool is_dir = false;
};

struct UserRepo {
  Repo repo_info;
  std::vector<File> files;  // null when empty
};

struct RequestLogin {
  std::string login;
  std::string password;
};

struct ApiLogin {
  std::string token;
  ApiUser user;
};

struct RequestRun {
  std::string action;
  std::string filename;
  int64_t id = 0;
};

struct PushContent {
  std::string content;
};

struct FileRequest {
  std::string path;
};

struct SystemInfo {
  std::string system_time;
  std::string version;
  int64_t user_count = 0;
  std::string last_date;
  int cron_count = 0;
};

struct ApiAvailableTemplate {
  std::string name;
  std::string msg;
  std::string url;
};

// The additions under /api/x and the JSON texts they keep in a user's meta
// values.

// One task's result in a run (the run record's "tasks" list).
struct TaskResult {
  std::string kind;
  int64_t id = 0;  // template, custom or repository id; 0 for scripts
  std::string name;
  std::string outcome;
  std::string line;
  std::string attempts;  // every try when it was tried again: "网络错误 → 第 2 次成功"; "" otherwise (left out)
};

// A stored run as the API shows it.
struct Run {
  int64_t id = 0;
  std::string trigger;
  std::string kind;
  std::string start_time;
  int64_t start_unix = 0;
  std::string end_time;
  int64_t end_unix = 0;
  int64_t seconds = 0;
  std::vector<std::pair<std::string, int64_t>> counts;  // tasks per outcome, an object
  std::vector<TaskResult> tasks;
  std::optional<std::string> log;  // left out when absent
};

struct RunList {
  std::vector<Run> runs;
};

// The newest outcome of one task.
struct TaskStatus {
  std::string kind;
  int64_t id = 0;
  std::string name;
  std::string outcome;
  std::string line;
  std::string time;
  int64_t unix = 0;
  int64_t run_id = 0;  // "runId"
};

struct TaskStatusList {
  std::vector<TaskStatus> tasks;
};

// When one schedule entry fires next ("" and 0 when it does not).
struct NextFiringEntry {
  int hours = 0;
  int minute = 0;
  int type = 0;
  std::string next;
  int64_t next_unix = 0;  // "nextUnix"
};

struct NextFirings {
  std::vector<NextFiringEntry> entries;
  std::optional<NextFiringEntry> next;  // the soonest; null when none fires
  std::string clock_warning;            // "clockWarning"
};

// What one push to a channel came to.
struct Delivery {
  std::string channel;  // "serverchan", "dingtalk", "wecom", "telegram", "ntfy", "bark", "webhook", "heartbeat"
  std::string time;     // service time, "2023-2-7 08:05:09"
  int64_t unix = 0;
  bool ok = false;
  int status = 0;       // HTTP status, 0 when no answer came
  std::string code;     // the channel's result code as text, "" when none
  std::string message;  // the channel's message, or the transport error
  std::string kind;     // what was sent: "test", "alert", "log", "summary"; "" for a heartbeat
  int64_t run_id = 0;   // the run it told of ("runId"), 0 for none
};

struct DeliveryList {
  std::vector<Delivery> deliveries;
};

struct DeliveryResults {
  std::vector<Delivery> results;
};

// The opt-in push channels beyond ServerChan and DingTalk (meta "x_push").
struct ExtraPush {
  bool wecom = false;     // send to the stored WeCom group chat
  bool telegram = false;  // send to the stored Telegram chat
  struct Ntfy {
    bool status = false;
    std::string topic;
    std::string server;  // "" for the built-in address; else http(s)://host[:port][/path]
    std::string token;   // an access token of the server, "" for none
  } ntfy;
  struct Bark {
    bool status = false;
    std::string key;
    std::string server;  // "" for the built-in address
  } bark;
  struct Webhook {
    bool status = false;
    std::string url;
    // JSON text; {{title}} and {{content}} are replaced by the message's
    // title and text, escaped for a JSON string.
    std::string body = R"({"title":"{{title}}","content":"{{content}}"})";
  } webhook;
};

// The body of the push test: a message and the settings to send it with,
// as the page shows them (neither is stored). A settings key left out means
// the stored settings.
struct PushTest {
  std::string content;
  std::optional<Push> push;
  std::optional<ExtraPush> channels;
};

// Opt-in push extras (meta "pushOptions").
struct PushOptions {
  bool alert_logged_out = false;  // one message when a template turns logged_out
  bool summary_only = false;      // scheduled pushes carry a summary, not the log
};

// Opt-in run settings (meta "runOptions").
struct RunOptions {
  int retry_times = 0;    // further tries of a task that met a network error: 0 (off) to 3
  int retry_minutes = 1;  // the wait before each further try: 1 to 10 minutes
  std::string heartbeat_success;  // GET after a scheduled run without faults; "" for none
  std::string heartbeat_failure;  // GET after a scheduled run with a fault; "" for none
};

// Optional rules of one custom request. An empty field checks nothing; no
// status range means "below 400".
struct CustomRules {
  int status_min = 0;
  int status_max = 0;
  std::string contains;      // the body must hold this text
  std::string not_contains;  // the body must not hold this text
  std::string json_path;     // "data.list.0.state" ("$." in front allowed)
  std::string json_equals;   // the value at json_path, as text ("0", "true", "ok")
};

// Whether the caller's run is going and what it does.
struct RunStatus {
  bool running = false;
  std::string task;  // the kind being run ("template", "script", ...), "" when unknown
  std::string step;  // the command now running, "" when none
  int64_t seconds = 0;
};

struct StopAnswer {
  int stopped = 0;  // how many of the caller's runs were stopped
};

// The device check.
struct DeviceCheck {
  std::string key;       // "clock", "disk", "database", "node", "npm", "packages", "git", "registry", "listen"
  std::string name;      // what is checked, for people
  std::string level;     // "ok", "warn" or "bad"
  std::string detail;    // the finding
  std::string fix;       // the fix of a failed check, "" for none
  std::string fix_text;  // exactly what the fix will do, shown before it runs ("fixText")
};

struct MissingRepo {
  int64_t id = 0;
  std::string name;
  std::string path;
};

struct DeviceReport {
  std::vector<DeviceCheck> checks;
  std::vector<MissingRepo> missing_repos;   // the caller's repositories whose directory is gone
  std::string installation;                 // "deb", "openwrt", "merlin" or "other"
  std::vector<std::string> reset_commands;  // password reset and user list, for this installation
};

// The body of POST /api/x/repo/path.
struct RepoPathRequest {
  int64_t id = 0;
  std::string path;
};

// Which cookies of a site matter and where to copy them.
struct CookieHelp {
  std::string type;
  std::string name;
  std::vector<std::string> cookies;
  std::string url;
  std::string note;
};

struct CookieHelpList {
  std::string steps;
  std::vector<CookieHelp> sites;
};

// A template whose stored cookie carries an expiry date.
struct CookieStatus {
  int64_t id = 0;
  std::string type;
  std::string name;
  std::string cookie;
  std::string expires;
  int64_t expires_unix = 0;  // "expiresUnix"
  std::string state;
  std::string text;
};

struct CookieStatusList {
  std::vector<CookieStatus> templates;
};

// A cookie tried before it is saved: the driver's outcome and its text.
struct CookieCheck {
  int64_t id = 0;        // the check's number (counts up from 1); 0 for none
  bool running = false;
  std::string type;      // the template type tried
  std::string outcome;   // as a task's ("ok", "logged_out", ...); "" while running
  std::string line;      // the line that decided it
  std::string log;       // what the driver wrote, without the date-time prefixes
  int64_t seconds = 0;   // how long it has gone, or went
};

Ordered ToJson(const ApiUser& v);
Ordered ToJson(const ApiUserTemplate& v);
Ordered ToJson(const Header& v);
Ordered ToJson(const ApiUserCustom& v);
Ordered ToJson(const ApiUserCrons& v);
Ordered ToJson(const Push& v);
Ordered ToJson(const RepoValue& v);
Ordered ToJson(const Repo& v);
Ordered ToJson(const File& v);
Ordered ToJson(const UserRepo& v);
Ordered ToJson(const ApiLogin& v);
Ordered ToJson(const SystemInfo& v);
Ordered ToJson(const ApiAvailableTemplate& v);
Ordered ToJson(const TaskResult& v);
Ordered ToJson(const Run& v);
Ordered ToJson(const RunList& v);
Ordered ToJson(const TaskStatus& v);
Ordered ToJson(const TaskStatusList& v);
Ordered ToJson(const NextFiringEntry& v);
Ordered ToJson(const NextFirings& v);
Ordered ToJson(const Delivery& v);
Ordered ToJson(const DeliveryList& v);
Ordered ToJson(const DeliveryResults& v);
Ordered ToJson(const ExtraPush& v);
Ordered ToJson(const PushOptions& v);
Ordered ToJson(const RunOptions& v);
Ordered ToJson(const CustomRules& v);
Ordered ToJson(const RunStatus& v);
Ordered ToJson(const StopAnswer& v);
Ordered ToJson(const DeviceReport& v);
Ordered ToJson(const CookieHelpList& v);
Ordered ToJson(const CookieStatusList& v);
Ordered ToJson(const CookieCheck& v);
// A list as a JSON array; with NullWhenEmpty an empty list is null.
enum class EmptyList { kArray, kNull };
template <typename T>
Ordered ToJson(const std::vector<T>& list, EmptyList empty = EmptyList::kArray) {
  if (list.empty() && empty == EmptyList::kNull) return nullptr;
  Ordered out = Ordered::array();
  for (const T& item : list) out.push_back(ToJson(item));
  return out;
}
template <typename T>
Ordered ToJson(const std::optional<std::vector<T>>& list) {
  if (!list) return nullptr;
  return ToJson(*list);
}

void Decode(Reader& r, ApiUserTemplate& v);
void Decode(Reader& r, Header& v);
void Decode(Reader& r, ApiUserCustom& v);
void Decode(Reader& r, ApiUserCrons& v);
void Decode(Reader& r, Push& v);
void Decode(Reader& r, RepoValue& v);
void Decode(Reader& r, Repo& v);
void Decode(Reader& r, RepoRequest& v);
void Decode(Reader& r, RequestLogin& v);
void Decode(Reader& r, RequestRun& v);
void Decode(Reader& r, PushContent& v);
void Decode(Reader& r, FileRequest& v);
void Decode(Reader& r, TaskResult& v);
void Decode(Reader& r, Delivery& v);
void Decode(Reader& r, ExtraPush& v);
void Decode(Reader& r, PushTest& v);
void Decode(Reader& r, PushOptions& v);
void Decode(Reader& r, RunOptions& v);
void Decode(Reader& r, CustomRules& v);
void Decode(Reader& r, RepoPathRequest& v);

// What decoding a model may build in memory: no model nests deeper than a
// few levels, and a real text takes a few times its size; anything beyond
// is refused before it costs the service its memory.
inline base::json::ParseLimits ModelLimits(std::string_view text) {
  return {config::kMaxJsonDepth, (1u << 20) + 4 * text.size()};
}

// Decodes a JSON text into a model; the parser's or the first type error.
template <typename T>
base::Status FromText(std::string_view text, T& out, const char* type_name = "model") {
  return base::json::DecodeText<T>(text, out, type_name, [](Reader& r, T& v) { Decode(r, v); }, ModelLimits(text));
}

// Decodes a JSON text holding an array of models. `null` gives an empty list
// with *present false.
template <typename T>
base::Status ListFromText(std::string_view text, std::vector<T>& out, bool* present = nullptr) {
  auto parsed = base::json::Parse(text, ModelLimits(text));
  if (!parsed) return parsed.error();
  if (present) *present = false;
  auto& value = parsed.value();
  if (value.is_null()) return {};
  if (!value.is_array()) {
    return base::Error{"json: cannot unmarshal " + base::json::KindName(value) + " into value of type []model"};
  }
  if (present) *present = true;
  base::json::Json wrapper = base::json::Json::object();
  wrapper["list"] = std::move(value);
  Reader reader(wrapper, "list");
  reader.List<T>("list", out, [](Reader& r, T& v) { Decode(r, v); });
  return reader.status();
}

}  // namespace models
