// Bilibili ("bilibili"): the live-streaming area's daily sign-in, one
// request answered in JSON.
#include <string>

#include "base/json.h"
#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

struct BilibiliSignData {
  std::string text;
  std::string special_text;
};

struct BilibiliSign {
  int code = 0;
  std::string message;
  BilibiliSignData data;
};

class Bilibili : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    auto answer = Client().GET(SiteUrl() + "/sign/doSign");
    if (!answer) return RequestFailed(answer.error());

    BilibiliSign sign;
    auto fields = [&](base::json::Reader& r) {
      r.Field("code", sign.code);
      r.Field("message", sign.message);
      r.Object<BilibiliSignData>("data", sign.data, [](base::json::Reader& d, BilibiliSignData& data) {
        d.Field("text", data.text);
        d.Field("specialText", data.special_text);
      });
    };
    if (!ReadJson(answer.value(), fields, "BilibiliSign")) return;

    // The result text goes before the message. The comma is added even when special_text is empty,
    // so "ok" alone is written as "ok,".
    if (!sign.data.text.empty()) return SiteSays(sign.data.text + "," + sign.data.special_text);
    // The code decides how an unknown message is read: with code 0 it counts as ok, with another
    // code as failed. A message holding "重复签到" is recorded as already signed in under either code.
    if (!sign.message.empty()) return sign.code == 0 ? SiteSays(sign.message) : SiteRefuses(sign.message);
    // Reached when the answer parsed but held neither text, so there is nothing to judge by.
    SiteChanged("not found bilibili sign");
  }
};

}  // namespace

std::unique_ptr<Runer> NewBilibili(QdStr qd) { return std::make_unique<Bilibili>(std::move(qd)); }

}  // namespace drivers
