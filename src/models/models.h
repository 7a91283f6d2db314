#pragma once
// Wire models of the JSON API and of the JSON texts stored in the database.
// ToJson writes the keys in the documented order; Decode follows the
// reading rules of base::json (case-insensitive keys, unknown keys ignored,
// missing keys leave zero values, a wrong type is an error).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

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

// What decoding a model may build in memory: no model nests deeper than a
// few levels, and a real text takes a few times its size; anything beyond
// is refused before it costs the service its memory.
inline base::json::ParseLimits ModelLimits(std::string_view text) {
  return {64, (1u << 20) + 4 * text.size()};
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
