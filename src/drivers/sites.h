#pragma once
// The sites, one row each: everything the service knows of a site outside
// its driver file. The driver factory, the catalogue the API shows and the
// address settings all read these rows, so a new site is its driver file
// plus one row in sites.cc.
#include <memory>
#include <vector>

#include "config/settings.h"
#include "drivers/base.h"

namespace drivers {

using Maker = std::unique_ptr<Runer> (*)(QdStr);

struct SiteRow {
  const char* key;           // the template type, compared exactly
  const char* display_name;  // the driver's start line
  const char* name;          // the name offered when choosing a type
  const char* hint;          // the catalogue's hint ("msg")
  Maker make;
  config::Site address;  // the base address the catalogue shows
  const char* page;      // appended to the address in the catalogue
};

// Every site, in the order of the factory's catalogue.
const std::vector<SiteRow>& Sites();

}  // namespace drivers
