// TiebaWrap ("tieba"): reads the followed forums from Baidu's mobile (wap)
// pages and signs in forum by forum through each forum's mobile page.
#include <string>
#include <vector>

#include "base/regex.h"
#include "config/settings.h"
#include "drivers/base.h"
#include "drivers/tieba_common.h"

namespace drivers {
namespace {

class TiebaWrap : public tieba::ForumRuner {
 public:
  using ForumRuner::ForumRuner;

  void Run() override {
    const std::string wap = SecondUrl();
    AddHeader("Referer", wap + "/");

    reqkit::RequestConfig request;
    request.params = {{"tn", {"bdFBW"}}, {"tab", {"favorite"}}};
    auto list = Client().GET(wap + "/mo/q----,sz@320_240-1-3---2/m", &request);
    if (!list) return RequestFailed(list.error());

    // Each numbered entry: ">1.<a href=\"//...\">name".
    std::vector<std::string> entries = base::RegexpFindAll(">\\d+\\.<a href=\"[^\"]+\">[^<]+", list->Body());
    if (entries.empty()) return LoggedOut("未关注贴吧或百度Cookie错误");

    // The wap site gives scheme-relative links; they are fetched over
    // HTTPS, whatever scheme the wap site's own address has.
    int signed_count = 0;
    for (const auto& entry : entries) {
      std::string name = base::RegexFindString("[^>]+$", entry);
      if (ForumLine(name, SignEntry("https://" + base::RegexpSubmatchString("\"//([^\"]+)", entry)))) ++signed_count;
    }
    Printf("签到完成,本次签到 %d 个吧,已签到 %d  /  %d ", signed_count, signed_count, entries.size());
  }

 private:
  tieba::ForumSign SignEntry(const std::string& link) {
    auto page = Client().GET(link);
    if (!page) return tieba::Broken(page.error());
    if (tieba::IsVerifyPage(page.value())) return tieba::Verification("百度安全验证,自动跳过,请先在网页版跳过验证码");

    const std::string& body = page->Body();
    if (body.find(">签到<") != std::string::npos) {
      std::string path = base::RegexpSubmatchString("style=\"text-align:right;\"><a href=\"([^\"]+)", body);
      path = base::RegexpReplaceAllString("amp;", path, "");
      auto sign = Client().GET(SiteUrl() + path);
      if (!sign) return tieba::Broken(sign.error());
      return tieba::Signed();
    }
    if (body.find(">已签到<") != std::string::npos) return tieba::Signed();
    return tieba::SiteWords("x");
  }
};

}  // namespace

std::unique_ptr<Runer> NewTiebaWrap(QdStr qd) { return std::make_unique<TiebaWrap>(std::move(qd)); }

}  // namespace drivers
