/*
 * Keeps a user's push settings as JSON text under the "push" meta key and delivers messages to
 * push channels. PushMessage and PushLog build a Message and call PUSH, which needs the user's row
 * and the stored settings before it hands over to push::SendAll. The single-channel methods fill a
 * fresh Settings instead and go through SendOne, so what the user has stored plays no part there.
 */
#include <openssl/evp.h>

#include "base/hmac.h"
#include "base/text.h"
#include "controller/push/push.h"
#include "controller/push/push_channels.h"
#include "controller/user.h"
#include "store/store.h"

namespace controller {
namespace {

constexpr const char* kPushTitle = "签到日志";

}  // namespace

std::string ComputeHmacSha256ToBase64(const std::string& message, const std::string& secret) {
  return base::Base64Encode(base::Hmac(EVP_sha256(), secret, message).value_or(""));
}

// Errors come only from the user lookup and from reading the settings. SendAll's result is
// dropped, so success does not tell that a channel took the message.
base::Status Message::PUSH() {
  auto row = store::First<store::User>({store::Eq(&store::User::id, userid_)});
  if (!row) return row.error();
  auto settings = push::StoredSettings(userid_);
  if (!settings) return settings.error();
  (void)push::SendAll(userid_, settings.value(), title_, content_, purpose_);
  return {};
}

// The channel must be one FindChannel knows, as its result is dereferenced at once. A delivery
// status of 0 becomes an error with the delivery's message.
base::Status Message::SendOne(const char* channel, const push::Settings& s) {
  models::Delivery d = push::Send(userid_, *push::FindChannel(channel), s, title_, content_, purpose_);
  if (d.status == 0) return base::Error{d.message};
  return {};
}

base::Status Message::ftqq(const std::string& key) {
  push::Settings s;
  s.push.ftqq = {true, key};
  return SendOne("serverchan", s);
}

base::Status Message::dingTalk(const std::string& access_token, const std::string& secret) {
  push::Settings s;
  s.push.dingtalk = {true, access_token, secret};
  return SendOne("dingtalk", s);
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

base::Status User::PushMessage(const std::string& content) {
  return Message(userid_, kPushTitle, content, {push::Kind::kTest, 0}).PUSH();
}

base::Status User::PushLog() { return PushLog(0); }

base::Status User::PushLog(int64_t run_id) {
  auto text = LogContext();
  if (!text) return text.error();
  return Message(userid_, kPushTitle, text.value(), {push::Kind::kLog, run_id}).PUSH();
}

}  // namespace controller
