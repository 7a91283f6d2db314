// HostLoc: the daily points come from visiting thirteen member pages, one
// second apart; the register page shows whether the cookie is logged in and,
// at the end, the points.
#include <chrono>
#include <string>

#include "base/regex.h"
#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

constexpr const char* kMembers[] = {"25650", "7436",  "22176", "23376", "132",   "26477", "25285",
                                    "26532", "25728", "26440", "18756", "12368", "26564"};

class HostLoc : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    const std::string base = SiteUrl();
    auto page = Fetch(base + "/member.php?mod=register");
    if (!page) return;
    if (page->IsRedirect()) return LoggedOut("个人页面被重定向,您可能未登录");
    if (!Has(*page, "#myitem")) return LoggedOut("您可能未登录");
    int i = 0;
    for (const char* uid : kMembers) {
      auto visit = Client().GET(base + "/space-uid-" + uid + ".html");
      // A visit that fails costs its own points only: nothing is recorded.
      if (visit) {
        Printf("访问第%v个空间: success", i);
      } else {
        Printf("访问第%v个空间: %v", i, visit.error().message);
      }
      Pause(std::chrono::seconds(1));
      ++i;
    }
    auto last = Fetch(base + "/member.php?mod=register");
    if (!last) return;
    Done("签到完成,当前" + base::RegexFindString(R"(积分: \d+)", last->Body()));
  }
};

}  // namespace

std::unique_ptr<Runer> NewHostLoc(QdStr qd) { return std::make_unique<HostLoc>(std::move(qd)); }

}  // namespace drivers
