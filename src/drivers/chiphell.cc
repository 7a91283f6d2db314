// Chiphell: loading the home page with the cookie is the sign-in. The page
// answers 200 with or without a valid login, so "已发送签到请求" tells only
// that the request went out: unconfirmed. Another status is a failure.
#include <string>

#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

class Chiphell : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    auto home = Fetch(SiteUrl() + "/");
    if (!home) return;
    if (home->StatusCode() == 200) {
      Unconfirmed("已发送签到请求");
    } else {
      Failed(std::to_string(home->StatusCode()));
    }
  }
};

}  // namespace

std::unique_ptr<Runer> NewChiphell(QdStr qd) { return std::make_unique<Chiphell>(std::move(qd)); }

}  // namespace drivers
