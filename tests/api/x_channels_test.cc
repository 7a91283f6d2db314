// The opt-in push channels against fake sites on 127.0.0.1: nothing is sent
// until a channel is turned on, then one request per message to each.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "api_server.h"
#include "config/settings.h"
#include "controller/user.h"

namespace api_test {
namespace {

// One fake site answering every POST with {"ok":true} and recording it.
class FakeSites {
 public:
  // query holds the decoded parameters as "name=value;" pairs and title holds the Title header,
  // which is empty when the request had none, so the tests can compare plain strings.
  struct Hit {
    std::string path, query, body, title;
  };
  FakeSites() {
    // The handler runs on the server's own threads while the test thread calls Take(), so both
    // hold mu_ around hits_.
    server_.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      std::string query;
      for (const auto& [k, v] : req.params) query += k + "=" + v + ";";
      hits_.push_back({req.path, query, req.body, req.get_header_value("Title")});
      // ServerChan's answer, or one every other channel takes as success.
      bool serverchan = req.path.size() > 5 && req.path.compare(req.path.size() - 5, 5, ".send") == 0;
      // The size test guards the subtraction: for a path shorter than five characters size() - 5
      // would wrap and compare would throw. "/SC/unsaved.send" gets the first answer, while
      // "/hook", exactly five characters long, gets the second.
      res.set_content(serverchan ? R"({"code":0,"message":""})" : R"({"ok":true,"errcode":0,"code":200})",
                      "application/json");
    });
    // Binding happens here and not in the thread, so port_ is set before base() can be called and
    // the thread only has to listen on it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Waits at most 500 times 10 ms, about 5 seconds, so that the server is normally accepting
    // requests by the time the constructor returns.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ~FakeSites() {
    // stop() makes listen_after_bind() return, which lets join() finish. The join has to come
    // before the members go, because the thread uses server_ and destroying a joinable std::thread
    // terminates the program.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Hands over the recorded requests and leaves the list empty, so each call covers only what
  // arrived since the call before it.
  std::vector<Hit> Take() {
    std::lock_guard lock(mu_);
    return std::exchange(hits_, {});
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<Hit> hits_;
  int port_ = 0;
};

TEST(ExtraPush, EachChannelSendsOnlyWhenTurnedOn) {
  FakeSites sites;
  // Each site gets its own path prefix on the one fake server, so a recorded path such as
  // /NTFY/my-topic shows which configured address was used. The webhook is not in the list because
  // its settings carry the full url.
  for (config::Site s : {config::Site::kWeCom, config::Site::kTelegram, config::Site::kNtfy, config::Site::kBark}) {
    config::SetBaseUrl(s, sites.base() + "/" + s.name);
  }
  Client c = NewClient();
  // WeCom and Telegram settings stored the usual way, as before.
  Json push = c.Get("/api/user/push").result();
  push["workWechat"] = {{"status", true}, {"accessToken", "wx-token"}, {"chatId", "wx-chat"}};
  // chatId is a number here and has to reach Telegram as the number 42, not as a string, which the
  // body comparison below checks.
  push["telegram"] = {{"status", true}, {"token", "tg-token"}, {"chatId", 42}};
  ASSERT_EQ(c.PostJson("/api/user/push", push).success(), 0);
  EXPECT_EQ(c.Get("/api/user/push").result(), push) << "the stored shape is unchanged";

  // PushMessage is called directly on the user behind the client, not through a route. The line
  // break and the quotes in the message show whether each channel escapes its text properly.
  controller::User user(c.id());
  ASSERT_TRUE(user.PushMessage("line one\nline \"two\"").ok());
  EXPECT_TRUE(sites.Take().empty()) << "nothing is sent before a channel is turned on";

  // wecom and telegram are bare switches, since their tokens come from the push record stored
  // above. The other three carry their own settings, and an empty server means the configured base
  // address.
  Json extra = c.Get("/api/x/channels").result();
  EXPECT_EQ(extra["wecom"], false);
  extra["wecom"] = true;
  extra["telegram"] = true;
  extra["ntfy"] = {{"status", true}, {"topic", "my-topic"}, {"server", ""}, {"token", ""}};
  extra["bark"] = {{"status", true}, {"key", "bark-key"}, {"server", ""}};
  // The placeholders stand inside a JSON string, so the title and content must be escaped as they
  // are filled in, or parsing the received body below would fail.
  extra["webhook"] = {{"status", true}, {"url", sites.base() + "/hook"}, {"body", R"({"msg":"{{title}}: {{content}}"})"}};
  ASSERT_EQ(c.PostJson("/api/x/channels", extra).body, R"({"success":0})");
  EXPECT_EQ(c.Get("/api/x/channels").result(), extra);

  ASSERT_TRUE(user.PushMessage("line one\nline \"two\"").ok());
  std::vector<FakeSites::Hit> hits = sites.Take();
  // The hits are read by index, so this also relies on the fixed sending order wecom, telegram,
  // ntfy, bark, webhook, and on every request being done when PushMessage returns.
  ASSERT_EQ(hits.size(), 5u);
  EXPECT_EQ(hits[0].path, "/WECOM/cgi-bin/appchat/send");
  EXPECT_EQ(hits[0].query, "access_token=wx-token;");
  EXPECT_EQ(Json::parse(hits[0].body),
            (Json{{"chatid", "wx-chat"}, {"msgtype", "text"}, {"text", {{"content", "line one\nline \"two\""}}}}));
  EXPECT_EQ(hits[1].path, "/TELEGRAM/bottg-token/sendMessage");
  EXPECT_EQ(Json::parse(hits[1].body), (Json{{"chat_id", 42}, {"text", "line one\nline \"two\""}}));
  EXPECT_EQ(hits[2].path, "/NTFY/my-topic");
  EXPECT_EQ(hits[2].body, "line one\nline \"two\"");
  EXPECT_EQ(hits[2].title, "签到日志");
  EXPECT_EQ(hits[3].path, "/BARK/push");
  EXPECT_EQ(Json::parse(hits[3].body)["device_key"], "bark-key");
  EXPECT_EQ(hits[4].path, "/hook");
  EXPECT_EQ(Json::parse(hits[4].body), (Json{{"msg", "签到日志: line one\nline \"two\""}}));
  // Each delivery is kept with the others, newest first.
  Json kept = c.Get("/api/x/push/deliveries").result()["deliveries"];
  ASSERT_GE(kept.size(), 5u) << kept;
  std::vector<std::string> newest;
  for (size_t i = 0; i < 5; ++i) {
    newest.push_back(kept[i]["channel"]);
    EXPECT_EQ(kept[i]["ok"], true) << kept[i];
    EXPECT_EQ(kept[i]["status"], 200) << kept[i];
  }
  EXPECT_EQ(newest, (std::vector<std::string>{"webhook", "bark", "ntfy", "telegram", "wecom"}));

  // The test endpoint reports each channel.
  Answer tested = c.PostJson("/api/x/push/test", {{"content", "hi"}});
  // With neither push nor channels in the body, both come from the stored settings, so all five
  // channels are tried.
  ASSERT_EQ(tested.result()["results"].size(), 5u) << tested.body;
  for (const Json& r : tested.result()["results"]) EXPECT_EQ(r["ok"], true) << r;
  EXPECT_EQ(sites.Take().size(), 5u);

  // Turned off again: nothing.
  ASSERT_EQ(c.PostJson("/api/x/channels", Json::object()).success(), 0);
  ASSERT_TRUE(user.PushMessage("again").ok());
  EXPECT_TRUE(sites.Take().empty());
  EXPECT_EQ(c.PostJson("/api/x/channels", {{"wecom", "yes"}}).success(), -1);
}

// The push test sends with the settings in its body, as the page shows
// them before saving, and stores none of them; a part left out is taken
// from the stored settings; a bad address is refused and nothing is sent.
TEST(PushTest, UsesTheSettingsOnScreenAndStoresNothing) {
  FakeSites sites;
  config::SetBaseUrl(config::Site::kServerChan, sites.base() + "/SC");
  // The default ntfy address leads away from the fake site, so the ntfy delivery can only arrive
  // there if the server given in the request body is used.
  config::SetBaseUrl(config::Site::kNtfy, "http://127.0.0.1:1");
  Client c = NewClient();
  const Json saved_push = c.Get("/api/user/push").result();
  const Json saved_channels = c.Get("/api/x/channels").result();
  const Json saved_deliveries = c.Get("/api/x/push/deliveries").result();

  Json push = saved_push;
  push["ftqq"] = {{"status", true}, {"key", "unsaved"}};
  Json channels = saved_channels;
  channels["ntfy"] = {{"status", true}, {"topic", "mine"}, {"server", sites.base() + "/own-ntfy"}, {"token", "tk"}};
  // The empty content makes the endpoint send its own text, which is why the ServerChan body is
  // later searched for "desp=vennick".
  Answer a = c.PostJson("/api/x/push/test", {{"content", ""}, {"push", push}, {"channels", channels}});
  ASSERT_EQ(a.success(), 0) << a.body;
  const Json& results = a.result()["results"];
  ASSERT_EQ(results.size(), 2u) << a.body;
  EXPECT_EQ(results[0]["channel"], "serverchan");
  EXPECT_EQ(results[1]["channel"], "ntfy");
  for (const Json& r : results) {
    EXPECT_EQ(r["ok"], true) << r;
    EXPECT_EQ(r["kind"], "test") << r;
  }
  std::vector<FakeSites::Hit> hits = sites.Take();
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].path, "/SC/unsaved.send");
  EXPECT_NE(hits[0].body.find("desp=vennick"), std::string::npos) << hits[0].body;
  EXPECT_EQ(hits[1].path, "/own-ntfy/mine");

  EXPECT_EQ(c.Get("/api/user/push").result(), saved_push) << "nothing stored";
  EXPECT_EQ(c.Get("/api/x/channels").result(), saved_channels) << "nothing stored";
  EXPECT_EQ(c.Get("/api/x/push/deliveries").result()["deliveries"].size(),
            saved_deliveries["deliveries"].size() + 2) << "the test's deliveries are kept as tests";

  // Only the channels part given: the stored push record (nothing on) applies.
  a = c.PostJson("/api/x/push/test", {{"channels", channels}});
  // One result and not two: ftqq was switched on only in the earlier request body, so the stored
  // record still has it off and ntfy alone is sent.
  ASSERT_EQ(a.result()["results"].size(), 1u) << a.body;
  EXPECT_EQ(sites.Take().size(), 1u);

  // ntfy and ftqq are still on and valid in this request, so the empty Take() below shows that one
  // bad address stops the whole test before the first delivery.
  channels["bark"] = {{"status", true}, {"key", "k"}, {"server", "file:///etc"}};
  a = c.PostJson("/api/x/push/test", {{"push", push}, {"channels", channels}});
  EXPECT_EQ(a.success(), -1);
  EXPECT_EQ(a.message(), "推送地址须以 http:// 或 https:// 开头: file:///etc");
  EXPECT_TRUE(sites.Take().empty());
  // Saving applies the same address check as testing, and the valid ntfy part is not stored
  // either.
  EXPECT_EQ(c.PostJson("/api/x/channels", channels).message(), a.message());
  EXPECT_EQ(c.Get("/api/x/channels").result(), saved_channels);
  EXPECT_EQ(c.PostJson("/api/x/push/test", {{"push", {{"ftqq", {{"status", "on"}}}}}}).success(), -1);
}

}  // namespace
}  // namespace api_test
