/*
 * Turns a stored template into a finished run: New() asks NewQdObject() for a driver, which fills
 * a QdStr from the matching Sites() row and the user's data, then runs that driver and hands back
 * its verdict.
 */
#include "drivers/drivers.h"

#include <algorithm>
#include <exception>

#include "base/text.h"
#include "drivers/sites.h"

namespace drivers {

const std::vector<CatalogueEntry>& Catalogue() {
  static const std::vector<CatalogueEntry> kCatalogue = [] {
    std::vector<CatalogueEntry> out;
    for (const SiteRow& site : Sites()) out.push_back({site.key, site.display_name});
    return out;
  }();
  return kCatalogue;
}

std::unique_ptr<Runer> NewQdObject(const std::string& type, logs::Logger& logger, const std::string& username,
                                   const std::string& cookie) {
  const auto& sites = Sites();
  auto it = std::find_if(sites.begin(), sites.end(), [&](const SiteRow& site) { return type == site.key; });
  if (it == sites.end()) return nullptr;
  QdStr qd;
  qd.name = it->display_name;
  qd.username = username;
  qd.header = reqkit::NewHeader({{"User-Agent", kUserAgent}, {"Cookie", cookie}});
  // Only a pointer is kept, so the logger must outlive the driver.
  qd.logger = &logger;
  qd.address = it->address;
  qd.second = it->second;
  return it->make(std::move(qd));
}

Verdict New(logs::Logger& logger, const models::ApiUserTemplate& tpl) {
  auto driver = NewQdObject(tpl.type, logger, tpl.use_name, tpl.use_value);
  // A maker that returns null ends here too, just like an unknown type.
  if (!driver) return {};
  try {
    driver->Result();
    driver->Run();
  } catch (const std::exception& e) {
    logger.Println(e.what());
    // This verdict replaces anything the driver recorded before it threw.
    return {config::outcome::kFailed, base::TrimSpace(e.what())};
  }
  return driver->verdict();
}

}  // namespace drivers
