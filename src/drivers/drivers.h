#pragma once
// The driver factory and the catalogue of the template types (sites.h).
#include <memory>
#include <string>
#include <vector>

#include "drivers/base.h"
#include "models/models.h"

namespace drivers {

// Builds the driver for template.type (exact, case-sensitive), writes its
// start line and runs it to the end on the calling thread; returns the
// outcome the driver recorded. An exception out of the driver is written
// as a line of its text and comes back failed. A type the catalogue lacks
// does nothing, writes nothing and comes back ok.
Verdict New(logs::Logger& logger, const models::ApiUserTemplate& tpl);

// Builds a driver without running it; nullptr for an unknown type.
std::unique_ptr<Runer> NewQdObject(const std::string& type, logs::Logger& logger, const std::string& username,
                                   const std::string& cookie);

// One catalogue entry: the type key and the display name of the start line.
struct CatalogueEntry {
  const char* key;
  const char* display_name;
};
const std::vector<CatalogueEntry>& Catalogue();

}  // namespace drivers
