/*
 * Sends a message to a user's notification channels, each described by one row of kChannels: when
 * it is enabled, its byte limit, how its request is built and how its answer is judged. SendAll
 * walks the rows and hands each enabled one to Send, which shortens the text, builds and posts the
 * request, judges the answer and records a delivery. A channel that fails leaves its reason in
 * that delivery and the next one is still tried. Settings come from StoredSettings, or in a test
 * partly or wholly from the caller.
 */
#include "controller/push/push_channels.h"

#include <openssl/evp.h>

#include "base/clock.h"
#include "base/text.h"
#include "config/limits.h"
#include "controller/push/deliveries.h"
#include "controller/push/push.h"
#include "controller/push/push_extra.h"
#include "controller/user.h"
#include "store/store.h"

namespace controller::push {
namespace {

using base::json::Json;
using base::json::Ordered;

constexpr const char* kJson = "application/json;charset=utf-8";

bool Is2xx(int status) { return status >= 200 && status <= 299; }

// Whether answer[key] is the number want (or its decimal text).
bool CodeIs(const Json& answer, const char* key, int64_t want) {
  // A body that is not JSON arrives here as a null value, so it fails the code check instead of
  // throwing.
  if (!answer.is_object()) return false;
  auto it = answer.find(key);
  if (it == answer.end()) return false;
  // Only integers and their exact decimal text count: 0 and "0" match 0, while false, 0.0 and "00"
  // do not.
  if (it->is_number_integer()) return it->get<int64_t>() == want;
  return it->is_string() && it->get<std::string>() == std::to_string(want);
}

// The text as the inside of a JSON string.
std::string JsonInside(const std::string& text) {
  // The replace handler swaps invalid UTF-8 for U+FFFD. With the default handler, dump would throw
  // on a log that holds stray bytes.
  std::string quoted = Ordered(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Drops the outer quotes, since the user's template has its own around the placeholder: a"b is
  // dumped as "a\"b" and returned as a\"b.
  return quoted.substr(1, quoted.size() - 2);
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    // Continues after the inserted text, so a replacement that itself contains the placeholder
    // cannot loop forever.
    pos += to.size();
  }
  return text;
}

// The address a user gave for a channel's server, or the channel's
// setting when none was given.
base::Result<std::string> ServerOf(const std::string& given, const config::Site& site) {
  if (given.empty()) return config::BaseUrl(site);
  if (auto s = CheckServerAddress(given); !s) return s.error();
  std::string url = given;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// ServerChan: POST <address>/<key>.send, form desp=...&text=...; the key
// goes in unchanged. Took it: code (or errno) 0.
base::Result<Request> ServerChanRequest(const Settings& s, const std::string& title, const std::string& text) {
  return Request{config::BaseUrl(config::Site::kServerChan) + "/" + s.push.ftqq.key + ".send",
                 "application/x-www-form-urlencoded", reqkit::EncodeForm({{"text", {title}}, {"desp", {text}}}), {}};
}

// DingTalk robot: POST <address>/robot/send?access_token=..&sign=..&timestamp=..
// signed with the secret. Took it: errcode 0.
base::Result<Request> DingTalkRequest(const Settings& s, const std::string& title, const std::string& text) {
  Ordered inner = Ordered::object();
  inner["content"] = text;
  inner["title"] = title;
  Ordered body = Ordered::object();
  body["msgtype"] = "text";
  body["text"] = inner;
  // Taken once, because the signature and the query must carry the same milliseconds: DingTalk
  // recomputes the signature from the timestamp it receives.
  std::string timestamp = std::to_string(base::NowMillis());
  const std::string& secret = s.push.dingtalk.secret;
  std::string sign = ComputeHmacSha256ToBase64(timestamp + "\n" + secret, secret);
  // The Base64 signature can hold "+", "/" and "=", which have to be form-encoded to arrive
  // unchanged in the query.
  std::string url =
      config::BaseUrl(config::Site::kDingTalk) + "/robot/send?" +
      reqkit::EncodeForm({{"access_token", {s.push.dingtalk.access_token}}, {"sign", {sign}}, {"timestamp", {timestamp}}});
  return Request{std::move(url), kJson, base::json::Dump(body), {}};
}

// WeCom group chat: POST <address>/cgi-bin/appchat/send?access_token=..
// Took it: errcode 0.
base::Result<Request> WeComRequest(const Settings& s, const std::string&, const std::string& text) {
  // The double braces around "content" make an object. A single pair would make the JSON array
  // ["content", text]. The title is not sent on this channel.
  Ordered body = {{"chatid", s.push.work_wechat.chat_id}, {"msgtype", "text"}, {"text", {{"content", text}}}};
  return Request{config::BaseUrl(config::Site::kWeCom) + "/cgi-bin/appchat/send?" +
                     reqkit::EncodeForm({{"access_token", {s.push.work_wechat.access_token}}}),
                 kJson, base::json::Dump(body), {}};
}

// Telegram bot: POST <address>/bot<token>/sendMessage. Took it: "ok" true.
base::Result<Request> TelegramRequest(const Settings& s, const std::string&, const std::string& text) {
  Ordered body = {{"chat_id", s.push.telegram.chat_id}, {"text", text}};
  return Request{config::BaseUrl(config::Site::kTelegram) + "/bot" + s.push.telegram.token + "/sendMessage", kJson,
                 base::json::Dump(body), {}};
}

// ntfy: POST <server>/<topic>, the text as the body, the title in a header,
// the token (when given) as a bearer token. Took it: 2xx.
base::Result<Request> NtfyRequest(const Settings& s, const std::string& title, const std::string& text) {
  auto server = ServerOf(s.extra.ntfy.server, config::Site::kNtfy);
  if (!server) return server.error();
  reqkit::Header header = reqkit::NewHeader({{"Title", title}});
  // Without a token the header is left out altogether, so no empty bearer token is sent.
  if (!s.extra.ntfy.token.empty()) header["Authorization"] = {"Bearer " + s.extra.ntfy.token};
  return Request{server.value() + "/" + base::QueryEscape(s.extra.ntfy.topic), "text/plain; charset=utf-8", text,
                 std::move(header)};
}

// Bark: POST <server>/push with the device key. Took it: code 200.
base::Result<Request> BarkRequest(const Settings& s, const std::string& title, const std::string& text) {
  auto server = ServerOf(s.extra.bark.server, config::Site::kBark);
  if (!server) return server.error();
  Ordered body = {{"device_key", s.extra.bark.key}, {"title", title}, {"body", text}};
  return Request{server.value() + "/push", kJson, base::json::Dump(body), {}};
}

// A webhook: POST the user's URL with the user's JSON body, {{title}} and
// {{content}} replaced. Took it: 2xx.
base::Result<Request> WebhookRequest(const Settings& s, const std::string& title, const std::string& text) {
  if (auto ok = CheckServerAddress(s.extra.webhook.url); !ok) return ok.error();
  // Both values are escaped as JSON string content, so quotes and line breaks in a log cannot
  // break the body the user wrote.
  std::string body =
      ReplaceAll(ReplaceAll(s.extra.webhook.body, "{{title}}", JsonInside(title)), "{{content}}", JsonInside(text));
  return Request{s.extra.webhook.url, kJson, std::move(body), {}};
}

// Row order is sending order, and names must be unique because FindChannel returns the first
// match. A max_bytes of 0 sends the content whole. The enabled test also checks the fields that
// the request builder uses without checking them itself. The webhook has no site setting, as its
// address comes from the user.
const Channel kChannels[] = {
    {"serverchan", &config::Site::kServerChan, 0,
     [](const Settings& s) { return s.push.ftqq.status && !s.push.ftqq.key.empty(); }, ServerChanRequest,
     [](int status, const Json& a) {
       // errno is consulted only when "code" is absent: {"code":1,"errno":0} is a refusal.
       return Is2xx(status) && (CodeIs(a, "code", 0) || (!a.contains("code") && CodeIs(a, "errno", 0)));
     }},
    {"dingtalk", &config::Site::kDingTalk, config::kDingTalkMaxBytes,
     [](const Settings& s) {
       return s.push.dingtalk.status && !s.push.dingtalk.access_token.empty() && !s.push.dingtalk.secret.empty();
     },
     DingTalkRequest, [](int status, const Json& a) { return Is2xx(status) && CodeIs(a, "errcode", 0); }},
    // WeCom and Telegram: the push record's groups send only once the
    // opt-in switch is on too.
    {"wecom", &config::Site::kWeCom, config::kWeComMaxBytes,
     [](const Settings& s) {
       const auto& w = s.push.work_wechat;
       return s.extra.wecom && w.status && !w.access_token.empty() && !w.chat_id.empty();
     },
     WeComRequest, [](int status, const Json& a) { return Is2xx(status) && CodeIs(a, "errcode", 0); }},
    {"telegram", &config::Site::kTelegram, config::kTelegramMaxBytes,
     [](const Settings& s) {
       const auto& t = s.push.telegram;
       return s.extra.telegram && t.status && !t.token.empty() && t.chat_id != 0;
     },
     TelegramRequest,
     [](int status, const Json& a) {
       // The order of the tests matters: reading a missing key from a const Json is undefined, and
       // get<bool> throws on another type.
       return Is2xx(status) && a.is_object() && a.contains("ok") && a["ok"].is_boolean() && a["ok"].get<bool>();
     }},
    {"ntfy", &config::Site::kNtfy, config::kNtfyMaxBytes,
     [](const Settings& s) { return s.extra.ntfy.status && !s.extra.ntfy.topic.empty(); }, NtfyRequest,
     [](int status, const Json&) { return Is2xx(status); }},
    {"bark", &config::Site::kBark, config::kBarkMaxBytes,
     [](const Settings& s) { return s.extra.bark.status && !s.extra.bark.key.empty(); }, BarkRequest,
     [](int status, const Json& a) { return Is2xx(status) && CodeIs(a, "code", 200); }},
    {"webhook", nullptr, config::kWebhookMaxBytes,
     [](const Settings& s) { return s.extra.webhook.status && !s.extra.webhook.url.empty(); }, WebhookRequest,
     [](int status, const Json&) { return Is2xx(status); }},
};

}  // namespace

// These names are stored in each delivery's kind, so changing one leaves older records with the
// former text.
const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::kTest:
      return "test";
    case Kind::kAlert:
      return "alert";
    case Kind::kLog:
      return "log";
    case Kind::kSummary:
      return "summary";
  }
  return "";
}

std::span<const Channel> Channels() { return kChannels; }

// The pointer leads into the static table and stays valid while the program runs. An unknown name
// gives nullptr.
const Channel* FindChannel(std::string_view name) {
  for (const Channel& c : kChannels) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// Does not ask whether the channel is enabled; that is left to the caller, as SendAll does. The
// delivery returned has already been recorded.
models::Delivery Send(int64_t user, const Channel& channel, const Settings& s, const std::string& title,
                      const std::string& content, Purpose purpose) {
  std::string text = channel.max_bytes ? TailForChannel(content, channel.max_bytes) : content;
  models::Delivery d;
  auto request = channel.request(s, title, text);
  // A builder's error, such as a refused server address, becomes a failed delivery without any
  // request being made, so the user still finds the reason in the list.
  if (!request) {
    d = deliveries::FromError(channel.name, request.error().message);
  } else {
    reqkit::ReqkitConfig config;
    config.timeout_ms = config::kPushTimeoutMs;
    reqkit::Reqkit client(std::move(config));
    reqkit::RequestConfig rc;
    rc.header = std::move(request->header);
    // Set after the builder's headers are moved in, so the request's content_type wins over a
    // Content-Type among them.
    rc.header["Content-Type"] = {request->content_type};
    rc.body = std::move(request->body);
    auto res = client.POST(request->url, &rc);
    if (!res) {
      d = deliveries::FromError(channel.name, res.error().message);
    } else {
      d = deliveries::FromAnswer(channel.name, res->StatusCode(), res->Body());
      auto answer = base::json::Parse(res->Body());
      // Replaces the general verdict of FromAnswer with the channel's own. Bark reports success as
      // code 200: FromAnswer sees "200" instead of "0" and sets ok to false, then the Bark row
      // accepts it and ok becomes true. An unparsable answer is judged as null, which only
      // channels that go by status alone can accept.
      d.ok = channel.accepted(d.status, answer ? answer.value() : Json());
    }
  }
  d.kind = KindName(purpose.kind);
  d.run_id = purpose.run_id;
  // Comes last because Record stores the delivery as it stands: ok, kind and run_id must be final
  // by now.
  deliveries::Record(user, d);
  return d;
}

std::vector<models::Delivery> SendAll(int64_t user, const Settings& s, const std::string& title,
                                      const std::string& content, Purpose purpose) {
  // Channels are served one after another on the calling thread, so slow ones add up, and a
  // Collector open on that thread receives each delivery.
  std::vector<models::Delivery> out;
  for (const Channel& c : kChannels) {
    if (c.enabled(s)) out.push_back(Send(user, c, s, title, content, purpose));
  }
  return out;
}

base::Result<Settings> StoredSettings(int64_t user) {
  Settings s;
  auto push = User(user).PushQuery();
  if (!push) return push.error();
  s.push = std::move(push.value());
  // Unreadable opt-in settings are not an error: extra keeps its default values and the channels
  // of the push record can still be sent. Only a failed PushQuery is reported.
  if (auto extra = QueryExtraPush(user)) s.extra = std::move(extra.value());
  return s;
}

base::Result<models::DeliveryResults> Test(int64_t user, const models::PushTest& in) {
  // Looked up first, so an unknown user ends the test with the store's error before anything is
  // sent or recorded.
  auto row = store::First<store::User>({store::Eq(&store::User::id, user)});
  if (!row) return row.error();
  Settings s;
  // The store is needed only for a half the caller left out. With just channels given, push comes
  // from the store and extra from the request; with both given, stored settings are not read.
  if (!in.push || !in.channels) {
    auto stored = StoredSettings(user);
    if (!stored) return stored.error();
    s = std::move(stored.value());
  }
  if (in.push) s.push = in.push.value();
  if (in.channels) {
    // Checked before sending, so bad opt-in settings fail the whole test instead of showing up as
    // one failed delivery.
    if (auto ok = CheckExtraPush(in.channels.value()); !ok) return ok.error();
    s.extra = in.channels.value();
  }
  std::string content = in.content.empty() ? "vennick 推送测试" : in.content;
  // Run id 0, as a test tells of no run. Channels that are switched off are skipped here too, so
  // the result list can be empty.
  return models::DeliveryResults{SendAll(user, s, "推送测试", content, {Kind::kTest, 0})};
}

}  // namespace controller::push
