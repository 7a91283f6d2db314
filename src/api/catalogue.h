#pragma once
// The catalogue of template types as the API shows it: the name offered to
// the user when choosing a type and the site's address.
#include <map>
#include <string>

#include "models/models.h"

namespace api {

// Type key -> entry, built afresh from the current site addresses; the map
// keeps the keys in byte order, the order the answer is written in.
std::map<std::string, models::ApiAvailableTemplate> AvailableTemplates();

}  // namespace api
