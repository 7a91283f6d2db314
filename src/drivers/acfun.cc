// Acfun ("acfun"): one sign-in request answered in JSON.
#include <string>

#include "base/json.h"
#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

struct AcfunSign {
  int result = 0;
  std::string error_msg;
  std::string msg;
};

class Acfun : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    auto answer = Client().GET(SiteUrl() + "/rest/pc-direct/user/signIn");
    if (!answer) return RequestFailed(answer.error());

    AcfunSign sign;
    auto fields = [&](base::json::Reader& r) {
      r.Field("result", sign.result);
      r.Field("error_msg", sign.error_msg);
      r.Field("msg", sign.msg);
    };
    // ReadJson has already written and recorded the failure, so the run just ends here.
    if (!ReadJson(answer.value(), fields, "AcfunSign")) return;

    // The text alone decides, and msg goes first: with both texts present error_msg is not looked
    // at. Words in error_msg that match no known phrase count as a failure, while in msg they
    // count as ok. With both empty, the answer is recorded as a changed site.
    if (!sign.msg.empty()) return SiteSays(sign.msg);
    if (!sign.error_msg.empty()) return SiteRefuses(sign.error_msg);
    SiteChanged("not found acfun sign");
  }
};

}  // namespace

std::unique_ptr<Runer> NewAcfun(QdStr qd) { return std::make_unique<Acfun>(std::move(qd)); }

}  // namespace drivers
