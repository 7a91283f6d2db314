// What DingTalk gets of a log longer than its text limit.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "base/json.h"
#include "config/settings.h"
#include "controller/fixture.h"
#include "config/limits.h"
#include "controller/push/push.h"
#include "controller/user.h"

namespace controller_test {
namespace {

// The notice counts toward the byte limit, so the cases below give a limit of its size plus the
// room left for the tail.
const std::string kShortened = "日志过长,只发送最后一部分,完整日志请在网页查看\n";

TEST(TailForChannel, KeepsShortTextAndCutsLongTextAtALineStart) {
  struct Case {
    std::string name, content;
    size_t max;
    std::string want;
  };
  // The y line ends at byte 101, "line one" fills 101 to 109 and "line two" begins at 110. A room
  // of 25 bytes starts at 105, inside "line one", so that line is dropped; a room of 20 starts
  // exactly at 110 and keeps its line whole.
  const std::string lines = std::string(100, 'y') + "\nline one\nline two\nline three\n";  // 130 bytes
  // Each character takes three bytes, so a room of 10 holds the last byte of a 签 and the nine
  // bytes of 到签到. With no line break to move to, the cut moves on to the next whole character.
  std::string han;  // 90 bytes, no line break
  for (int i = 0; i < 15; ++i) han += "签到";
  const size_t head = kShortened.size();
  const std::vector<Case> cases = {
      {"fits", lines, lines.size(), lines},
      {"empty", "", 10, ""},
      {"inside a line: from the next one", lines, head + 25, kShortened + "line two\nline three\n"},
      {"right after a line break", lines, head + 20, kShortened + "line two\nline three\n"},
      {"one long line: from a whole character", han, head + 10, kShortened + "到签到"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(controller::TailForChannel(c.content, c.max), c.want) << c.name;
    EXPECT_LE(controller::TailForChannel(c.content, c.max).size(), std::max(c.max, c.content.size())) << c.name;
  }
}

class PushTailTest : public AdminFixture {
 protected:
  void SetUp() override {
    AdminFixture::SetUp();
    for (auto* site : {&serverchan_, &dingtalk_}) {
      // Handlers run on server threads, hence the lock; the body is recorded before the answer is
      // set.
      site->server().Post(".*", [this, site](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard<std::mutex> lock(mu_);
        (site == &dingtalk_ ? dingtalk_bodies_ : serverchan_bodies_).push_back(req.body);
        res.set_content("{}", "application/json");
      });
      site->Start();
    }
    config::SetBaseUrl(config::Site::kServerChan, serverchan_.url());
    config::SetBaseUrl(config::Site::kDingTalk, dingtalk_.url());
    controller::User user(id_);
    models::Push p;
    p.ftqq = {true, "k"};
    p.dingtalk = {true, "tok", "sec"};
    ASSERT_TRUE(user.PushUpdate(p));
  }

  testing_util::FakeSite serverchan_, dingtalk_;
  std::mutex mu_;
  std::vector<std::string> dingtalk_bodies_, serverchan_bodies_;
};

TEST_F(PushTailTest, DingTalkGetsTheLastTwentyThousandBytesTheFileKeepsAll) {
  controller::User user(id_);
  std::string log;
  for (int i = 0; i < 3000; ++i) log += "第 " + std::to_string(i) + " 行 output line\n";
  ASSERT_GT(log.size(), 60000u);
  // Starts from an empty log, because the file is compared whole at the end.
  ASSERT_TRUE(user.Loger().Remove());
  ASSERT_TRUE(user.Loger().Write(log));
  ASSERT_TRUE(user.Loger().END());
  ASSERT_TRUE(user.PushLog());

  ASSERT_EQ(dingtalk_bodies_.size(), 1u);
  auto body = base::json::Parse(dingtalk_bodies_[0]);
  ASSERT_TRUE(body);
  std::string content = body.value()["text"]["content"].get<std::string>();
  EXPECT_LE(content.size(), config::kDingTalkMaxBytes);
  // A line has 22 to 25 bytes, so moving the cut to a line start gives up at most 24 bytes of the
  // limit.
  EXPECT_GT(content.size(), config::kDingTalkMaxBytes - 100);
  EXPECT_TRUE(content.starts_with(kShortened + "第 ")) << content.substr(0, 200);
  EXPECT_TRUE(content.ends_with("第 2999 行 output line\n\nq===END===d"));
  // The full log stays on disk.
  EXPECT_EQ(user.LogContext().value(), log + "\nq===END===d");
}

}  // namespace
}  // namespace controller_test
