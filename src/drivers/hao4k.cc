// The forums on the k_misign sign-in plug-in: Hao4K and 4KSJ (one protocol on
// two forums) and Mydigit (a login check first, the ranking text after).
#include <string>

#include "base/text.h"
#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

// The plug-in's sign-in request, the same on every forum of the family.
reqkit::Params SignParams(const std::string& formhash) {
  return {{"id", {"k_misign:sign"}},  {"operation", {"qiandao"}}, {"formhash", {formhash}},
          {"format", {"empty"}},      {"inajax", {"1"}},          {"ajaxtarget", {"JD_sign"}}};
}

// Hao4K and Hao4KSJ: token from /qiandao/, outcome read from the answer.
class Hao4K : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    AddHeader("Content-Type", "text/xml; charset=gbk");
    const std::string base = SiteUrl();
    auto page = Fetch(base + "/qiandao/");
    if (!page) return;
    const std::string formhash = FormHash(*page);
    // The token is only on the page of a logged-in member.
    if (formhash.empty()) return LoggedOut("获取不到 formhash ");
    auto answer = Fetch(base + "/plugin.php", SignParams(formhash));
    if (!answer) return;
    const std::string& body = answer->Body();
    if (body.find("您需要先登录才能继续本操作") != std::string::npos) return LoggedOut("您需要先登录才能继续本操作");
    if (body.find("今日已签") != std::string::npos) return Already("今日已签");
    SiteSays(body);
  }
};

// Mydigit: the answer is not read; the ranking line of the sign-in page is.
class Mydigit : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    const std::string base = SiteUrl();
    auto space = Fetch(base + "/home.php?mod=spacecp");
    if (!space) return;
    if (!Has(*space, "a#myitem")) return LoggedOut("未登录");
    auto page = Fetch(base + "/plugin.php?id=k_misign:sign");
    if (!page) return;
    const std::string formhash = FormHash(*page);
    if (formhash.empty()) return LoggedOut("not found formhash");
    if (!Fetch(base + "/plugin.php", SignParams(formhash))) return;
    auto after = Fetch(base + "/plugin.php?id=k_misign:sign");
    if (!after) return;
    auto ranking = after->QueryText(".qdleft .paiming.cl .font");
    if (!ranking) return SiteChanged(ranking.error().message);
    SiteSays(base::TrimSpace(ranking.value()));
  }
};

}  // namespace

std::unique_ptr<Runer> NewHao4K(QdStr qd) { return std::make_unique<Hao4K>(std::move(qd)); }
std::unique_ptr<Runer> NewHao4KSJ(QdStr qd) { return std::make_unique<Hao4K>(std::move(qd)); }
std::unique_ptr<Runer> NewMydigit(QdStr qd) { return std::make_unique<Mydigit>(std::move(qd)); }

}  // namespace drivers
