#include "drivers/drivers.h"

namespace drivers {

const std::vector<CatalogueEntry>& Catalogue() {
  static const std::vector<CatalogueEntry> kCatalogue = {};
  return kCatalogue;
}

std::unique_ptr<Runer> NewQdObject(const std::string&, logs::Logger&, const std::string&, const std::string&) {
  return nullptr;
}

void New(logs::Logger& logger, const models::ApiUserTemplate& tpl) {
  auto driver = NewQdObject(tpl.type, logger, tpl.use_name, tpl.use_value);
  if (!driver) return;
  driver->Result();
  driver->Run();
}

}  // namespace drivers
