// TiebaWebAuto ("tieba_webauto"): the Tieba web site's one-key sign-in of
// every followed forum in one request.
#include <string>

#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/regex.h"
#include "config/settings.h"
#include "drivers/base.h"
#include "drivers/tieba_common.h"

namespace drivers {
namespace {

constexpr const char* kVerifySkipped = "百度安全验证,自动跳过,请先在网页版跳过验证码";

struct OneKeyAnswer {
  int no = 0;
  std::string error;
};

class TiebaWebAuto : public tieba::WebRuner {
 public:
  using WebRuner::WebRuner;

  void Run() override { AllSign(OpenSite()); }

 private:
  void AllSign(const std::string& site) {
    Println("使用贴吧一键签到");
    auto index = Client().GET(site + "/index.html");
    if (!index) return RequestFailed(index.error());
    if (tieba::IsVerifyPage(index.value())) return Failed(kVerifySkipped);

    std::string tbs = base::RegexpSubmatchString("PageData.tbs = \"([^\"]+)\"", index->Body());
    if (tbs.empty()) {
      base::LogLine("获取不到tbs,使用默认tbs");
      tbs = config::TiebaAutoFallbackTbs();
    }

    reqkit::RequestConfig request;
    request.body = reqkit::EncodeForm({{"ie", {"utf-8"}}, {"tbs", {tbs}}});
    auto answer = Client().POST(site + "/tbmall/onekeySignin1", &request);
    if (!answer) return RequestFailed(answer.error());
    if (tieba::IsVerifyPage(answer.value())) return Failed(kVerifySkipped);

    OneKeyAnswer result;
    auto fields = [&](base::json::Reader& r) {
      r.Field("no", result.no);
      r.Field("error", result.error);
    };
    if (!ReadJson(answer.value(), fields, "OneKeyAnswer")) return;

    if (result.no == 0 && result.error == "success") return Done("一键签到完成");
    if (!result.error.empty()) return SiteRefuses(base::Sprintf("no:%v,error:%v", {result.no, result.error}));
    Failed("一键签到失败");
  }
};

}  // namespace

std::unique_ptr<Runer> NewTiebaWebAuto(QdStr qd) { return std::make_unique<TiebaWebAuto>(std::move(qd)); }

}  // namespace drivers
