// The embedded web interface: GET / and GET, HEAD /assets/*filepath from
// the bundle built into the binary, with strong validators.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "server/bundle.h"
#include "server/router.h"

namespace server {
namespace {

const BundleFile* FindBundleFile(std::string_view path) {
  for (size_t i = 0; i < kBundleCount; ++i) {
    if (path == kBundle[i].path) return &kBundle[i];
  }
  return nullptr;
}

// Infers folders from file paths: "css" is one if some path goes on with a slash, as "css/a.css"
// does and "css2/a.css" does not. The empty path is the root. The size test must come first,
// because it keeps p[path.size()] in range.
bool IsBundleFolder(std::string_view path) {
  if (path.empty()) return kBundleCount > 0;
  for (size_t i = 0; i < kBundleCount; ++i) {
    std::string_view p = kBundle[i].path;
    if (p.size() > path.size() && p.substr(0, path.size()) == path && p[path.size()] == '/') return true;
  }
  return false;
}

// A quoted strong validator from the file's bytes (FNV-1a, 64 bits).
std::string BundleETag(const BundleFile& file) {
  uint64_t h = 14695981039346656037ull;
  for (size_t i = 0; i < file.size; ++i) {
    h ^= file.data[i];
    h *= 1099511628211ull;
  }
  // Two quotes, 16 hex digits and the terminating null take 19 bytes.
  char buf[24];
  std::snprintf(buf, sizeof buf, "\"%016llx\"", static_cast<unsigned long long>(h));
  return buf;
}

// Hashes the whole bundle once, on the first call, then finds a tag by the file's position in
// kBundle. The argument must therefore be an element of kBundle itself, since a copy would give a
// meaningless index.
const std::string& ETagOf(const BundleFile& file) {
  static const std::vector<std::string> tags = [] {
    std::vector<std::string> out;
    for (size_t i = 0; i < kBundleCount; ++i) out.push_back(BundleETag(kBundle[i]));
    return out;
  }();
  return tags[static_cast<size_t>(&file - kBundle)];
}

void SendBundleFile(Request& r, const BundleFile& file, const char* content_type) {
  Answer& res = r.answer();
  const std::string& etag = ETagOf(file);
  // Set before the comparison so that a 304 answer carries the tag too.
  res.Set("ETag", etag);
  if (r.has_header("If-None-Match") && r.header("If-None-Match") == etag) {
    res.status = 304;
    return;
  }
  res.status = 200;
  res.Set("Content-Type", content_type);
  res.static_body = std::string_view(reinterpret_cast<const char*>(file.data), file.size);
}

// Cleans a bundle path: no empty or "." segments, ".." goes up (never above
// the root).
std::string CleanBundlePath(std::string_view path) {
  // Holds views into the strings of segments, which must stay alive until the join below.
  std::vector<std::string_view> kept;
  const std::vector<std::string> segments = base::Split(path, "/");
  for (std::string_view seg : segments) {
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      // With nothing left to drop, the ".." is ignored: "a/../../b" becomes "b".
      if (!kept.empty()) kept.pop_back();
      continue;
    }
    kept.push_back(seg);
  }
  std::string out;
  for (std::string_view seg : kept) {
    if (!out.empty()) out += '/';
    out += seg;
  }
  return out;
}

}  // namespace

void ServeIndex(Request& r) {
  const BundleFile* index = FindBundleFile("dist/index.html");
  if (!index) return SendStatus(r, 404, kNotFoundText);
  SendBundleFile(r, *index, "text/html; charset=utf-8");
}

void ServeAsset(Request& r) {
  std::string path = CleanBundlePath(r.params["filepath"]);
  const BundleFile* file = FindBundleFile(path);
  // A folder answers with its index: "docs/" is cleaned to "docs" and tried as "docs/index.html",
  // the root as "index.html". Without such an index file stays null and the answer is 404.
  if (!file && IsBundleFolder(path)) file = FindBundleFile(path.empty() ? "index.html" : path + "/index.html");
  if (!file) {
    r.answer().status = 404;
    return;
  }
  SendBundleFile(r, *file, file->content_type);
}

}  // namespace server
