// The push channel table, checked over every row against a fake channel on
// 127.0.0.1: a row is off until its settings turn it on, is sent its text
// within its limit, is ok only on its own success answer, and reports a
// refusal, an error status or no answer as a failure. Then what each kind
// of message leaves in the deliveries, and the plain words of a summary.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "base/json.h"
#include "base/text.h"
#include "config/limits.h"
#include "config/settings.h"
#include "controller/push/deliveries.h"
#include "controller/fixture.h"
#include "controller/runs/history.h"
#include "controller/push/plain_words.h"
#include "controller/push/push.h"
#include "controller/push/push_channels.h"
#include "controller/push/push_extra.h"
#include "controller/user.h"

namespace controller_test {
namespace {

using base::json::Json;
using controller::push::Channel;
using controller::push::Settings;

// A fake channel: every POST is recorded and answered with the answer set.
class FakeChannel {
 public:
  FakeChannel() {
    site_.server().Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.status = status_;
      res.set_content(answer_, "application/json");
    });
    site_.Start();
  }
  void Answer(int status, std::string body) {
    std::lock_guard lock(mu_);
    status_ = status;
    answer_ = std::move(body);
  }
  std::string url() const { return site_.url(); }
  std::vector<testing_util::Received> Take() {
    auto got = site_.requests();
    site_.ClearRequests();
    return got;
  }

 private:
  testing_util::FakeSite site_;
  std::mutex mu_;
  int status_ = 200;
  std::string answer_ = "{}";
};

std::string FormField(const std::string& body, const std::string& key) {
  for (const std::string& pair : base::Split(body, "&")) {
    if (pair.rfind(key + "=", 0) != 0) continue;
    std::string value;
    EXPECT_TRUE(base::QueryUnescape(pair.substr(key.size() + 1), &value)) << pair;
    return value;
  }
  return "";
}

Json BodyJson(const testing_util::Received& r) {
  auto parsed = base::json::Parse(r.body);
  return parsed ? parsed.value() : Json();
}

// What a row's test needs: settings that turn it on (url: the fake, for a
// row the user gives the whole address of), an answer of the channel when
// it took the message and one when it did not, and where the request
// carries the message text.
struct RowCase {
  std::function<void(Settings&, const std::string& url)> enable;
  std::string accepted;
  std::string refused;
  std::function<std::string(const testing_util::Received&)> text;
};

const std::map<std::string, RowCase>& RowCases() {
  static const auto* cases = new std::map<std::string, RowCase>{
      {"serverchan",
       {[](Settings& s, const std::string&) { s.push.ftqq = {true, "SCTkey"}; },
        R"({"code":0,"message":"","data":{}})", R"({"code":40001,"message":"bad pushtoken"})",
        [](const testing_util::Received& r) { return FormField(r.body, "desp"); }}},
      {"dingtalk",
       {[](Settings& s, const std::string&) { s.push.dingtalk = {true, "tok", "SECs"}; }, R"({"errcode":0,"errmsg":"ok"})",
        R"({"errcode":310000,"errmsg":"sign not match"})",
        [](const testing_util::Received& r) { return BodyJson(r)["text"].value("content", ""); }}},
      {"wecom",
       {[](Settings& s, const std::string&) {
          s.push.work_wechat = {true, "wx-token", "chat"};
          s.extra.wecom = true;
        },
        R"({"errcode":0,"errmsg":"ok"})", R"({"errcode":40014,"errmsg":"invalid access_token"})",
        [](const testing_util::Received& r) { return BodyJson(r)["text"].value("content", ""); }}},
      {"telegram",
       {[](Settings& s, const std::string&) {
          s.push.telegram = {true, -100123, "123:abc"};
          s.extra.telegram = true;
        },
        R"({"ok":true,"result":{}})", R"({"ok":false,"error_code":401,"description":"Unauthorized"})",
        [](const testing_util::Received& r) { return BodyJson(r).value("text", ""); }}},
      {"ntfy",
       {[](Settings& s, const std::string&) { s.extra.ntfy = {true, "my topic", "", ""}; }, R"({"id":"x"})", "",
        [](const testing_util::Received& r) { return r.body; }}},
      {"bark",
       {[](Settings& s, const std::string&) { s.extra.bark = {true, "bark-key", ""}; },
        R"({"code":200,"message":"success"})", R"({"code":400,"message":"failed to get device token"})",
        [](const testing_util::Received& r) { return BodyJson(r).value("body", ""); }}},
      {"webhook",
       {[](Settings& s, const std::string& url) { s.extra.webhook = {true, url + "/hook", R"({"c":"{{content}}"})"}; },
        "ok", "",
        [](const testing_util::Received& r) { return BodyJson(r).value("c", ""); }}},
  };
  return *cases;
}

// Lines of mixed width, longer than every limit.
std::string LongLog() {
  std::string log;
  for (int i = 0; log.size() < 3 * config::kDingTalkMaxBytes; ++i) {
    log += "第 " + std::to_string(i) + " 行 签到 line\n";
  }
  return log;
}

using PushChannelsTest = AdminFixture;

TEST_F(PushChannelsTest, EveryRowIsOptInSendsWithinItsLimitAndJudgesItsAnswer) {
  FakeChannel fake;
  const std::string content = LongLog();
  std::set<std::string> names;
  for (const Channel& row : controller::push::Channels()) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(names.insert(row.name).second) << "names are unique";
    ASSERT_EQ(controller::push::FindChannel(row.name), &row);
    auto found = RowCases().find(row.name);
    ASSERT_NE(found, RowCases().end()) << "every channel has its case here";
    const RowCase& c = found->second;
    ASSERT_TRUE(row.max_bytes == 0 || row.max_bytes >= 1024) << "room for a message";

    EXPECT_FALSE(row.enabled(Settings{})) << "off until the user turns it on";
    Settings s;
    c.enable(s, fake.url());
    ASSERT_TRUE(row.enabled(s));
    if (row.address) config::SetBaseUrl(*row.address, fake.url());
    // Only this row is on: a message goes to it alone.
    auto all = controller::push::SendAll(id_, s, "标题", "short", {controller::push::Kind::kAlert, 5});
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].channel, row.name);
    ASSERT_EQ(fake.Take().size(), 1u);

    // The channel's success answer: ok, and the text within the row's limit
    // (a row without one is sent the text whole; the fake takes forms up to
    // 8 KiB).
    fake.Answer(200, c.accepted);
    const std::string text = row.max_bytes ? content : content.substr(0, 2000);
    auto d = controller::push::Send(id_, row, s, "标题", text, {controller::push::Kind::kLog, 9});
    EXPECT_TRUE(d.ok) << d.message;
    EXPECT_EQ(d.status, 200);
    EXPECT_EQ(d.kind, "log");
    EXPECT_EQ(d.run_id, 9);
    auto got = fake.Take();
    ASSERT_EQ(got.size(), 1u);
    std::string sent = c.text(got[0]);
    if (row.max_bytes == 0) {
      EXPECT_EQ(sent, text);
    } else {
      EXPECT_LE(sent.size(), row.max_bytes);
      EXPECT_EQ(sent, controller::TailForChannel(text, row.max_bytes));
    }

    // Failures are failures: the channel's refusal, an error status with
    // its success body, no answer at all.
    if (!c.refused.empty()) {
      fake.Answer(200, c.refused);
      d = controller::push::Send(id_, row, s, "t", "x", {});
      EXPECT_FALSE(d.ok) << c.refused;
      EXPECT_FALSE(d.message.empty()) << "the channel's own message is kept";
    }
    fake.Answer(500, c.accepted);
    EXPECT_FALSE(controller::push::Send(id_, row, s, "t", "x", {}).ok);
    fake.Take();

    Settings gone = s;
    c.enable(gone, "http://127.0.0.1:1");
    if (row.address) config::SetBaseUrl(*row.address, "http://127.0.0.1:1");
    d = controller::push::Send(id_, row, gone, "t", "x", {});
    EXPECT_FALSE(d.ok);
    EXPECT_EQ(d.status, 0);
    EXPECT_FALSE(d.message.empty());
  }
  EXPECT_EQ(names.size(), RowCases().size()) << "no case for a channel that is gone";
  // Every send above was kept, newest first, with what it was.
  auto kept = controller::deliveries::Recent(id_);
  ASSERT_EQ(kept.size(), config::kKeptDeliveries);
  EXPECT_EQ(kept[0].channel, "webhook");
  EXPECT_EQ(kept[0].status, 0);
}

TEST_F(PushChannelsTest, UsersServerAddressesAndTokenAreUsedAndChecked) {
  FakeChannel fake;
  config::SetBaseUrl(config::Site::kNtfy, "http://127.0.0.1:1");
  config::SetBaseUrl(config::Site::kBark, "http://127.0.0.1:1");
  Settings s;
  s.extra.ntfy = {true, "t", fake.url() + "/ntfy/", "tk_secret"};
  s.extra.bark = {true, "k", fake.url() + "/bark"};
  fake.Answer(200, R"({"code":200})");
  auto sent = controller::push::SendAll(id_, s, "标题", "body", {});
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[0].ok && sent[1].ok) << sent[0].message << sent[1].message;
  auto got = fake.Take();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].path, "/ntfy/t");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer tk_secret");
  EXPECT_EQ(got[0].Header("Title"), "标题");
  EXPECT_EQ(got[1].path, "/bark/push");

  // An address that is no web address is refused before anything is sent.
  for (const char* bad : {"ftp://host", "file:///etc/passwd", "http://", "host:80", "http://a b"}) {
    s.extra.ntfy.server = bad;
    auto d = controller::push::Send(id_, *controller::push::FindChannel("ntfy"), s, "t", "x", {});
    EXPECT_FALSE(d.ok) << bad;
    EXPECT_EQ(d.status, 0) << bad;
    EXPECT_FALSE(controller::UpdateExtraPush(id_, s.extra)) << bad;
  }
  EXPECT_TRUE(fake.Take().empty());
  EXPECT_EQ(controller::User(id_).QueryMeta("x_push"), "") << "a refused save changes nothing";
}

TEST_F(PushChannelsTest, EachDeliverySaysWhatItWasAndForWhichRun) {
  FakeChannel fake;
  config::SetBaseUrl(config::Site::kServerChan, fake.url());
  fake.Answer(200, R"({"code":0})");
  controller::User user(id_);
  models::Push p;
  p.ftqq = {true, "SCTkey"};
  ASSERT_TRUE(user.PushUpdate(p));
  ASSERT_TRUE(user.RunAll());

  ASSERT_TRUE(user.PushMessage("hello"));
  ASSERT_TRUE(user.PushLog(7));
  ASSERT_TRUE(controller::history::UpdatePushOptions(id_, {false, true}));
  const std::vector<models::TaskResult> tasks = {
      {"template", 1, "v2ex", "ok", "", ""},
      {"template", 2, "tieba", "network", R"(Get "https://tieba.baidu.com/": Couldn't connect to server)", ""},
      {"script", 0, "a.js", "failed", "exit status 2", ""},
      {"custom", 3, "api", "failed", "some library said no", ""},
      {"template", 4, "smzdm", "site_changed", "签到页面变化,请等待更新", ""},
  };
  ASSERT_TRUE(controller::history::PushAfterRun(user, 8, tasks));

  auto kept = controller::deliveries::Recent(id_);
  ASSERT_EQ(kept.size(), 3u);
  std::vector<std::pair<std::string, int64_t>> what;
  for (const auto& d : kept) what.emplace_back(d.kind, d.run_id);
  EXPECT_EQ(what, (std::vector<std::pair<std::string, int64_t>>{{"summary", 8}, {"log", 7}, {"test", 0}}));

  // The summary carries plain words; the library texts stay in the log.
  auto got = fake.Take();
  ASSERT_EQ(got.size(), 3u);
  std::string summary = FormField(got[2].body, "desp");
  EXPECT_NE(summary.find("1 成功"), std::string::npos) << summary;
  EXPECT_NE(summary.find("[tieba] 网络错误: 无法连接站点,请检查网络或稍后再试"), std::string::npos) << summary;
  EXPECT_NE(summary.find("[a.js] 失败: 脚本出错退出(退出码 2),请查看日志"), std::string::npos) << summary;
  EXPECT_NE(summary.find("[api] 失败: 运行失败,请查看日志"), std::string::npos) << summary;
  EXPECT_NE(summary.find("[smzdm] 页面变化: 签到页面变化,请等待更新"), std::string::npos) << summary;
  for (const char* raw : {"Couldn't", "exit status", "library"}) EXPECT_EQ(summary.find(raw), std::string::npos) << raw;
}

TEST(PlainWords, LibraryTextsBecomeSentencesAndOwnWordsStay) {
  struct Case {
    const char* outcome;
    const char* line;
    const char* want;
  } cases[] = {
      {"network", "Could not resolve host: nowhere.invalid", "域名解析失败,请检查路由器 DNS"},
      {"network", "Operation too slow. Less than 1 bytes/sec transferred the last 120 seconds", "站点 120 秒无响应,稍后再试"},
      {"failed", "signal: killed", "程序被强制结束(停止或内存不足)"},
      {"failed", "exit status 127", "脚本出错退出(退出码 127),请查看日志"},
      {"failed", "open /mnt/a.js: no such file or directory", "文件或目录不存在,请检查路径"},
      {"failed", R"({"code":40001,"message":"bad pushtoken"})", "SendKey 无效,请在推送管理中重新填写"},
      {"logged_out", "个人页面被重定向,您可能未登录", "Cookie 失效,请更新 Cookie"},
      {"site_changed", "签到页面变化", "签到页面变化"},
      {"timeout", "", "运行超时"},
      {"failed", "TypeError: x is not a function", "运行失败,请查看日志"},
  };
  for (const Case& c : cases) EXPECT_EQ(controller::PlainReason(c.outcome, c.line), c.want) << c.line;
  EXPECT_EQ(controller::PlainText("签到成功"), "");
}

}  // namespace
}  // namespace controller_test
