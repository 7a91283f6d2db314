// The client: one libcurl easy handle per request, redirects decided here
// one by one, cookies and headers of every response carried over.
//
// Carry-over covers every response of a redirect chain, the redirect
// answers included: cookies a login redirect sets reach the client's later
// requests. The hops of one chain all send the headers built for its first
// request (the Cookie header only to the first host or its subdomains,
// Authorization and Proxy-Authorization only to the first origin).
//
// A call reads as three steps: Settle fixes what every hop shares, Send
// makes one hop, NextHop decides about a redirect; Do strings them together
// and carries each answer's cookies and headers over.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/regex.h"
#include "base/run_token.h"
#include "base/text.h"
#include "config/limits.h"
#include "reqkit/ca_file.h"
#include "reqkit/cookie.h"
#include "reqkit/document.h"
#include "reqkit/gbk.h"
#include "reqkit/reqkit.h"

namespace reqkit {
namespace {

constexpr int kMaxRedirects = 10;
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kLowSpeedSeconds = 120;  // under 1 byte/s this long: give up
constexpr const char* kDefaultUserAgent = "Mozilla/5.0 (compatible; vennick)";

void GlobalInit() {
  static const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)rc;
}

// "Get", "Post": the operation as error texts name it.
std::string Op(std::string_view method) {
  if (method.empty()) return "Get";
  std::string out = base::ToLowerAscii(method);
  if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
  return out;
}

base::Error UrlError(std::string_view method, std::string_view url, std::string_view reason) {
  return base::Error{Op(method) + " \"" + std::string(url) + "\": " + std::string(reason)};
}

// The origin of an absolute URL as the transport reads it.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case, without port
  std::string port;    // the scheme's default when the URL names none
  bool operator==(const Origin&) const = default;
};

// Parses an absolute URL the way the transport will; the error text on failure.
std::optional<std::string> ParseOrigin(const std::string& url, Origin* origin) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return "out of memory";
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &origin->scheme}, std::pair{CURLUPART_HOST, &origin->host},
                           std::pair{CURLUPART_PORT, &origin->port}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, CURLU_DEFAULT_PORT) == CURLUE_OK && text) {
      *out = base::ToLowerAscii(text);
      curl_free(text);
    }
  }
  if (origin->scheme != "http" && origin->scheme != "https") {
    return "unsupported protocol scheme \"" + origin->scheme + "\"";
  }
  if (origin->host.empty()) return std::string("no Host in request URL");
  return std::nullopt;
}

bool SameHostOrSubdomain(const std::string& host, const std::string& parent) {
  if (host == parent) return true;
  return host.size() > parent.size() && host.compare(host.size() - parent.size(), parent.size(), parent) == 0 &&
         host[host.size() - parent.size() - 1] == '.';
}

bool ValidHeaderValue(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::string TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return std::string(s);
}

// What one exchange received. The body stops growing at max_body bytes: the
// transport is then told to stop, and too_large says why it did.
struct Received {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last status line
  bool headers_done = false;  // the final (non-1xx) header block ended
  std::string body;
  int64_t max_body = 0;
  bool too_large = false;
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Received*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.empty()) return n;
  if (line.substr(0, 5) == "HTTP/") {
    // A new status line (1xx, proxy CONNECT, the final answer): start afresh.
    r->headers.clear();
    r->headers_done = false;
    size_t sp = line.find(' ');
    r->status = sp == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(sp + 1, 3)).c_str());
    return n;
  }
  if (line == "\r\n" || line == "\n") {
    if (r->status >= 200) r->headers_done = true;
    return n;
  }
  if ((line[0] == ' ' || line[0] == '\t') && !r->headers.empty()) {
    std::string more = TrimBlanks(line);
    if (!more.empty()) r->headers.back().second += " " + more;
    return n;
  }
  size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return n;
  r->headers.emplace_back(base::CanonicalHeaderKey(TrimBlanks(line.substr(0, colon))),
                          TrimBlanks(line.substr(colon + 1)));
  return n;
}

// Called with the body as it arrives, already decompressed when the
// transport decodes gzip, so a small compressed answer cannot grow past the
// limit in memory either.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* r = static_cast<Received*>(user);
  size_t n = size * count;
  if (static_cast<int64_t>(r->body.size() + n) > r->max_body) {
    r->too_large = true;
    return 0;  // anything but n makes the transport stop with a write error
  }
  r->body.append(data, n);
  return n;
}

// Proxies from the environment are used, except for the loopback host.
std::string NoProxyList() {
  std::string list = "localhost,127.0.0.1,::1";
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(name); v && *v) {
      list = std::string(v) + "," + list;
      break;
    }
  }
  return list;
}

// One request of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  const std::string* body = nullptr;  // none: no body
  bool send_cookie = true;
  // Authorization and Proxy-Authorization go only to the first request's
  // origin; once a redirect has left it they stay behind for the rest of
  // the chain, as browsers and curl do.
  bool send_credentials = true;
};

// What every hop of one call shares, fixed before the first.
struct CallSettings {
  Header header;  // the client's, then the request's; cookies folded into Cookie
  bool decode_gzip = true;
  bool clear_redirect = false;
  int64_t timeout_ms = 0;
  std::chrono::steady_clock::time_point deadline;
  int64_t max_body = 0;
  std::string no_proxy;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

bool Withheld(const std::string& name, const Hop& hop) {
  if (name == "Cookie") return !hop.send_cookie;
  if (name == "Authorization" || name == "Proxy-Authorization") return !hop.send_credentials;
  return false;
}

// The header lines for one hop; the error text on a bad name or value.
std::optional<std::string> HeaderLines(const Header& header, const Hop& hop, bool with_body, Slist* out) {
  static const char* const kNeverWritten[] = {"Host", "Content-Length", "Transfer-Encoding", "Trailer"};
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next) list = next;
  };
  for (const auto& [name, values] : header) {
    bool skip = false;
    for (const char* never : kNeverWritten) skip = skip || name == never;
    if (skip || Withheld(name, hop) || values.empty()) continue;
    if (!internal::IsToken(name)) {
      out->reset(list);
      return "invalid header field name \"" + name + "\"";
    }
    for (const std::string& value : values) {
      if (!ValidHeaderValue(value)) {
        out->reset(list);
        return "invalid header field value for \"" + name + "\"";
      }
    }
    if (name == "User-Agent") {  // only the first value goes out
      add(values[0].empty() ? "User-Agent:" : "User-Agent: " + values[0]);
      continue;
    }
    for (const std::string& value : values) add(value.empty() ? name + ";" : name + ": " + value);
  }
  // Keep libcurl from adding headers of its own.
  if (!header.count("User-Agent")) add(std::string("User-Agent: ") + kDefaultUserAgent);
  if (!header.count("Accept")) add("Accept:");
  if (!header.count("Expect")) add("Expect:");
  if (with_body && !header.count("Content-Type")) add("Content-Type:");
  out->reset(list);
  return std::nullopt;
}

// Step 1: the settings of a call from the client's and the request's.
CallSettings Settle(const ReqkitConfig& client, const RequestConfig* request) {
  CallSettings call;
  AppendHeader(call.header, client.header);
  if (request) AppendHeader(call.header, request->header);
  auto add_cookie = [&call](const Cookie& c) {
    std::string pair = internal::CookiePair(c);
    auto it = call.header.find("Cookie");
    if (it != call.header.end() && !it->second.empty() && !it->second[0].empty()) {
      it->second = {it->second[0] + "; " + pair};
    } else {
      call.header["Cookie"] = {pair};
    }
  };
  for (const Cookie& c : client.cookies) add_cookie(c);
  if (request) {
    for (const Cookie& c : request->cookies) add_cookie(c);
  }
  call.decode_gzip = !call.header.count("Accept-Encoding");
  call.clear_redirect = client.clear_redirect || (request && request->clear_redirect);
  call.timeout_ms = request && request->timeout_ms > 0 ? request->timeout_ms : client.timeout_ms;
  call.deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(call.timeout_ms > 0 ? call.timeout_ms : 0);
  call.max_body = config::MaxBodyBytes();
  call.no_proxy = NoProxyList();
  return call;
}

// Step 2: one hop on the handle. Fills got and returns the transport's
// error text, if any.
std::optional<std::string> Send(CURL* h, const CallSettings& call, const Hop& hop, Received* got) {
  const bool with_body = hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
  Slist lines;
  if (auto err = HeaderLines(call.header, hop, with_body && hop.method != "HEAD", &lines)) return err;
  got->max_body = call.max_body;
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_reset(h);
  curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  const CaSource ca = FindCaSource();
  curl_easy_setopt(h, ca.directory ? CURLOPT_CAPATH : CURLOPT_CAINFO, ca.path.c_str());
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(h, CURLOPT_NOPROXY, call.no_proxy.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  // A run stopped by its owner aborts the transfer it is waiting on (curl
  // asks about once a second even while nothing arrives).
  if (base::CurrentRun()) {
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, +[](void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
      return base::RunStopped() ? 1 : 0;
    });
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, got);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, got);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
  if (call.decode_gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (call.timeout_ms > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(call.deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count() > 0 ? left.count() : 1));
  }
  static const std::string kEmpty;
  if (hop.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (with_body) {
    const std::string& body = hop.body ? *hop.body : kEmpty;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    if (hop.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  } else if (hop.method == "GET") {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
  }

  if (base::RunStopped()) return std::string(base::StopReason());
  CURLcode rc = curl_easy_perform(h);
  if (rc == CURLE_ABORTED_BY_CALLBACK && base::RunStopped()) return std::string(base::StopReason());
  if (got->too_large) {
    return "answer body larger than " + config::FormatSize(call.max_body) +
           " (VENNICK_MAX_BODY); reading stopped there";
  }
  if (rc == CURLE_OK) return std::nullopt;
  // curl says how long a failed connect took; the time only makes the same
  // failure read differently from one run to the next.
  return errbuf[0] ? base::RegexpReplaceAllString(R"( after \d+ ms)", errbuf, "")
                   : std::string(curl_easy_strerror(rc));
}

// The answer's header set. A body that was decompressed loses the
// Content-Encoding and Content-Length that described it on the wire.
Header ReceivedHeader(Received& got, bool decoded_gzip) {
  Header header;
  for (auto& [name, value] : got.headers) header[name].push_back(std::move(value));
  if (decoded_gzip && header.count("Content-Encoding")) {
    header.erase("Content-Encoding");
    header.erase("Content-Length");
  }
  return header;
}

// Step 3, the redirect decision after hop number made (1 for the first):
// the next hop to make, none to deliver this answer, or the error that ends
// the call. Records the redirect on resp.
base::Result<std::optional<Hop>> NextHop(CURL* h, const CallSettings& call, const std::string& method,
                                         const Origin& first, const Hop& hop, int made, long status,
                                         const Header& got_header, Response::RedirectRecord* record) {
  bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
  auto location = got_header.find("Location");
  if (!redirect || location == got_header.end() || location->second.empty() || location->second[0].empty()) {
    return std::optional<Hop>();
  }
  const std::string& loc = location->second[0];
  char* next_url = nullptr;
  curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next_url);
  if (!next_url) return UrlError(method, hop.url, "failed to parse Location header \"" + loc + "\"");
  record->count = made;
  if (made == 1) {
    record->is_redirect = true;
    record->code = static_cast<int>(status);
  }
  if (call.clear_redirect) return std::optional<Hop>();
  if (made >= kMaxRedirects) return UrlError(method, loc, "stopped after 10 redirects");
  Hop next;
  next.url = next_url;
  if (status == 307 || status == 308) {
    next.method = hop.method;
    next.body = hop.body;
  } else {
    next.method = hop.method == "GET" || hop.method == "HEAD" ? hop.method : "GET";
  }
  Origin where;
  if (auto err = ParseOrigin(next.url, &where)) return UrlError(method, next.url, *err);
  next.send_cookie = SameHostOrSubdomain(where.host, first.host);
  next.send_credentials = hop.send_credentials && where == first;
  return std::optional<Hop>(std::move(next));
}

}  // namespace

Reqkit::Reqkit(ReqkitConfig config) : config_(std::move(config)), own_header_(config_.header) { GlobalInit(); }

base::Result<Response> Reqkit::GET(const std::string& url, const RequestConfig* request) {
  return Do("GET", url, request);
}
base::Result<Response> Reqkit::POST(const std::string& url, const RequestConfig* request) {
  return Do("POST", url, request);
}
base::Result<Response> Reqkit::PUT(const std::string& url, const RequestConfig* request) {
  return Do("PUT", url, request);
}
base::Result<Response> Reqkit::PATCH(const std::string& url, const RequestConfig* request) {
  return Do("PATCH", url, request);
}
base::Result<Response> Reqkit::DELETE(const std::string& url, const RequestConfig* request) {
  return Do("DELETE", url, request);
}

void Reqkit::Carry(const Header& got) {
  if (auto it = got.find("Set-Cookie"); it != got.end()) {
    for (const std::string& line : it->second) {
      auto cookie = internal::ParseSetCookie(line);
      if (!cookie) continue;
      auto same = std::find_if(config_.cookies.begin(), config_.cookies.end(),
                               [&](const Cookie& c) { return c.name == cookie->name; });
      if (same != config_.cookies.end()) {
        same->value = std::move(cookie->value);
      } else {
        config_.cookies.push_back(std::move(*cookie));
      }
    }
  }
  for (const auto& [name, values] : got) carried_[name] = values;
  config_.header = own_header_;
  AppendHeader(config_.header, carried_);
}

base::Result<Response> Reqkit::Do(std::string_view method_in, const std::string& url, const RequestConfig* request) {
  std::string method(method_in.empty() ? "GET" : method_in);
  if (!internal::IsToken(method)) return base::Error{"net/http: invalid method \"" + method + "\""};
  const CallSettings call = Settle(config_, request);
  Hop hop;
  hop.method = method;
  hop.url = BuildUrl(url, request ? request->params : Params{});
  hop.body = request && request->body ? &*request->body : nullptr;
  Origin first;
  if (auto err = ParseOrigin(hop.url, &first)) return UrlError(method, hop.url, *err);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return UrlError(method, hop.url, "cannot create a transfer handle");
  Response resp;
  for (int made = 1;; ++made) {
    Received got;
    auto failure = Send(easy.get(), call, hop, &got);
    Header got_header = ReceivedHeader(got, call.decode_gzip);
    // An answer that arrived carries its cookies and headers over, even
    // when reading its body failed afterwards.
    if (got.headers_done) Carry(got_header);
    if (failure) return UrlError(method, hop.url, *failure);

    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    auto next = NextHop(easy.get(), call, method, first, hop, made, status, got_header, &resp.redirect_);
    if (!next) return next.error();
    if (next.value()) {
      hop = std::move(*next.value());
      continue;
    }
    resp.status_ = static_cast<int>(status);
    resp.headers_ = std::move(got_header);
    static_cast<Node&>(resp) = DocumentAccess::Wrap(DecodeBody(std::move(got.body)), hop.url);
    return resp;
  }
}

}  // namespace reqkit
