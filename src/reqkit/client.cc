// The client: one libcurl easy handle per request, redirects decided here
// one by one, cookies and headers of every response carried over.
//
// Carry-over covers every response of a redirect chain, the redirect
// answers included: cookies a login redirect sets reach the client's later
// requests. The hops of one chain all send the headers built for its first
// request (the Cookie header only to the first host or its subdomains).
#include <curl/curl.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "base/regex.h"
#include "base/text.h"
#include "reqkit/ca_file.h"
#include "reqkit/cookie.h"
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

struct UrlInfo {
  std::string scheme;  // lower case
  std::string host;    // lower case, without port
};

// Parses an absolute URL the way the transport will; the error text on failure.
std::optional<std::string> ParseUrl(const std::string& url, UrlInfo* info) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u) return "out of memory";
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::string(curl_url_strerror(rc));
  for (auto [part, out] : {std::pair{CURLUPART_SCHEME, &info->scheme}, std::pair{CURLUPART_HOST, &info->host}}) {
    char* text = nullptr;
    if (curl_url_get(u.get(), part, &text, 0) == CURLUE_OK && text) {
      *out = base::ToLowerAscii(text);
      curl_free(text);
    }
  }
  if (info->scheme != "http" && info->scheme != "https") {
    return "unsupported protocol scheme \"" + info->scheme + "\"";
  }
  if (info->host.empty()) return std::string("no Host in request URL");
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

// What one exchange received.
struct Received {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // of the last status line
  bool headers_done = false;  // the final (non-1xx) header block ended
  std::string body;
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

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Received*>(user)->body.append(data, size * count);
  return size * count;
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

struct Hop {
  std::string method;
  std::string url;
  const std::string* body = nullptr;  // none: no body
  bool send_cookie = true;
};

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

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
    if (skip || (name == "Cookie" && !hop.send_cookie) || values.empty()) continue;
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

}  // namespace

Reqkit::Reqkit(ReqkitConfig config) : config_(std::move(config)) { GlobalInit(); }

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

base::Result<Response> Reqkit::Do(std::string_view method_in, const std::string& url, const RequestConfig* request) {
  std::string method(method_in.empty() ? "GET" : method_in);
  if (!internal::IsToken(method)) return base::Error{"net/http: invalid method \"" + method + "\""};

  // Headers: the client's, then the request's; cookies folded into Cookie.
  Header header;
  AppendHeader(header, config_.header);
  if (request) AppendHeader(header, request->header);
  auto add_cookie = [&header](const Cookie& c) {
    std::string pair = internal::CookiePair(c);
    auto it = header.find("Cookie");
    if (it != header.end() && !it->second.empty() && !it->second[0].empty()) {
      it->second = {it->second[0] + "; " + pair};
    } else {
      header["Cookie"] = {pair};
    }
  };
  for (const Cookie& c : config_.cookies) add_cookie(c);
  if (request) {
    for (const Cookie& c : request->cookies) add_cookie(c);
  }
  const bool decode_gzip = !header.count("Accept-Encoding");
  const bool clear_redirect = config_.clear_redirect || (request && request->clear_redirect);
  int64_t timeout_ms = request && request->timeout_ms > 0 ? request->timeout_ms : config_.timeout_ms;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms > 0 ? timeout_ms : 0);

  Hop hop;
  hop.method = method;
  hop.url = BuildUrl(url, request ? request->params : Params{});
  hop.body = request && request->body ? &*request->body : nullptr;
  UrlInfo first;
  if (auto err = ParseUrl(hop.url, &first)) return UrlError(method, hop.url, *err);

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) return UrlError(method, hop.url, "cannot create a transfer handle");
  CURL* h = easy.get();
  const std::string no_proxy = NoProxyList();
  const CaSource ca = FindCaSource();
  Response resp;
  for (int made = 0;;) {
    const bool with_body =
        hop.body || hop.method == "POST" || hop.method == "PUT" || hop.method == "PATCH";
    Slist lines;
    if (auto err = HeaderLines(header, hop, with_body && hop.method != "HEAD", &lines)) {
      return UrlError(method, hop.url, *err);
    }
    Received got;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_reset(h);
    curl_easy_setopt(h, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, ca.directory ? CURLOPT_CAPATH : CURLOPT_CAINFO, ca.path.c_str());
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &got);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &got);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    if (decode_gzip) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip");
    if (timeout_ms > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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

    CURLcode rc = curl_easy_perform(h);
    ++made;

    Header got_header;
    for (auto& [name, value] : got.headers) got_header[name].push_back(std::move(value));
    if (decode_gzip && got_header.count("Content-Encoding")) {
      got_header.erase("Content-Encoding");
      got_header.erase("Content-Length");
    }
    if (got.headers_done) {
      // The answer arrived: its cookies and headers join the client's.
      if (auto it = got_header.find("Set-Cookie"); it != got_header.end()) {
        for (const std::string& line : it->second) {
          if (auto c = internal::ParseSetCookie(line)) config_.cookies.push_back(std::move(*c));
        }
      }
      config_.AddHeader(got_header);
    }
    if (rc != CURLE_OK) {
      // curl says how long a failed connect took; the time only makes the
      // same failure read differently from one run to the next.
      std::string reason = errbuf[0] ? base::RegexpReplaceAllString(R"( after \d+ ms)", errbuf, "")
                                     : std::string(curl_easy_strerror(rc));
      return UrlError(method, hop.url, reason);
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    bool redirect = status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    auto location = got_header.find("Location");
    if (redirect && location != got_header.end() && !location->second.empty() && !location->second[0].empty()) {
      const std::string& loc = location->second[0];
      char* next_url = nullptr;
      curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next_url);
      if (!next_url) return UrlError(method, hop.url, "failed to parse Location header \"" + loc + "\"");
      resp.redirect_count_ = made;
      if (made == 1) {
        resp.is_redirect_ = true;
        resp.code_ = static_cast<int>(status);
      }
      if (!clear_redirect) {
        if (made >= kMaxRedirects) return UrlError(method, loc, "stopped after 10 redirects");
        Hop next;
        next.url = next_url;
        if (status == 307 || status == 308) {
          next.method = hop.method;
          next.body = hop.body;
        } else {
          next.method = hop.method == "GET" || hop.method == "HEAD" ? hop.method : "GET";
        }
        UrlInfo where;
        if (auto err = ParseUrl(next.url, &where)) return UrlError(method, next.url, *err);
        next.send_cookie = SameHostOrSubdomain(where.host, first.host);
        hop = std::move(next);
        continue;
      }
    }

    resp.status_ = static_cast<int>(status);
    resp.headers_ = std::move(got_header);
    auto decoded = DecodeEncoding(got.body);
    resp.body_ = decoded ? std::move(decoded.value()) : std::move(got.body);
    static_cast<Node&>(resp) = ParseHtml(resp.body_);
    return resp;
  }
}

}  // namespace reqkit
