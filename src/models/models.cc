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

}  // namespace models
