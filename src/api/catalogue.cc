/*
 * Copies each driver site row into a map entry; if two rows share a key, the later one wins.
 */
#include "api/catalogue.h"

#include "drivers/sites.h"

namespace api {

std::map<std::string, models::ApiAvailableTemplate> AvailableTemplates() {
  std::map<std::string, models::ApiAvailableTemplate> out;
  for (const drivers::SiteRow& site : drivers::Sites()) {
    out[site.key] = {site.name, site.hint, drivers::CatalogueUrl(site)};
  }
  return out;
}

}  // namespace api
