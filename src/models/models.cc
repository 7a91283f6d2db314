#include "models/models.h"

#include <concepts>
#include <type_traits>

namespace models {
namespace {

// Each model's keys are listed once, in a Fields function: ToJson walks the
// list with a Writer, Decode with a Reader, so the key written and the key
// read can never differ. The list's order is the order keys are written in
// (and the order fields are read in, which decides the first type error).

// How a field is written when it holds nothing; reading ignores it.
enum class Empty { kWrite, kOmit, kNull };

// M is the model T, const (writing) or not (reading).
template <typename M, typename T>
concept Is = std::same_as<std::remove_const_t<M>, T>;

template <typename F, Is<ApiUser> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("name", v.name);
  f("levle", v.level);
}

template <typename F, Is<ApiUserTemplate> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("type", v.type);
  f("useName", v.use_name);
  f("useValue", v.use_value);
}

template <typename F, Is<Header> M>
void Fields(F& f, M& v) {
  f("key", v.key);
  f("value", v.value);
}

template <typename F, Is<ApiUserCustom> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("name", v.name);
  f("url", v.url);
  f("method", v.method);
  f("header", v.header);
  f("body", v.body);
}

template <typename F, Is<ApiUserCrons> M>
void Fields(F& f, M& v) {
  f("hours", v.hours);
  f("minute", v.minute);
  f("type", v.type);
}

template <typename F, Is<Push::WorkWechat> M>
void Fields(F& f, M& v) {
  f("status", v.status);
  f("accessToken", v.access_token);
  f("chatId", v.chat_id);
}

template <typename F, Is<Push::Dingtalk> M>
void Fields(F& f, M& v) {
  f("status", v.status);
  f("accessToken", v.access_token);
  f("secret", v.secret);
}

template <typename F, Is<Push::Telegram> M>
void Fields(F& f, M& v) {
  f("status", v.status);
  f("chatId", v.chat_id);
  f("token", v.token);
}

template <typename F, Is<Push::Ftqq> M>
void Fields(F& f, M& v) {
  f("status", v.status);
  f("key", v.key);
}

template <typename F, Is<Push> M>
void Fields(F& f, M& v) {
  f("workWechat", v.work_wechat);
  f("dingtalk", v.dingtalk);
  f("telegram", v.telegram);
  f("ftqq", v.ftqq);
}

template <typename F, Is<RepoValue> M>
void Fields(F& f, M& v) {
  f("name", v.name, Empty::kOmit);
  f("value", v.value, Empty::kOmit);
}

template <typename F, Is<Repo> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("action", v.action);
  f("name", v.name);
  f("path", v.path);
  f("value", v.value);
}

template <typename F, Is<RepoRequest> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("action", v.action);
}

template <typename F, Is<File> M>
void Fields(F& f, M& v) {
  f("name", v.name);
  f("path", v.path);
  f("type", v.type, Empty::kOmit);
  f("isDir", v.is_dir);
}

template <typename F, Is<UserRepo> M>
void Fields(F& f, M& v) {
  f("repoInfo", v.repo_info);
  f("files", v.files, Empty::kNull);
}

template <typename F, Is<RequestLogin> M>
void Fields(F& f, M& v) {
  f("login", v.login);
  f("password", v.password);
}

template <typename F, Is<ApiLogin> M>
void Fields(F& f, M& v) {
  f("token", v.token);
  f("user", v.user);
}

template <typename F, Is<RequestRun> M>
void Fields(F& f, M& v) {
  f("action", v.action);
  f("filename", v.filename);
  f("id", v.id);
}

template <typename F, Is<PushContent> M>
void Fields(F& f, M& v) {
  f("content", v.content);
}

template <typename F, Is<FileRequest> M>
void Fields(F& f, M& v) {
  f("path", v.path);
}

template <typename F, Is<SystemInfo> M>
void Fields(F& f, M& v) {
  f("systemTime", v.system_time);
  f("version", v.version);
  f("userCount", v.user_count);
  f("lastDate", v.last_date);
  f("cronCount", v.cron_count);
}

template <typename F, Is<ApiAvailableTemplate> M>
void Fields(F& f, M& v) {
  f("name", v.name);
  f("msg", v.msg);
  f("url", v.url);
}

template <typename F, Is<TaskResult> M>
void Fields(F& f, M& v) {
  f("kind", v.kind);
  f("id", v.id);
  f("name", v.name);
  f("outcome", v.outcome);
  f("line", v.line);
  f("attempts", v.attempts, Empty::kOmit);
}

template <typename F, Is<Run> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("trigger", v.trigger);
  f("kind", v.kind);
  f("startTime", v.start_time);
  f("startUnix", v.start_unix);
  f("endTime", v.end_time);
  f("endUnix", v.end_unix);
  f("seconds", v.seconds);
  f("counts", v.counts);
  f("tasks", v.tasks);
  f("log", v.log, Empty::kOmit);
}

template <typename F, Is<RunList> M>
void Fields(F& f, M& v) {
  f("runs", v.runs);
}

template <typename F, Is<TaskStatus> M>
void Fields(F& f, M& v) {
  f("kind", v.kind);
  f("id", v.id);
  f("name", v.name);
  f("outcome", v.outcome);
  f("line", v.line);
  f("time", v.time);
  f("unix", v.unix);
  f("runId", v.run_id);
}

template <typename F, Is<TaskStatusList> M>
void Fields(F& f, M& v) {
  f("tasks", v.tasks);
}

template <typename F, Is<NextFiringEntry> M>
void Fields(F& f, M& v) {
  f("hours", v.hours);
  f("minute", v.minute);
  f("type", v.type);
  f("next", v.next);
  f("nextUnix", v.next_unix);
}

template <typename F, Is<NextFirings> M>
void Fields(F& f, M& v) {
  f("entries", v.entries);
  f("next", v.next);
  f("clockWarning", v.clock_warning);
}

template <typename F, Is<Delivery> M>
void Fields(F& f, M& v) {
  f("channel", v.channel);
  f("time", v.time);
  f("unix", v.unix);
  f("ok", v.ok);
  f("status", v.status);
  f("code", v.code);
  f("message", v.message);
  f("kind", v.kind);
  f("runId", v.run_id);
}

template <typename F, Is<DeliveryList> M>
void Fields(F& f, M& v) {
  f("deliveries", v.deliveries);
}

template <typename F, Is<DeliveryResults> M>
void Fields(F& f, M& v) {
  f("results", v.results);
}

template <typename F, Is<ExtraPush::Ntfy> M>
void Fields(F& f, M& v) {
  f("status", v.status);
  f("topic", v.topic);
  f("server", v.server);
  f("token", v.token);
}

template <typename F, Is<ExtraPush::Bark> M>
void Fields(F& f, M& v) {
  f("status", v.status);
  f("key", v.key);
  f("server", v.server);
}

template <typename F, Is<ExtraPush::Webhook> M>
void Fields(F& f, M& v) {
  f("status", v.status);
  f("url", v.url);
  f("body", v.body);
}

template <typename F, Is<ExtraPush> M>
void Fields(F& f, M& v) {
  f("wecom", v.wecom);
  f("telegram", v.telegram);
  f("ntfy", v.ntfy);
  f("bark", v.bark);
  f("webhook", v.webhook);
}

template <typename F, Is<PushTest> M>
void Fields(F& f, M& v) {
  f("content", v.content);
  f("push", v.push);
  f("channels", v.channels);
}

template <typename F, Is<PushOptions> M>
void Fields(F& f, M& v) {
  f("alertLoggedOut", v.alert_logged_out);
  f("summaryOnly", v.summary_only);
}

template <typename F, Is<RunOptions> M>
void Fields(F& f, M& v) {
  f("retryTimes", v.retry_times);
  f("retryMinutes", v.retry_minutes);
  f("heartbeatSuccess", v.heartbeat_success);
  f("heartbeatFailure", v.heartbeat_failure);
}

template <typename F, Is<CustomRules> M>
void Fields(F& f, M& v) {
  f("statusMin", v.status_min);
  f("statusMax", v.status_max);
  f("contains", v.contains);
  f("notContains", v.not_contains);
  f("jsonPath", v.json_path);
  f("jsonEquals", v.json_equals);
}

template <typename F, Is<RunStatus> M>
void Fields(F& f, M& v) {
  f("running", v.running);
  f("task", v.task);
  f("step", v.step);
  f("seconds", v.seconds);
}

template <typename F, Is<StopAnswer> M>
void Fields(F& f, M& v) {
  f("stopped", v.stopped);
}

template <typename F, Is<DeviceCheck> M>
void Fields(F& f, M& v) {
  f("key", v.key);
  f("name", v.name);
  f("level", v.level);
  f("detail", v.detail);
  f("fix", v.fix);
  f("fixText", v.fix_text);
}

template <typename F, Is<MissingRepo> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("name", v.name);
  f("path", v.path);
}

template <typename F, Is<DeviceReport> M>
void Fields(F& f, M& v) {
  f("checks", v.checks);
  f("missingRepos", v.missing_repos);
  f("installation", v.installation);
  f("resetCommands", v.reset_commands);
}

template <typename F, Is<RepoPathRequest> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("path", v.path);
}

template <typename F, Is<CookieHelp> M>
void Fields(F& f, M& v) {
  f("type", v.type);
  f("name", v.name);
  f("cookies", v.cookies);
  f("url", v.url);
  f("note", v.note);
}

template <typename F, Is<CookieHelpList> M>
void Fields(F& f, M& v) {
  f("steps", v.steps);
  f("sites", v.sites);
}

template <typename F, Is<CookieStatus> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("type", v.type);
  f("name", v.name);
  f("cookie", v.cookie);
  f("expires", v.expires);
  f("expiresUnix", v.expires_unix);
  f("state", v.state);
  f("text", v.text);
}

template <typename F, Is<CookieStatusList> M>
void Fields(F& f, M& v) {
  f("templates", v.templates);
}

template <typename F, Is<CookieCheck> M>
void Fields(F& f, M& v) {
  f("id", v.id);
  f("running", v.running);
  f("type", v.type);
  f("outcome", v.outcome);
  f("line", v.line);
  f("log", v.log);
  f("seconds", v.seconds);
}

template <typename T>
constexpr bool kScalar = std::is_same_v<T, std::string> || std::is_arithmetic_v<T>;

template <typename T>
Ordered Write(const T& model);

// Writes each listed field as a key of one JSON object.
struct Writer {
  Ordered out = Ordered::object();

  template <typename T>
  void operator()(const char* key, const T& value, Empty empty = Empty::kWrite) {
    if constexpr (kScalar<T>) {
      if (empty == Empty::kOmit && value == T{}) return;
      out[key] = value;
    } else {
      out[key] = Item(value, empty);
    }
  }

  template <typename T>
  static Ordered Item(const T& value, Empty) {
    return Write(value);
  }
  template <typename T>
  static Ordered Item(const std::vector<T>& list, Empty empty) {
    if (list.empty() && empty == Empty::kNull) return nullptr;
    Ordered array = Ordered::array();
    for (const T& item : list) array.push_back(Write(item));
    return array;
  }
  template <typename T>
  static Ordered Item(const std::optional<std::vector<T>>& list, Empty empty) {
    if (!list) return nullptr;
    return Item(*list, empty);
  }
  static Ordered Item(const std::vector<std::string>& list, Empty) { return list; }
  // Named counts, written as one object in their order.
  static Ordered Item(const std::vector<std::pair<std::string, int64_t>>& counts, Empty) {
    Ordered object = Ordered::object();
    for (const auto& [name, n] : counts) object[name] = n;
    return object;
  }

  // An optional value: null when absent, or left out with Empty::kOmit.
  template <typename T>
  void operator()(const char* key, const std::optional<T>& value, Empty empty = Empty::kWrite) {
    if (!value) {
      if (empty != Empty::kOmit) out[key] = nullptr;
      return;
    }
    if constexpr (kScalar<T>) {
      out[key] = *value;
    } else {
      out[key] = Item(*value, empty);
    }
  }
};

template <typename T>
Ordered Write(const T& model) {
  Writer w;
  Fields(w, model);
  return std::move(w.out);
}

template <typename T>
void Read(Reader& r, T& model);

// Reads each listed field from a JSON object (base::json's rules).
struct FieldReader {
  Reader& r;

  template <typename T>
  void operator()(const char* key, T& value, Empty = Empty::kWrite) {
    if constexpr (kScalar<T>) {
      r.Field(key, value);
    } else {
      r.Object<T>(key, value, [](Reader& s, T& sub) { Read(s, sub); });
    }
  }
  // A record that is absent or null leaves the field empty.
  template <typename T>
    requires(!kScalar<T>)
  void operator()(const char* key, std::optional<T>& value, Empty = Empty::kWrite) {
    const base::json::Json* found = r.Find(key);
    if (!found || found->is_null()) return;
    T item{};
    r.Object<T>(key, item, [](Reader& s, T& sub) { Read(s, sub); });
    value = std::move(item);
  }
  // A list that is absent or null leaves the field as it was.
  template <typename T>
  void operator()(const char* key, std::optional<std::vector<T>>& value, Empty = Empty::kWrite) {
    std::vector<T> list;
    bool present = false;
    r.List<T>(key, list, [](Reader& s, T& item) { Read(s, item); }, &present);
    if (present) value = std::move(list);
  }
};

template <typename T>
void Read(Reader& r, T& model) {
  FieldReader f{r};
  Fields(f, model);
}

}  // namespace

Ordered ToJson(const ApiUser& v) { return Write(v); }
Ordered ToJson(const ApiUserTemplate& v) { return Write(v); }
Ordered ToJson(const Header& v) { return Write(v); }
Ordered ToJson(const ApiUserCustom& v) { return Write(v); }
Ordered ToJson(const ApiUserCrons& v) { return Write(v); }
Ordered ToJson(const Push& v) { return Write(v); }
Ordered ToJson(const RepoValue& v) { return Write(v); }
Ordered ToJson(const Repo& v) { return Write(v); }
Ordered ToJson(const File& v) { return Write(v); }
Ordered ToJson(const UserRepo& v) { return Write(v); }
Ordered ToJson(const ApiLogin& v) { return Write(v); }
Ordered ToJson(const SystemInfo& v) { return Write(v); }
Ordered ToJson(const ApiAvailableTemplate& v) { return Write(v); }
Ordered ToJson(const TaskResult& v) { return Write(v); }
Ordered ToJson(const Run& v) { return Write(v); }
Ordered ToJson(const RunList& v) { return Write(v); }
Ordered ToJson(const TaskStatus& v) { return Write(v); }
Ordered ToJson(const TaskStatusList& v) { return Write(v); }
Ordered ToJson(const NextFiringEntry& v) { return Write(v); }
Ordered ToJson(const NextFirings& v) { return Write(v); }
Ordered ToJson(const Delivery& v) { return Write(v); }
Ordered ToJson(const DeliveryList& v) { return Write(v); }
Ordered ToJson(const DeliveryResults& v) { return Write(v); }
Ordered ToJson(const ExtraPush& v) { return Write(v); }
Ordered ToJson(const PushOptions& v) { return Write(v); }
Ordered ToJson(const RunOptions& v) { return Write(v); }
Ordered ToJson(const CustomRules& v) { return Write(v); }
Ordered ToJson(const RunStatus& v) { return Write(v); }
Ordered ToJson(const StopAnswer& v) { return Write(v); }
Ordered ToJson(const DeviceReport& v) { return Write(v); }
Ordered ToJson(const CookieHelpList& v) { return Write(v); }
Ordered ToJson(const CookieStatusList& v) { return Write(v); }
Ordered ToJson(const CookieCheck& v) { return Write(v); }

void Decode(Reader& r, ApiUserTemplate& v) { Read(r, v); }
void Decode(Reader& r, Header& v) { Read(r, v); }
void Decode(Reader& r, ApiUserCustom& v) { Read(r, v); }
void Decode(Reader& r, ApiUserCrons& v) { Read(r, v); }
void Decode(Reader& r, Push& v) { Read(r, v); }
void Decode(Reader& r, RepoValue& v) { Read(r, v); }
void Decode(Reader& r, Repo& v) { Read(r, v); }
void Decode(Reader& r, RepoRequest& v) { Read(r, v); }
void Decode(Reader& r, RequestLogin& v) { Read(r, v); }
void Decode(Reader& r, RequestRun& v) { Read(r, v); }
void Decode(Reader& r, PushContent& v) { Read(r, v); }
void Decode(Reader& r, FileRequest& v) { Read(r, v); }
void Decode(Reader& r, TaskResult& v) { Read(r, v); }
void Decode(Reader& r, Delivery& v) { Read(r, v); }
void Decode(Reader& r, ExtraPush& v) { Read(r, v); }
void Decode(Reader& r, PushTest& v) { Read(r, v); }
void Decode(Reader& r, PushOptions& v) { Read(r, v); }
void Decode(Reader& r, RunOptions& v) { Read(r, v); }
void Decode(Reader& r, CustomRules& v) { Read(r, v); }
void Decode(Reader& r, RepoPathRequest& v) { Read(r, v); }

}  // namespace models
