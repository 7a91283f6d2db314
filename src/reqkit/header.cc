// Header sets: canonical names, values appended in order.
#include "base/text.h"
#include "reqkit/reqkit.h"

namespace reqkit {

Header NewHeader(std::initializer_list<std::pair<std::string, std::string>> entries) {
  Header h;
  // Entries whose names canonicalise alike collapse, the last one winning.
  for (const auto& [name, value] : entries) h[base::CanonicalHeaderKey(name)] = {value};
  return h;
}

void AppendHeader(Header& to, const Header& from) {
  // Inserting a vector's own range into itself is undefined, so self-append reads from a copy.
  if (&to == &from) {
    Header copy = from;
    AppendHeader(to, copy);
    return;
  }
  for (const auto& [name, values] : from) {
    auto& list = to[base::CanonicalHeaderKey(name)];
    list.insert(list.end(), values.begin(), values.end());
  }
}

ReqkitConfig& ReqkitConfig::AddHeader(const Header& h) {
  // Starting empty also canonicalises names already in header, which appending in place would
  // leave as spelled.
  Header merged;
  AppendHeader(merged, header);
  AppendHeader(merged, h);
  header = std::move(merged);
  return *this;
}

}  // namespace reqkit
