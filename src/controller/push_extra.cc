/*
 * Stores a user's opt-in push switches as JSON in the user's meta data and sends a message through
 * the channels they turn on. Settings pass between text and struct through the two JSON
 * converters, so a new field has to be added to both. Sending reads the opt-in settings first and
 * then the push record, which holds the WeCom and Telegram credentials. Each request goes out
 * through one shared helper that keeps the delivery, and a channel that fails leaves an error in
 * the result list without stopping the next.
 */
#include "controller/push_extra.h"

#include "config/settings.h"
#include "controller/push.h"
#include "controller/user.h"
#include "reqkit/reqkit.h"

namespace controller {
namespace {

constexpr const char* kMetaKey = "x_push";

// Sends through SendRecorded (so the delivery is kept); an HTTP error
// status fails too.
base::Status Post(int64_t user, const char* channel, const std::string& url, const std::string& content_type,
                  std::string body, reqkit::Header extra = {}) {
  // An error here means the send gave no HTTP status at all. Once there is one, anything below 400
  // counts as success, 3xx included.
  auto status = SendRecorded(user, channel, url, content_type, std::move(body), std::move(extra));
  if (!status) return status.error();
  if (status.value() >= 400) return base::Error{"HTTP " + std::to_string(status.value())};
  return {};
}

// The text as the inside of a JSON string.
std::string JsonInside(const std::string& text) {
  // Dumping the text as a JSON string does the escaping, and cutting the first and last character
  // drops the quotes: say "hi" comes out as say \"hi\". The replace handler swaps invalid UTF-8
  // for a substitute character, where the default handler would throw.
  std::string quoted = base::json::Ordered(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Moving past the inserted text keeps a replacement that contains the marker from being
    // replaced again without end. The marker must not be empty, as it would match at every
    // position.
    pos += to.size();
  }
  return text;
}

}  // namespace

base::json::Ordered ExtraPushToJson(const ExtraPush& p) {
  base::json::Ordered v = base::json::Ordered::object();
  v["wecom"] = p.wecom;
  v["telegram"] = p.telegram;
  v["ntfy"] = {{"status", p.ntfy.status}, {"topic", p.ntfy.topic}};
  v["bark"] = {{"status", p.bark.status}, {"key", p.bark.key}};
  v["webhook"] = {{"status", p.webhook.status}, {"url", p.webhook.url}, {"body", p.webhook.body}};
  return v;
}

base::Result<ExtraPush> ExtraPushFromJson(const base::json::Json& v) {
  ExtraPush p;
  if (!v.is_object()) return base::Error{"推送设置格式错误"};
  // A wrong type makes get, at or value throw, for instance when "ntfy" is a string instead of an
  // object. The catch turns that into an error for the whole object, so a half-filled p is not
  // returned.
  try {
    if (v.contains("wecom")) p.wecom = v.at("wecom").get<bool>();
    if (v.contains("telegram")) p.telegram = v.at("telegram").get<bool>();
    if (v.contains("ntfy")) {
      p.ntfy.status = v.at("ntfy").value("status", false);
      p.ntfy.topic = v.at("ntfy").value("topic", "");
    }
    if (v.contains("bark")) {
      p.bark.status = v.at("bark").value("status", false);
      p.bark.key = v.at("bark").value("key", "");
    }
    if (v.contains("webhook")) {
      p.webhook.status = v.at("webhook").value("status", false);
      p.webhook.url = v.at("webhook").value("url", "");
      p.webhook.body = v.at("webhook").value("body", p.webhook.body);
    }
  } catch (const std::exception& e) {
    return base::Error{std::string("推送设置格式错误: ") + e.what()};
  }
  return p;
}

base::Result<ExtraPush> QueryExtraPush(int64_t user_id) {
  std::string text = User(user_id).QueryMeta(kMetaKey);
  // Tested before parsing, because empty text is not valid JSON and would give a format error
  // instead of the defaults with every channel off.
  if (text.empty()) return ExtraPush{};
  auto v = base::json::Parse(text);
  if (!v) return base::Error{"推送设置格式错误"};
  return ExtraPushFromJson(v.value());
}

base::Status UpdateExtraPush(int64_t user_id, const ExtraPush& p) {
  return User(user_id).UpdateMeta(kMetaKey, ExtraPushToJson(p).dump());
}

std::vector<ChannelResult> PushExtra(int64_t user_id, const std::string& title, const std::string& content) {
  std::vector<ChannelResult> out;
  auto extra = QueryExtraPush(user_id);
  // Unreadable settings give the same empty list as having no channel turned on; the caller gets
  // no error.
  if (!extra) return out;
  const ExtraPush& x = extra.value();
  // A failed read of the push record holds back just WeCom and Telegram, which test stored first;
  // the other channels take everything they need from x.
  auto stored = User(user_id).PushQuery();
  auto report = [&out](const char* channel, const base::Status& s) {
    out.push_back({channel, s ? std::string() : s.error().message});
  };
  if (x.wecom && stored && stored->work_wechat.status && !stored->work_wechat.access_token.empty() &&
      !stored->work_wechat.chat_id.empty()) {
    // Only the content is sent to this chat and to Telegram; the title is left out of both bodies.
    base::json::Ordered body = {{"chatid", stored->work_wechat.chat_id},
                                {"msgtype", "text"},
                                {"text", {{"content", TailForChannel(content, kDingTalkMaxBytes)}}}};
    std::string url = config::BaseUrl(config::Site::kWeCom) + "/cgi-bin/appchat/send?" +
                      reqkit::EncodeForm({{"access_token", {stored->work_wechat.access_token}}});
    report("wecom", Post(user_id, "wecom", url, "application/json;charset=utf-8", base::json::Dump(body)));
  }
  if (x.telegram && stored && stored->telegram.status && !stored->telegram.token.empty() &&
      stored->telegram.chat_id != 0) {
    // Telegram takes at most 4096 characters; bytes are a safe bound.
    base::json::Ordered body = {{"chat_id", stored->telegram.chat_id}, {"text", TailForChannel(content, 4000)}};
    std::string url = config::BaseUrl(config::Site::kTelegram) + "/bot" + stored->telegram.token + "/sendMessage";
    report("telegram", Post(user_id, "telegram", url, "application/json;charset=utf-8", base::json::Dump(body)));
  }
  if (x.ntfy.status && !x.ntfy.topic.empty()) {
    // The key "t" is there just to borrow the form encoder for the topic: alerts becomes
    // "t=alerts", and substr(2) drops the "t=" again.
    std::string url = config::BaseUrl(config::Site::kNtfy) + "/" + reqkit::EncodeForm({{"t", {x.ntfy.topic}}}).substr(2);
    report("ntfy", Post(user_id, "ntfy", url, "text/plain; charset=utf-8", TailForChannel(content, 4000),
                        reqkit::NewHeader({{"Title", title}})));
  }
  if (x.bark.status && !x.bark.key.empty()) {
    base::json::Ordered body = {{"device_key", x.bark.key}, {"title", title}, {"body", TailForChannel(content, 4000)}};
    report("bark", Post(user_id, "bark", config::BaseUrl(config::Site::kBark) + "/push", "application/json;charset=utf-8",
                        base::json::Dump(body)));
  }
  if (x.webhook.status && !x.webhook.url.empty()) {
    // The title goes in first, so a {{title}} inside the content stays as written. The content is
    // cut before it is escaped, so the cut cannot split an escape sequence; the escaped text may
    // therefore be longer than the limit.
    std::string body = ReplaceAll(ReplaceAll(x.webhook.body, "{{title}}", JsonInside(title)), "{{content}}",
                                  JsonInside(TailForChannel(content, kDingTalkMaxBytes)));
    report("webhook", Post(user_id, "webhook", x.webhook.url, "application/json;charset=utf-8", std::move(body)));
  }
  return out;
}

}  // namespace controller
