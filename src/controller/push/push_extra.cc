/*
 * Loads, checks and saves the opt-in push settings as one JSON text in the user's meta data;
 * addresses are checked before a save, not on a read.
 */
#include "controller/push/push_extra.h"

#include "base/json.h"
#include "controller/user.h"

namespace controller {
namespace {

constexpr const char* kMetaKey = "x_push";

}  // namespace

base::Result<ExtraPush> QueryExtraPush(int64_t user_id) {
  std::string text = User(user_id).QueryMeta(kMetaKey);
  ExtraPush p;
  if (text.empty()) return p;
  if (!models::FromText(text, p, "ExtraPush")) return base::Error{"推送设置格式错误"};
  return p;
}

base::Status UpdateExtraPush(int64_t user_id, const ExtraPush& p) {
  if (auto s = CheckExtraPush(p); !s) return s;
  return User(user_id).UpdateMeta(kMetaKey, base::json::Dump(models::ToJson(p)));
}

base::Status CheckServerAddress(const std::string& url) {
  if (url.empty()) return {};
  size_t host = url.rfind("https://", 0) == 0 ? 8 : url.rfind("http://", 0) == 0 ? 7 : 0;
  if (host == 0) return base::Error{"推送地址须以 http:// 或 https:// 开头: " + url};
  if (host == url.size() || url[host] == '/') return base::Error{"推送地址缺少主机名: " + url};
  for (unsigned char c : url) {
    if (c <= ' ' || c == 0x7f) return base::Error{"推送地址不能含空白或控制字符"};
  }
  return {};
}

base::Status CheckExtraPush(const ExtraPush& p) {
  for (const std::string* url : {&p.ntfy.server, &p.bark.server, &p.webhook.url}) {
    if (auto s = CheckServerAddress(*url); !s) return s;
  }
  return {};
}

}  // namespace controller
