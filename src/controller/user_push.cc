#include <openssl/evp.h>

#include "base/clock.h"
#include "base/hmac.h"
#include "base/text.h"
#include "config/settings.h"
#include "controller/deliveries.h"
#include "controller/push.h"
#include "controller/push_extra.h"
#include "controller/user.h"
#include "reqkit/reqkit.h"
#include "store/store.h"

namespace controller {
namespace {

constexpr const char* kPushTitle = "签到日志";

}  // namespace

base::Result<int> SendRecorded(int64_t user, const char* channel, const std::string& url,
                               const std::string& content_type, std::string body, reqkit::Header extra) {
  reqkit::ReqkitConfig config;
  config.timeout_ms = kPushTimeoutMs;
  reqkit::Reqkit client(std::move(config));
  reqkit::RequestConfig request;
  request.header = std::move(extra);
  request.header["Content-Type"] = {content_type};
  request.body = std::move(body);
  auto res = client.POST(url, &request);
  if (!res) {
    deliveries::Record(user, deliveries::FromError(channel, res.error().message));
    return res.error();
  }
  deliveries::Record(user, deliveries::FromAnswer(channel, res->StatusCode(), res->Body()));
  return res->StatusCode();
}

std::string ComputeHmacSha256ToBase64(const std::string& message, const std::string& secret) {
  return base::Base64Encode(base::Hmac(EVP_sha256(), secret, message).value_or(""));
}

base::Status Message::PUSH() {
  auto row = store::First<store::User>({store::Eq(&store::User::id, userid_)});
  if (!row) return row.error();
  auto push = User(userid_).PushQuery();
  if (!push) return push.error();
  const models::Push& p = push.value();
  if (p.ftqq.status && !p.ftqq.key.empty()) (void)ftqq(p.ftqq.key);
  if (p.dingtalk.status && !p.dingtalk.access_token.empty() && !p.dingtalk.secret.empty()) {
    (void)dingTalk(p.dingtalk.access_token, p.dingtalk.secret);
  }
  (void)PushExtra(userid_, title_, content_);  // the opt-in channels, after these two
  return {};
}

base::Status Message::ftqq(const std::string& key) {
  std::string url = config::BaseUrl(config::Site::kServerChan) + "/" + key + ".send";
  std::string body = reqkit::EncodeForm({{"text", {title_}}, {"desp", {content_}}});
  auto sent = SendRecorded(userid_, "serverchan", url, "application/x-www-form-urlencoded", std::move(body));
  if (!sent) return sent.error();
  return {};
}

base::Status Message::dingTalk(const std::string& access_token, const std::string& secret) {
  base::json::Ordered text = base::json::Ordered::object();
  text["content"] = TailForChannel(content_, kDingTalkMaxBytes);
  text["title"] = title_;
  base::json::Ordered body = base::json::Ordered::object();
  body["msgtype"] = "text";
  body["text"] = text;
  std::string timestamp = std::to_string(base::NowMillis());
  std::string sign = ComputeHmacSha256ToBase64(timestamp + "\n" + secret, secret);
  std::string url = config::BaseUrl(config::Site::kDingTalk) + "/robot/send?" +
                    reqkit::EncodeForm({{"access_token", {access_token}}, {"sign", {sign}}, {"timestamp", {timestamp}}});
  auto sent = SendRecorded(userid_, "dingtalk", url, "application/json;charset=utf-8", base::json::Dump(body));
  if (!sent) return sent.error();
  return {};
}

base::Result<models::Push> User::PushQuery() {
  models::Push push;
  std::string text = QueryMeta("push");
  if (text.empty()) return push;
  if (auto s = models::FromText(text, push, "Push"); !s) return s.error();
  return push;
}

base::Status User::PushUpdate(const models::Push& push) {
  return UpdateMeta("push", base::json::Dump(models::ToJson(push)));
}

base::Status User::PushMessage(const std::string& content) { return Message(userid_, kPushTitle, content).PUSH(); }

base::Status User::PushLog() {
  auto text = LogContext();
  if (!text) return text.error();
  return PushMessage(text.value());
}

}  // namespace controller
