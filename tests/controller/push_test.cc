/*
 * Stores push settings or cron lists for a user, triggers a push, and compares what arrives at two
 * local fake servers with exact targets and bodies. Channels must be built before anything is
 * sent, because its constructor points the ServerChan and DingTalk base URLs at those servers.
 * Settings go through the user's stored metadata, so some tests also compare the stored JSON or
 * put broken text there. The cron tests share the schedule registry and drive its scheduler by
 * hand with a fixed clock.
 */
#include <gtest/gtest.h>

#include <mutex>

#include "base/clock.h"
#include "base/text.h"
#include "config/settings.h"
#include "controller/push/push.h"
#include "controller/user.h"
#include "controller/fixture.h"
#include "schedule/crons.h"

namespace {

using controller_test::AdminFixture;

// Fake ServerChan and DingTalk: record method, target, headers and body.
struct Channels {
  // Both servers accept a POST to any path, so a wrong target is recorded and shows up in a
  // comparison instead of being lost as a 404. The handlers keep this, so the object has to stay
  // in place while requests can arrive.
  Channels() {
    for (auto* site : {&serverchan, &dingtalk}) {
      site->server().Post(".*", [this, site](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu);
        // The target is kept as sent, with its query still escaped, so tests can check the
        // escaping itself.
        sent.push_back({site == &serverchan ? "serverchan" : "dingtalk", req.target, req.body,
                        req.get_header_value("Content-Type")});
        res.set_content("{}", "application/json");
      });
      site->Start();
    }
    config::SetBaseUrl(config::Site::kServerChan, serverchan.url());
    config::SetBaseUrl(config::Site::kDingTalk, dingtalk.url());
  }
  struct Sent {
    std::string channel, target, body, content_type;
  };
  testing_util::FakeSite serverchan, dingtalk;
  // Guards sent, which handlers of both servers append to from their own threads.
  std::mutex mu;
  std::vector<Sent> sent;
};

using PushTest = AdminFixture;

TEST_F(PushTest, SettingsRoundTripAllFourGroups) {
  controller::User user(id_);
  // A user who never saved push settings gets a valid answer with each group off, not an error.
  auto empty = user.PushQuery();
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->ftqq.status || empty->dingtalk.status || empty->telegram.status || empty->work_wechat.status);

  models::Push p;
  p.work_wechat = {true, "wt", "wc"};
  p.dingtalk = {true, "dt", "ds"};
  p.telegram = {true, -100123, "tt"};
  p.ftqq = {true, "fk"};
  ASSERT_TRUE(user.PushUpdate(p));
  // The whole string is compared, so key names, group order and the numeric telegram chatId are
  // all fixed here.
  EXPECT_EQ(user.QueryMeta("push"),
            R"({"workWechat":{"status":true,"accessToken":"wt","chatId":"wc"},)"
            R"("dingtalk":{"status":true,"accessToken":"dt","secret":"ds"},)"
            R"("telegram":{"status":true,"chatId":-100123,"token":"tt"},"ftqq":{"status":true,"key":"fk"}})");
  auto back = user.PushQuery();
  ASSERT_TRUE(back);
  EXPECT_EQ(base::json::Dump(models::ToJson(back.value())), user.QueryMeta("push"));
}

TEST_F(PushTest, ServerChanOnlyExactRequest) {
  Channels ch;
  controller::User user(id_);
  models::Push p;
  p.ftqq = {true, "SCTkey"};
  // Token and secret are filled in, so only the false status keeps this channel silent.
  p.dingtalk = {false, "t", "s"};
  ASSERT_TRUE(user.PushUpdate(p));
  ASSERT_TRUE(user.PushMessage("a b&c=签"));
  ASSERT_EQ(ch.sent.size(), 1u);
  EXPECT_EQ(ch.sent[0].target, "/SCTkey.send");
  EXPECT_EQ(ch.sent[0].content_type, "application/x-www-form-urlencoded");
  // Form encoding turns the space into +, & into %26, = into %3D and 签 into its three UTF-8 bytes.
  // Without it, the & in the message would start a new field.
  EXPECT_EQ(ch.sent[0].body, "desp=a+b%26c%3D%E7%AD%BE&text=%E7%AD%BE%E5%88%B0%E6%97%A5%E5%BF%97");
}

TEST_F(PushTest, DisabledOrIncompleteChannelsSendNothing) {
  Channels ch;
  controller::User user(id_);
  models::Push p;
  // ServerChan lacks its key and DingTalk its secret; either gap leaves the channel out, yet
  // PushMessage still succeeds.
  p.ftqq = {true, ""};
  p.dingtalk = {true, "token", ""};
  p.telegram = {true, 1, "x"};
  p.work_wechat = {true, "x", "y"};
  ASSERT_TRUE(user.PushUpdate(p));
  ASSERT_TRUE(user.PushMessage("x"));
  EXPECT_TRUE(ch.sent.empty());
}

TEST_F(PushTest, BothChannelsServerChanFirstAndDingTalkSigned) {
  Channels ch;
  // The signature covers the time in milliseconds, so the clock is fixed to make the target
  // predictable.
  base::SetClockForTesting([] { return int64_t{1700000000123}; });
  controller::User user(id_);
  models::Push p;
  p.ftqq = {true, "k"};
  p.dingtalk = {true, "tok", "SECsecret"};
  ASSERT_TRUE(user.PushUpdate(p));
  // The user has nothing to run, so the log that PushLog sends holds just a line break and the end
  // marker.
  ASSERT_TRUE(user.RunAll());
  ASSERT_TRUE(user.PushLog());
  base::SetClockForTesting(nullptr);
  ASSERT_EQ(ch.sent.size(), 2u);
  EXPECT_EQ(ch.sent[0].channel, "serverchan");
  EXPECT_EQ(ch.sent[0].body, "desp=%0Aq%3D%3D%3DEND%3D%3D%3Dd&text=%E7%AD%BE%E5%88%B0%E6%97%A5%E5%BF%97");
  EXPECT_EQ(ch.sent[1].channel, "dingtalk");
  // The signed text is the timestamp, a line break and the secret, with the secret as the key as
  // well. Base64 can contain +, / and =, so the result is escaped for the query.
  std::string sign = controller::ComputeHmacSha256ToBase64("1700000000123\nSECsecret", "SECsecret");
  EXPECT_EQ(ch.sent[1].target,
            "/robot/send?access_token=tok&sign=" + base::QueryEscape(sign) + "&timestamp=1700000000123");
  EXPECT_EQ(ch.sent[1].content_type, "application/json;charset=utf-8");
  EXPECT_EQ(ch.sent[1].body, R"({"msgtype":"text","text":{"content":"\nq===END===d","title":"签到日志"}})");
}

TEST_F(PushTest, UnreachableServerChanStillTriesDingTalk) {
  Channels ch;
  // Has to follow the construction of Channels, which sets this address too.
  config::SetBaseUrl(config::Site::kServerChan, "http://127.0.0.1:1");
  controller::User user(id_);
  models::Push p;
  p.ftqq = {true, "k"};
  p.dingtalk = {true, "tok", "s"};
  ASSERT_TRUE(user.PushUpdate(p));
  // One channel's network failure is neither returned as an error nor allowed to stop the next
  // channel.
  EXPECT_TRUE(user.PushMessage("x"));
  ASSERT_EQ(ch.sent.size(), 1u);
  EXPECT_EQ(ch.sent[0].channel, "dingtalk");
}

TEST_F(PushTest, MissingUserAndBrokenSettingsAreReported) {
  auto missing = controller::User(999).PushMessage("x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "record not found");
  controller::User user(id_);
  // UpdateMeta stores the text unparsed; the push then fails instead of treating unreadable
  // settings as no channels.
  ASSERT_TRUE(user.UpdateMeta("push", "{not json"));
  EXPECT_FALSE(user.PushQuery());
  EXPECT_FALSE(user.PushMessage("x"));
}

TEST(Hmac, KnownVector) {
  // RFC 4231 test case 2.
  EXPECT_EQ(controller::ComputeHmacSha256ToBase64("what do ya want for nothing?", "Jefe"),
            "W9zBRr9gdU5qBCQmCJV1x1oAPwidJzmDnexYuWTsOEM=");
}

class CronsTest : public PushTest {};

TEST_F(CronsTest, QueryAndCountRules) {
  controller::User user(id_);
  // Nothing stored reads as no value, unlike a stored empty list, which reads as a list of size
  // zero further down.
  EXPECT_FALSE(user.QueryCrons().has_value());
  // The registry is shared by the process, so the test counts differences, not totals.
  int before = schedule::Registry().Count();
  // All three entries are stored, but only 8:30 with type 1 is registered.
  ASSERT_TRUE(user.UpdateCrons({{8, 30, 1}, {24, 0, 0}, {9, 0, 5}}));
  EXPECT_EQ(user.QueryMeta("crons"),
            R"([{"hours":8,"minute":30,"type":1},{"hours":24,"minute":0,"type":0},{"hours":9,"minute":0,"type":5}])");
  EXPECT_EQ(schedule::Registry().Count() - before, 1);
  ASSERT_TRUE(user.UpdateCrons({{8, 30, 1}, {9, 0, 2}}));
  // Saving the same list again replaces the earlier jobs: the count stays 2 and does not become 4.
  ASSERT_TRUE(user.UpdateCrons({{8, 30, 1}, {9, 0, 2}}));
  EXPECT_EQ(schedule::Registry().Count() - before, 2);
  ASSERT_TRUE(user.UpdateCrons({}));
  EXPECT_EQ(schedule::Registry().Count() - before, 0);
  auto empty = user.QueryCrons();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  ASSERT_TRUE(user.UpdateMeta("crons", "not json"));
  EXPECT_FALSE(user.QueryCrons().has_value());
}

TEST_F(CronsTest, AFiringRunsPushesAndRecordsLastLoad) {
  Channels ch;
  controller::User user(id_);
  models::Push p;
  p.ftqq = {true, "k"};
  ASSERT_TRUE(user.PushUpdate(p));
  ASSERT_TRUE(user.UpdateCrons({{8, 30, 1}}));
  auto ids = schedule::Registry().Get(id_);
  ASSERT_EQ(ids.size(), 1u);

  // 08:30:00.5 in the service zone on 2030-01-02, whatever the machine zone.
  int64_t at = base::FromServiceTime(2030, 1, 2, 8, 30, 0) * 1000 + 500;
  base::SetClockForTesting([at] { return at; });
  auto& scheduler = schedule::Registry().scheduler();
  (void)scheduler.Tick(at - 120000);  // plan from two minutes before
  auto fired = scheduler.Tick(at);
  EXPECT_NE(std::find(fired.fired.begin(), fired.fired.end(), ids[0]), fired.fired.end());
  std::string last;
  // The job runs off this thread, so its last-load time is polled for up to five seconds. The
  // request is counted right afterwards, which relies on the push being made before that time is
  // recorded.
  for (int i = 0; i < 500 && last.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    last = user.QueryLastLoad();
  }
  base::SetClockForTesting(nullptr);
  // Month and day are not padded, the time is, and the half second is dropped.
  EXPECT_EQ(last, "2030-1-2 08:30:00");
  ASSERT_EQ(ch.sent.size(), 1u);
  EXPECT_NE(ch.sent[0].body.find("desp=%0Aq%3D%3D%3DEND%3D%3D%3Dd"), std::string::npos);
  ASSERT_TRUE(user.UpdateCrons({}));
}

}  // namespace
