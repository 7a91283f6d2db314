#include "models/models.h"

namespace models {

Ordered ToJson(const ApiUser& v) {
  Ordered o = Ordered::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["levle"] = v.level;
  return o;
}

Ordered ToJson(const ApiUserTemplate& v) {
  Ordered o = Ordered::object();
  o["id"] = v.id;
  o["type"] = v.type;
  o["useName"] = v.use_name;
  o["useValue"] = v.use_value;
  return o;
}

Ordered ToJson(const Header& v) {
  Ordered o = Ordered::object();
  o["key"] = v.key;
  o["value"] = v.value;
  return o;
}

Ordered ToJson(const ApiUserCustom& v) {
  Ordered o = Ordered::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["url"] = v.url;
  o["method"] = v.method;
  o["header"] = ToJson(v.header);
  o["body"] = v.body;
  return o;
}

Ordered ToJson(const ApiUserCrons& v) {
  Ordered o = Ordered::object();
  o["hours"] = v.hours;
  o["minute"] = v.minute;
  o["type"] = v.type;
  return o;
}

Ordered ToJson(const Push& v) {
  Ordered o = Ordered::object();
  Ordered w = Ordered::object();
  w["status"] = v.work_wechat.status;
  w["accessToken"] = v.work_wechat.access_token;
  w["chatId"] = v.work_wechat.chat_id;
  o["workWechat"] = w;
  Ordered d = Ordered::object();
  d["status"] = v.dingtalk.status;
  d["accessToken"] = v.dingtalk.access_token;
  d["secret"] = v.dingtalk.secret;
  o["dingtalk"] = d;
  Ordered t = Ordered::object();
  t["status"] = v.telegram.status;
  t["chatId"] = v.telegram.chat_id;
  t["token"] = v.telegram.token;
  o["telegram"] = t;
  Ordered f = Ordered::object();
  f["status"] = v.ftqq.status;
  f["key"] = v.ftqq.key;
  o["ftqq"] = f;
  return o;
}

Ordered ToJson(const RepoValue& v) {
  Ordered o = Ordered::object();
  if (!v.name.empty()) o["name"] = v.name;
  if (!v.value.empty()) o["value"] = v.value;
  return o;
}

Ordered ToJson(const Repo& v) {
  Ordered o = Ordered::object();
  o["id"] = v.id;
  o["action"] = v.action;
  o["name"] = v.name;
  o["path"] = v.path;
  o["value"] = ToJson(v.value);
  return o;
}

Ordered ToJson(const File& v) {
  Ordered o = Ordered::object();
  o["name"] = v.name;
  o["path"] = v.path;
  if (!v.type.empty()) o["type"] = v.type;
  o["isDir"] = v.is_dir;
  return o;
}

Ordered ToJson(const UserRepo& v) {
  Ordered o = Ordered::object();
  o["repoInfo"] = ToJson(v.repo_info);
  o["files"] = ToJson(v.files, EmptyList::kNull);
  return o;
}

Ordered ToJson(const ApiLogin& v) {
  Ordered o = Ordered::object();
  o["token"] = v.token;
  o["user"] = ToJson(v.user);
  return o;
}

Ordered ToJson(const SystemInfo& v) {
  Ordered o = Ordered::object();
  o["systemTime"] = v.system_time;
  o["version"] = v.version;
  o["userCount"] = v.user_count;
  o["lastDate"] = v.last_date;
  o["cronCount"] = v.cron_count;
  return o;
}

Ordered ToJson(const ApiAvailableTemplate& v) {
  Ordered o = Ordered::object();
  o["name"] = v.name;
  o["msg"] = v.msg;
  o["url"] = v.url;
  return o;
}

void Decode(Reader& r, ApiUserTemplate& v) {
  r.Field("id", v.id);
  r.Field("type", v.type);
  r.Field("useName", v.use_name);
  r.Field("useValue", v.use_value);
}

void Decode(Reader& r, Header& v) {
  r.Field("key", v.key);
  r.Field("value", v.value);
}

void Decode(Reader& r, ApiUserCustom& v) {
  r.Field("id", v.id);
  r.Field("name", v.name);
  r.Field("url", v.url);
  r.Field("method", v.method);
  std::vector<Header> headers;
  bool present = false;
  r.List<Header>("header", headers, [](Reader& s, Header& h) { Decode(s, h); }, &present);
  if (present) v.header = std::move(headers);
  r.Field("body", v.body);
}

void Decode(Reader& r, ApiUserCrons& v) {
  r.Field("hours", v.hours);
  r.Field("minute", v.minute);
  r.Field("type", v.type);
}

void Decode(Reader& r, Push& v) {
  r.Object<Push::WorkWechat>("workWechat", v.work_wechat, [](Reader& s, Push::WorkWechat& g) {
    s.Field("status", g.status);
    s.Field("accessToken", g.access_token);
    s.Field("chatId", g.chat_id);
  });
  r.Object<Push::Dingtalk>("dingtalk", v.dingtalk, [](Reader& s, Push::Dingtalk& g) {
    s.Field("status", g.status);
    s.Field("accessToken", g.access_token);
    s.Field("secret", g.secret);
  });
  r.Object<Push::Telegram>("telegram", v.telegram, [](Reader& s, Push::Telegram& g) {
    s.Field("status", g.status);
    s.Field("chatId", g.chat_id);
    s.Field("token", g.token);
  });
  r.Object<Push::Ftqq>("ftqq", v.ftqq, [](Reader& s, Push::Ftqq& g) {
    s.Field("status", g.status);
    s.Field("key", g.key);
  });
}

void Decode(Reader& r, RepoValue& v) {
  r.Field("name", v.name);
  r.Field("value", v.value);
}

void Decode(Reader& r, Repo& v) {
  r.Field("id", v.id);
  r.Field("action", v.action);
  r.Field("name", v.name);
  r.Field("path", v.path);
  std::vector<RepoValue> values;
  bool present = false;
  r.List<RepoValue>("value", values, [](Reader& s, RepoValue& x) { Decode(s, x); }, &present);
  if (present) v.value = std::move(values);
}

void Decode(Reader& r, RepoRequest& v) {
  r.Field("id", v.id);
  r.Field("action", v.action);
}

void Decode(Reader& r, RequestLogin& v) {
  r.Field("login", v.login);
  r.Field("password", v.password);
}

void Decode(Reader& r, RequestRun& v) {
  r.Field("action", v.action);
  r.Field("filename", v.filename);
  r.Field("id", v.id);
}

void Decode(Reader& r, PushContent& v) { r.Field("content", v.content); }

void Decode(Reader& r, FileRequest& v) { r.Field("path", v.path); }

}  // namespace models
