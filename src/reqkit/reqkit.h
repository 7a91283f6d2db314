#pragma once
// reqkit: a small HTTP client that behaves like a browser tab. A client
// keeps a cookie list and a header set; every response it receives adds the
// cookies it sets and all of its headers to them (a name sent again replaces
// what was carried under it). Every response body is read whole, up to
// config::MaxBodyBytes() after decompression (a longer one fails the call),
// converted from GBK to UTF-8 when the page is GBK, and parsed
// as an HTML document that offers CSS-selector queries and JSON decoding.
//
// A Reqkit is not safe for use by several threads at once; separate clients
// share nothing.
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace reqkit {

// Canonical header name -> values in order.
using Header = std::map<std::string, std::vector<std::string>>;
// Query parameters: name -> values in order.
using Params = std::map<std::string, std::vector<std::string>>;

// A header set in which each name is canonicalised and holds its value as
// the only element.
Header NewHeader(std::initializer_list<std::pair<std::string, std::string>> entries);
// Appends every value of `from` under its canonical name in `to`.
void AppendHeader(Header& to, const Header& from);

struct Cookie {
  std::string name;
  std::string value;
};

struct ReqkitConfig {
  std::vector<Cookie> cookies;
  Header header;
  int64_t timeout_ms = 0;      // whole exchange; <= 0: none
  bool clear_redirect = false;  // deliver redirect answers instead of following

  // Replaces header by one holding every old value and then every value of
  // h, each under its canonical name. Returns *this.
  ReqkitConfig& AddHeader(const Header& h);
};

struct RequestConfig : ReqkitConfig {
  Params params;                    // added to the URL's own query
  std::optional<std::string> body;  // none: no body
};

struct Document;  // the parsed tree, shared by a response and its elements
struct DocumentAccess;

// A parsed HTML document or one element of it. Every query reports the
// document's parse error, if any.
class Node {
 public:
  Node() = default;

  // The first element in document order matching one CSS selector (level 3:
  // type, universal, #id, .class, [attr], [attr=v], ~=, |=, ^=, $=, *=,
  // descendant and child combinators). "not found rule node" when none
  // matches; a malformed selector or a comma list gives the syntax error.
  base::Result<Node> Query(std::string_view selector) const;
  // Up to two pieces (first and last child's data, when attribute-less and
  // non-empty) joined by a blank; the element's outer HTML when that is empty.
  base::Result<std::string> QueryText(std::string_view selector) const;
  // The value of the first matching element's attribute; "" without error
  // when the element lacks it.
  base::Result<std::string> QueryAttr(std::string_view selector, std::string_view name) const;
  // QueryText("title") with its error dropped.
  std::string Title() const;

  // The element's outer HTML.
  std::string OuterHtml() const;

 protected:
  friend struct DocumentAccess;
  std::shared_ptr<const Document> doc_;
  const void* node_ = nullptr;  // GumboNode of this element (or the document)
  std::string err_;
};

// Parses bytes as an HTML5 document (never refuses input).
Node ParseHtml(std::string_view html);

class Response : public Node {
 public:
  // The body after character-set conversion (the text the document was
  // parsed from: the page is held once).
  const std::string& Body() const;
  std::string Content() const { return Body(); }
  int StatusCode() const { return status_; }
  // The final response's headers (Content-Encoding and Content-Length of a
  // body that was decompressed are dropped).
  const Header& Headers() const { return headers_; }

  // True when a redirect was met, or the final status is 301, 302, 303, 307, 308.
  bool IsRedirect() const;
  int redirect_code() const { return redirect_.code; }
  int redirect_count() const { return redirect_.count; }

  // Decodes the body as JSON: decode(reader) reads the fields it wants.
  // Keys match without regard to case; the first type error is returned
  // while the other fields are still filled.
  base::Status JSON(const std::function<void(base::json::Reader&)>& decode,
                    const char* type_name = "response") const;

 private:
  friend class Reqkit;
 public:
  // What the redirects of one call came to.
  struct RedirectRecord {
    int code = 0;              // status of the first redirect answer; 0: none
    bool is_redirect = false;  // at least one redirect answer was met
    int count = 0;             // requests made in the chain at the last redirect decision
  };

 private:
  int status_ = 0;
  Header headers_;
  RedirectRecord redirect_;
};

class Reqkit {
 public:
  explicit Reqkit(ReqkitConfig config = {});

  // Send one request. Failures (a rejected URL, connection, TLS, time-out,
  // "stopped after 10 redirects", a broken body) come back as the error.
  // An HTTP error status is a normal response.
  base::Result<Response> GET(const std::string& url, const RequestConfig* request = nullptr);
  base::Result<Response> POST(const std::string& url, const RequestConfig* request = nullptr);
  base::Result<Response> PUT(const std::string& url, const RequestConfig* request = nullptr);
  base::Result<Response> PATCH(const std::string& url, const RequestConfig* request = nullptr);
  base::Result<Response> DELETE(const std::string& url, const RequestConfig* request = nullptr);
  base::Result<Response> Do(std::string_view method, const std::string& url, const RequestConfig* request);

  // The cookies and headers the next request starts from: the client's own
  // header set, then the headers carried over from answers.
  const ReqkitConfig& config() const { return config_; }

 private:
  // Carries an answer's cookies and headers over to later requests. The
  // first time a name arrives its values go after the client's own; later
  // answers replace the values carried under that name, and a cookie set
  // again replaces the earlier one of its name in place. So the header set
  // and the cookie list stay bounded by the number of distinct names, however
  // many requests a run makes.
  void Carry(const Header& got);

  ReqkitConfig config_;
  Header own_header_;  // the header set the client was made with
  Header carried_;     // name -> the values of the last answer that sent it
};

// The URL text to send: the query re-encoded in form encoding with names in
// byte order, params appended after the URL's own values. An unparsable URL
// or query is returned unchanged.
std::string BuildUrl(const std::string& url, const Params& params);

// Detects the encoding by the WHATWG sniffing rules (first 1024 bytes) and
// converts a GBK body to UTF-8; every other encoding is returned unchanged.
base::Result<std::string> DecodeEncoding(std::string_view bytes);

// Form encoding of fields with keys in byte order ("a=1&b=2").
std::string EncodeForm(const Params& fields);

}  // namespace reqkit
