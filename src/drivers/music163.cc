// Music163 ("music163"): NetEase Cloud Music's daily task, one form POST
// answered in JSON.
#include <string>

#include "base/json.h"
#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

// The starting values match neither 200 nor 301, so an answer that sets nothing ends in the
// default case of Run().
struct Music163Task {
  int code = 0;
  std::string msg;
};

class Music163 : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    reqkit::RequestConfig request;
    // The body is form-encoded, so the request has to say so in its own header.
    request.header = reqkit::NewHeader({{"Content-Type", "application/x-www-form-urlencoded"}});
    request.body = reqkit::EncodeForm({{"type", {"1"}}});
    auto answer = Client().POST(SiteUrl() + "/api/point/dailyTask", &request);
    if (!answer) return RequestFailed(answer.error());

    Music163Task task;
    auto fields = [&](base::json::Reader& r) {
      r.Field("code", task.code);
      r.Field("msg", task.msg);
    };
    if (!ReadJson(answer.value(), fields, "Music163Task")) return;

    // These codes come from the JSON body, not from the HTTP status. Any other code is a refusal
    // if the site sent a message, and an unexpected answer if msg is empty.
    switch (task.code) {
      case 200:
        return Done("签到成功");
      case 301:
        return LoggedOut("未登录");
      default:
        return task.msg.empty() ? SiteChanged("not found Music163 sign") : SiteRefuses(task.msg);
    }
  }
};

}  // namespace

std::unique_ptr<Runer> NewMusic163(QdStr qd) { return std::make_unique<Music163>(std::move(qd)); }

}  // namespace drivers
