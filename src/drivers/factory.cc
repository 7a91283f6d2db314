#include "drivers/drivers.h"

#include <algorithm>

#include "drivers/makers.h"

namespace drivers {
namespace {

using Maker = std::unique_ptr<Runer> (*)(QdStr);

struct Entry {
  const char* key;
  const char* display_name;
  Maker make;
};

// The fourteen template types: key (compared exactly), start-line name, maker.
const Entry kEntries[] = {
    {"v2ex", "v2ex", NewV2ex},
    {"smzdm", "什么值得买(网页版)", NewSmzdm},
    {"tieba", "百度贴吧Wrap版", NewTiebaWrap},
    {"tieba_web", "百度贴吧网页版", NewTiebaWeb},
    {"tieba_webauto", "百度贴吧网页版一键签到", NewTiebaWebAuto},
    {"acfun", "acfun", NewAcfun},
    {"bilibili", "哔哩哔哩直播区", NewBilibili},
    {"music163", "网易云音乐", NewMusic163},
    {"hao4k", "好4K", NewHao4K},
    {"hao4ksj", "4K世界", NewHao4KSJ},
    {"mydigit", "数码之家", NewMydigit},
    {"pojie52", "吾爱破解论坛", NewPojie52},
    {"hostloc", "hostloc", NewHostLoc},
    {"chiphell", "Chiphell", NewChiphell},
};

}  // namespace

const std::vector<CatalogueEntry>& Catalogue() {
  static const std::vector<CatalogueEntry> kCatalogue = [] {
    std::vector<CatalogueEntry> out;
    for (const auto& e : kEntries) out.push_back({e.key, e.display_name});
    return out;
  }();
  return kCatalogue;
}

std::unique_ptr<Runer> NewQdObject(const std::string& type, logs::Logger& logger, const std::string& username,
                                   const std::string& cookie) {
  const auto* end = std::end(kEntries);
  const auto* it = std::find_if(std::begin(kEntries), end, [&](const Entry& e) { return type == e.key; });
  if (it == end) return nullptr;
  QdStr qd;
  qd.name = it->display_name;
  qd.username = username;
  qd.header = reqkit::NewHeader({{"User-Agent", kUserAgent}, {"Cookie", cookie}});
  qd.logger = &logger;
  return it->make(std::move(qd));
}

void New(logs::Logger& logger, const models::ApiUserTemplate& tpl) {
  auto driver = NewQdObject(tpl.type, logger, tpl.use_name, tpl.use_value);
  if (!driver) return;
  driver->Result();
  driver->Run();
}

}  // namespace drivers
