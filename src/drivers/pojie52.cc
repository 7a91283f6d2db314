// 52pojie: the daily sign-in is the forum's task number 2, applied for and
// then drawn; the QQ-bind badge on the portal shows that it is done.
#include <string>

#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

class Pojie52 : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    const std::string base = SiteUrl();
    auto portal = Fetch(base + "/portal.php");
    if (!portal) return;
    if (!Has(*portal, "button.pn.vm")) return LoggedOut("未登录");
    if (Has(*portal, "img.qq_bind")) return Already("已签到过");
    if (!Fetch(base + "/home.php", Task("apply", "/"))) return;
    if (!Fetch(base + "/home.php", Task("draw", base + "/.//portal.php"))) return;
    auto after = Fetch(base + "/portal.php");
    if (!after) return;
    if (!Has(*after, "img.qq_bind")) return SiteChanged("找不到签到结果");
    Done("签到完毕");
  }

 private:
  static reqkit::Params Task(const std::string& step, const std::string& referer) {
    return {{"mod", {"task"}}, {"do", {step}}, {"id", {"2"}}, {"referer", {referer}}};
  }
};

}  // namespace

std::unique_ptr<Runer> NewPojie52(QdStr qd) { return std::make_unique<Pojie52>(std::move(qd)); }

}  // namespace drivers
