// V2ex ("v2ex"): the V2EX daily login reward, read from the daily-mission
// page and redeemed through the path its button points at.
#include <string>

#include "base/regex.h"
#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

constexpr const char* kMissionButton = "input.super.normal.button";
constexpr const char* kMissionResult = ".cell > span.gray";

class V2ex : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    const std::string site = SiteUrl();
    auto mission = Client().GET(site + "/mission/daily");
    if (!mission) return RequestFailed(mission.error());
    if (mission->IsRedirect()) return LoggedOut("个人页面被重定向,您可能未登录");

    auto value = mission->QueryAttr(kMissionButton, "value");
    const std::string button = value ? value.value() : std::string();
    if (button.empty()) return LoggedOut("未登录");
    if (button == "查看我的账户余额") return PrintResult(mission.value());
    if (button == "每日登录奖励已领取") return Already(button);

    auto onclick = mission->QueryAttr(kMissionButton, "onclick");
    std::string path = base::RegexpSubmatchString("'([^']+)'", onclick ? onclick.value() : std::string());
    auto redeemed = Client().GET(site + path);
    if (!redeemed) return RequestFailed(redeemed.error());
    PrintResult(redeemed.value());
  }

 private:
  void PrintResult(const reqkit::Response& page) {
    auto text = page.QueryText(kMissionResult);
    if (!text || text.value().empty()) return SiteChanged("获取不到签到结果");
    SiteSays(text.value());
  }
};

}  // namespace

std::unique_ptr<Runer> NewV2ex(QdStr qd) { return std::make_unique<V2ex>(std::move(qd)); }

}  // namespace drivers
