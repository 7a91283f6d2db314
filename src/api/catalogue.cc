#include "api/catalogue.h"

#include "drivers/sites.h"

namespace api {

std::map<std::string, models::ApiAvailableTemplate> AvailableTemplates() {
  std::map<std::string, models::ApiAvailableTemplate> out;
  for (const drivers::SiteRow& site : drivers::Sites()) {
    out[site.key] = {site.name, site.hint, config::BaseUrl(site.address) + site.page};
  }
  return out;
}

}  // namespace api
