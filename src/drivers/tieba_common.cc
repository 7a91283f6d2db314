#include "drivers/tieba_common.h"

namespace drivers::tieba {

std::string HostOf(std::string_view base_url) {
  size_t start = base_url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = base_url.find_first_of("/?#", start);
  return std::string(base_url.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string SchemeOf(std::string_view base_url) {
  size_t colon = base_url.find("://");
  if (colon == std::string_view::npos || colon == 0) return "https";
  return std::string(base_url.substr(0, colon));
}

}  // namespace drivers::tieba
