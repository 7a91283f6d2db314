#pragma once
#include <cstddef>

namespace server {

// One file of the embedded web interface. `path` is relative to the bundle
// root and starts with "dist/" (for example "dist/index.html").
struct BundleFile {
  const char* path;
  const char* content_type;
  const unsigned char* data;
  size_t size;
};

// Generated at build time from the web interface's built folder, sorted by path.
extern const BundleFile kBundle[];
extern const size_t kBundleCount;

}  // namespace server
