// GET /api/available-template: the catalogue of template types.
#include "api/catalogue.h"
#include "api/handlers.h"

namespace api {

void AvailableTemplate::GET(Request& r) {
  base::json::Ordered out = base::json::Ordered::object();
  for (const auto& [key, entry] : AvailableTemplates()) out[key] = models::ToJson(entry);
  server::ReplyResult(r, out);
}

}  // namespace api
