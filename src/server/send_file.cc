// The static file server of users' files: content types, conditional and
// ranged answers, streamed from disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>

#include "base/text.h"
#include "server/http.h"

namespace server {
namespace {

constexpr const char* kTextType = "text/plain; charset=utf-8";

// "Mon, 02 Jan 2006 15:04:05 GMT".
std::string HttpDate(time_t t) {
  struct tm tm;
  gmtime_r(&t, &tm);
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

// The three date forms HTTP/1.1 allows; false when none fits.
bool ParseHttpDate(const std::string& text, time_t* out) {
  static const char* formats[] = {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"};
  for (const char* format : formats) {
    struct tm tm;
    std::memset(&tm, 0, sizeof tm);
    const char* end = strptime(text.c_str(), format, &tm);
    if (end && *end == '\0') {
      *out = timegm(&tm);
      return true;
    }
  }
  return false;
}

bool AllDigits(std::string_view s) {
  if (s.empty() || s.size() > 18) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

enum class RangeKind { kWhole, kPart, kUnsatisfiable };

// One byte range of a "Range" header against a file of size bytes. Several
// ranges are answered with the whole file, as the standard allows.
RangeKind ParseRange(const std::string& header, int64_t size, int64_t* start, int64_t* length) {
  constexpr std::string_view kPrefix = "bytes=";
  if (header.compare(0, kPrefix.size(), kPrefix) != 0) return RangeKind::kUnsatisfiable;
  std::vector<std::string> specs;
  for (const std::string& piece : base::Split(std::string_view(header).substr(kPrefix.size()), ",")) {
    std::string spec = base::TrimSpace(piece);
    if (!spec.empty()) specs.push_back(spec);
  }
  if (specs.empty()) return RangeKind::kUnsatisfiable;
  if (specs.size() > 1) return RangeKind::kWhole;
  const std::string& spec = specs[0];
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return RangeKind::kUnsatisfiable;
  std::string first = base::TrimSpace(spec.substr(0, dash));
  std::string last = base::TrimSpace(spec.substr(dash + 1));
  if (first.empty()) {
    if (!AllDigits(last)) return RangeKind::kUnsatisfiable;
    int64_t n = std::stoll(last);
    if (n == 0 || size == 0) return RangeKind::kUnsatisfiable;
    if (n > size) n = size;
    *start = size - n;
    *length = n;
    return RangeKind::kPart;
  }
  if (!AllDigits(first)) return RangeKind::kUnsatisfiable;
  int64_t a = std::stoll(first);
  if (a >= size) return RangeKind::kUnsatisfiable;
  int64_t b = size - 1;
  if (!last.empty()) {
    if (!AllDigits(last)) return RangeKind::kUnsatisfiable;
    b = std::stoll(last);
    if (b < a) return RangeKind::kUnsatisfiable;
    if (b >= size) b = size - 1;
  }
  *start = a;
  *length = b - a + 1;
  return RangeKind::kPart;
}

// An open file, closed when the last holder (the answer) lets go.
std::shared_ptr<int> Hold(int fd) {
  return std::shared_ptr<int>(new int(fd), [](int* p) {
    ::close(*p);
    delete p;
  });
}

bool LooksLikeUtf8Text(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1b) return false;
      if (c == 0x7f) return false;
      ++i;
      continue;
    }
    int n = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
    if (n < 0 || c == 0xC0 || c == 0xC1 || c > 0xF4) return false;
    if (i + n >= s.size()) {
      // A sequence cut by the end of the sniffed head still counts as text.
      for (size_t k = i + 1; k < s.size(); ++k) {
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return false;
      }
      return true;
    }
    for (int k = 1; k <= n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Files

std::string ContentTypeByExtension(const std::string& path) {
  static const std::pair<const char*, const char*> kTypes[] = {
      {".txt", "text/plain; charset=utf-8"},
      {".log", "text/plain; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".md", "text/markdown; charset=utf-8"},
      {".csv", "text/csv; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".wasm", "application/wasm"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
  };
  size_t slash = path.find_last_of('/');
  size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = base::ToLowerAscii(path.substr(dot));
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "";
}

std::string SniffContentType(std::string_view head) {
  static const std::pair<std::string_view, const char*> kSignatures[] = {
      {std::string_view("\x89PNG\r\n\x1a\n", 8), "image/png"},
      {std::string_view("\xff\xd8\xff", 3), "image/jpeg"},
      {"GIF87a", "image/gif"},
      {"GIF89a", "image/gif"},
      {"%PDF-", "application/pdf"},
      {std::string_view("\x1f\x8b\x08", 3), "application/x-gzip"},
      {std::string_view("PK\x03\x04", 4), "application/zip"},
  };
  for (const auto& [magic, type] : kSignatures) {
    if (head.substr(0, magic.size()) == magic) return type;
  }
  return LooksLikeUtf8Text(head) ? kTextType : "application/octet-stream";
}

namespace {

// Files up to this size are answered from one read (see SendFile).
constexpr int64_t kSnapshotLimit = 1 << 20;

// Opens path for sending; answers 404 / 403 / 500 itself and returns
// nullptr when it cannot be sent. Folders and special files are not served.
std::shared_ptr<int> OpenForSending(Request& r, const std::string& path, struct stat* st) {
  // O_NONBLOCK keeps a FIFO from blocking the open; regular files ignore it.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) SendStatus(r, 404, "404 page not found");
    else if (err == EACCES || err == EPERM) SendStatus(r, 403, "403 Forbidden");
    else SendStatus(r, 500, "500 Internal Server Error");
    return nullptr;
  }
  auto file = Hold(fd);
  if (::fstat(fd, st) != 0) {
    SendStatus(r, 500, "500 Internal Server Error");
    return nullptr;
  }
  if (!S_ISREG(st->st_mode)) {
    SendStatus(r, 404, "404 page not found");
    return nullptr;
  }
  return file;
}

// A small file (a user's log, a script) is read whole first: a run may
// empty the log while it is sent, and the answer must stay consistent.
std::optional<std::string> ReadSnapshot(int fd, const struct stat& st) {
  if (st.st_size > kSnapshotLimit) return std::nullopt;
  std::string data(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < data.size()) {
    ssize_t n = ::pread(fd, data.data() + got, data.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  data.resize(got);
  return data;
}

// true when the client's copy is current (If-Modified-Since): 304 is set.
bool NotModified(Request& r, const struct stat& st) {
  if ((r.method() != "GET" && r.method() != "HEAD") || r.has_header("If-None-Match") ||
      !r.has_header("If-Modified-Since") || st.st_mtime <= 0) {
    return false;
  }
  time_t since = 0;
  if (!ParseHttpDate(r.header("If-Modified-Since"), &since) || st.st_mtime > since) return false;
  r.answer().status = 304;
  return true;
}

// The file's type by extension, else sniffed from its first bytes.
std::string FileContentType(int fd, const std::string& path) {
  std::string type = ContentTypeByExtension(path);
  if (!type.empty()) return type;
  char head[512];
  ssize_t n = ::pread(fd, head, sizeof head, 0);
  return SniffContentType(std::string_view(head, n > 0 ? static_cast<size_t>(n) : 0));
}

// User files are never active content on the service's origin: no type
// sniffing, and a sandbox that runs no script even when opened directly
// (on every answer, refusals included).
void MarkInactive(Answer& a) {
  a.Set("X-Content-Type-Options", "nosniff");
  a.Set("Content-Security-Policy", "sandbox; frame-ancestors 'none'");
}

// Types that could run script in a browser are sent as plain text.
std::string InactiveType(const std::string& type) { return IsActiveContentType(type) ? kTextType : type; }

// Applies the Range header (and If-Range) to a file of size bytes: the
// status, Content-Range and the part to send. false after answering 416.
bool ApplyRange(Request& r, int64_t size, const std::string& last_modified, int64_t* start, int64_t* length) {
  Answer& res = r.answer();
  *start = 0;
  *length = size;
  res.status = 200;
  if (!r.has_header("Range")) return true;
  if (r.has_header("If-Range") && r.header("If-Range") != last_modified) return true;
  switch (ParseRange(r.header("Range"), size, start, length)) {
    case RangeKind::kWhole:
      *start = 0;
      *length = size;
      return true;
    case RangeKind::kUnsatisfiable:
      res.Set("Content-Range", "bytes */" + std::to_string(size));
      SendStatus(r, 416, "416 Requested Range Not Satisfiable");
      return false;
    case RangeKind::kPart:
      res.status = 206;
      res.Set("Content-Range", "bytes " + std::to_string(*start) + "-" +
                                          std::to_string(*start + *length - 1) + "/" + std::to_string(size));
      return true;
  }
  return true;
}

// The body: from the snapshot, or sent from the open file by the kernel
// (sendfile), never passing through this process's memory.
void SendBody(Answer& a, std::shared_ptr<int> file, const std::optional<std::string>& snapshot, int64_t start,
              int64_t length, const std::string& type) {
  a.Set("Content-Type", type);
  if (length == 0) return;
  if (snapshot) {
    a.body = snapshot->substr(static_cast<size_t>(start), static_cast<size_t>(length));
    return;
  }
  a.file = std::move(file);
  a.file_offset = start;
  a.file_length = length;
}

}  // namespace

bool IsActiveContentType(std::string_view type) {
  std::string t = base::ToLowerAscii(type.substr(0, type.find(';')));
  t = base::TrimSpace(t);
  static const char* kActive[] = {"text/html",        "application/xhtml+xml", "image/svg+xml",
                                  "text/xml",         "application/xml",       "text/xsl",
                                  "text/javascript",  "application/javascript", "application/x-javascript",
                                  "text/ecmascript",  "application/ecmascript"};
  for (const char* a : kActive) {
    if (t == a) return true;
  }
  return base::EndsWith(t, "+xml");
}

void SendFile(Request& r, const std::string& path) {
  Answer& res = r.answer();
  MarkInactive(res);

  struct stat st;
  std::shared_ptr<int> file = OpenForSending(r, path, &st);
  if (!file) return;
  std::optional<std::string> snapshot = ReadSnapshot(*file, st);
  const int64_t size = snapshot ? static_cast<int64_t>(snapshot->size()) : st.st_size;
  const std::string last_modified = HttpDate(st.st_mtime);
  res.Set("Last-Modified", last_modified);
  res.Set("Accept-Ranges", "bytes");
  if (NotModified(r, st)) return;

  const std::string type = InactiveType(FileContentType(*file, path));
  int64_t start = 0, length = 0;
  if (!ApplyRange(r, size, last_modified, &start, &length)) return;
  SendBody(res, std::move(file), snapshot, start, length, type);
}

}  // namespace server
