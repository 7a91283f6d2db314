// An empty web interface for the fuzz targets that run the HTTP layer.
#include "server/bundle.h"

namespace server {
const BundleFile kBundle[] = {{"", "", nullptr, 0}};
const size_t kBundleCount = 0;
}  // namespace server
