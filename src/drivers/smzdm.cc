// Smzdm ("smzdm"): the SMZDM user centre's daily check-in. The user page
// tells whether the cookie is still logged in; the check-in answers in JSON.
#include <string>

#include "base/json.h"
#include "base/regex.h"
#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {
namespace {

struct SmzdmObject {
  int error_code = 0;
  std::string error_msg;
  base::json::Json data;
};

struct SmzdmData {
  int add_point = 0;
  std::string slogan;
};

class Smzdm : public Runer {
 public:
  using Runer::Runer;

  void Run() override {
    AddHeader("Referer", SiteUrl() + "/");
    const std::string user_site = SecondUrl();

    auto user = Client().GET(user_site + "/user");
    if (!user) return RequestFailed(user.error());
    if (user->IsRedirect()) return LoggedOut("未登录");

    auto answer = Client().GET(user_site + "/user/checkin/jsonp_checkin");
    if (!answer) return RequestFailed(answer.error());

    SmzdmObject object;
    auto fields = [&](base::json::Reader& r) {
      r.Field("error_code", object.error_code);
      r.Field("error_msg", object.error_msg);
      r.Field("data", object.data);
    };
    if (!ReadJson(answer.value(), fields, "SmzdmObject")) return;

    if (!object.error_msg.empty()) return SiteRefuses(object.error_msg);
    if (object.error_code == 9999) return Failed("错误码 9999");
    if (object.error_code != 0) return SiteChanged("not found smzdm sign");

    // The check-in's own fields travel inside "data": encode it back and
    // read it as SmzdmData.
    SmzdmData data;
    auto data_decoded = base::json::DecodeText<SmzdmData>(base::json::Dump(object.data), data, "SmzdmData",
                                                          [](base::json::Reader& r, SmzdmData& d) {
                                                            r.Field("add_point", d.add_point);
                                                            r.Field("slogan", d.slogan);
                                                          });
    if (!data_decoded) return SiteChanged(data_decoded.error().message);
    SiteSays(base::RegexpReplaceAllString("<[^>]+>", data.slogan, ""));
  }
};

}  // namespace

std::unique_ptr<Runer> NewSmzdm(QdStr qd) { return std::make_unique<Smzdm>(std::move(qd)); }

}  // namespace drivers
