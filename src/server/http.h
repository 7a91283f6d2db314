#pragma once
// What a handler sees of one request, and the ways it answers: the JSON
// envelope (http.cc), a file (send_file.cc), or a plain status. The router
// (router.cc) builds a Request for every call and runs the middleware
// before the handler.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "config/limits.h"
#include "models/models.h"

namespace server {

// Limit of a JSON request body (config/limits.h); a larger body is refused
// with an error before it is read, and the connection is closed after the
// answer. The largest real body is a custom request (its body text
// included); files are uploaded as multipart forms, streamed to disk.
using config::kMaxJsonBody;
// Limit of any body on the routes open to everyone (login, catalogue) and
// of every request whose caller is not logged in.
using config::kMaxAnonymousBody;

// One part of a multipart form as it arrives: the field name, the client's
// file name (empty for a text field) and its content type.
struct PartHeader {
  std::string name;
  std::string filename;
  std::string content_type;
};

// Where a request's body comes from: the connection (server.cc), or a
// text given whole (requests built in tests).
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Copies up to n next bytes of the body into buf: their count, 0 at the
  // end of the body, -1 when it cannot be read (error() says why).
  virtual long Read(char* buf, size_t n) = 0;
  virtual std::string error() const = 0;
};

// A request header as the client sent it.
struct Header {
  std::string name;
  std::string value;
};

// What the handler answers: a status, headers, and a body that is a text,
// a part of an open file, or nothing.
struct Answer {
  int status = 200;
  std::vector<Header> headers;
  std::string body;
  // A body that lives as long as the program (the embedded web
  // interface), sent without a copy; used when not empty.
  std::string_view static_body;
  // A file body: length bytes of fd from offset (the descriptor is shared
  // with the sending; closed when the last holder lets go).
  std::shared_ptr<int> file;
  int64_t file_offset = 0;
  int64_t file_length = -1;  // -1: the body is the text above
  // The connection ends after this answer.
  bool close = false;

  // The value of a header of the answer ("" when none), in any letter case.
  std::string header(std::string_view name) const;
  size_t header_count(std::string_view name) const;
  // Replaces every header of that name with one.
  void Set(std::string_view name, std::string value);
  void Erase(std::string_view name);
};

class Request {
 public:
  // A request as it arrived: method, target ("/path?query", still
  // escaped), headers, the two addresses and its body.
  Request(std::string method, std::string target, std::vector<Header> headers = {}, std::string body = "");
  void SetAddresses(std::string remote, std::string local) {
    remote_addr_ = std::move(remote);
    local_addr_ = std::move(local);
  }
  // The body is read from source (which must outlive the request) instead.
  void SetBodySource(BodySource* source) { source_ = source; }
  // The multipart reader's connection (server.cc); null for requests
  // built in tests.
  void SetConnection(void* connection) { connection_ = connection; }

  // The request line and headers as the client sent them. Header names
  // compare in any letter case; a missing header or query parameter is "".
  const std::string& method() const { return method_; }
  const std::string& path() const { return path_; }
  // "/path?query" as sent.
  const std::string& target() const { return target_; }
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  const std::vector<Header>& headers() const { return headers_; }
  std::string query(std::string_view name) const;
  // The client's address and the address it connected to, as text
  // ("192.168.1.20", "::1").
  const std::string& remote_addr() const { return remote_addr_; }
  const std::string& local_addr() const { return local_addr_; }
  // Adds a header to the answer.
  void SetHeader(const std::string& name, const std::string& value) { answer_.headers.push_back({name, value}); }

  // The caller's user id from the session middleware (0 when none) and the
  // token claim.
  int64_t user_id = 0;
  std::string token;
  // Path parameters (":id", ":filename") of the matched route.
  std::map<std::string, std::string> params;

  // The whole body (read once, at most kMaxJsonBody bytes or the limit set
  // by LimitBody, whichever is smaller).
  base::Result<std::string> Body();
  // Body() decoded into a model with the JSON reading rules.
  template <typename T>
  base::Status Decode(T& out, const char* type_name) {
    if (auto read = ReadBody(); !read) return read;
    return models::FromText(body_, out, type_name);
  }
  // Bounds every read of this request's body, DrainBody() included: a
  // longer body is not read, and the connection is closed after the answer.
  void LimitBody(size_t max) { body_limit_ = max; }
  size_t body_limit() const { return body_limit_; }
  // Streams a multipart form: on_part is called at the start of each part,
  // on_data with successive pieces of its content. A request that is not a
  // multipart form fails with the multipart reader's text.
  // When a callback returns false the read stops and the result is the
  // error "multipart: read stopped" (the caller knows its own reason). The
  // body can be read once, by Body() or by ReadMultipart().
  base::Status ReadMultipart(const std::function<bool(const PartHeader&)>& on_part,
                             const std::function<bool(std::string_view)>& on_data);

  // Whether the body was read (or its reading tried). The router drains an
  // unread body after the handler so the connection can be kept alive.
  bool body_consumed() const { return body_consumed_; }
  // Reads and drops whatever is left of the body (within the limit set by
  // LimitBody; past it the connection is closed instead).
  void DrainBody();
  // Ends the connection once the answer is sent, leaving the rest of the
  // body unread.
  void CloseConnection();

  // The answer so far.
  Answer& answer() { return answer_; }
  const Answer& answer() const { return answer_; }

  // The body's declared length, or -1 when it has none (chunked).
  int64_t DeclaredLength() const;
  bool IsMultipart() const;

 private:
  base::Status ReadBody();
  // Reads the body through fn in pieces, at most limit bytes; "" or the
  // error text.
  std::string Pull(size_t limit, const std::function<bool(const char*, size_t)>& fn);

  std::string method_;
  std::string target_;
  std::string path_;
  std::string query_text_;
  std::vector<Header> headers_;
  std::string remote_addr_;
  std::string local_addr_;
  std::string given_body_;
  size_t given_offset_ = 0;
  BodySource* source_ = nullptr;
  void* connection_ = nullptr;
  Answer answer_;
  bool body_read_ = false;
  bool body_consumed_ = false;
  size_t body_limit_ = SIZE_MAX;
  std::string body_;
  std::string body_error_;
};

// The envelope {"success","scope","message","result"}: compact, keys in that
// order, <, > and & written as \u003c, \u003e, \u0026, status 200.
void ReplyError(Request& r, const base::Error& error);
void ReplyOk(Request& r);  // {"success":0}
void ReplyResult(Request& r, const base::json::Ordered& result);
// ReplyResult for a result already written as JSON (base::json::Dump).
void ReplyResultJson(Request& r, std::string_view result);
// Ok or the error's message.
void Reply(Request& r, const base::Status& status);
// The envelope's text (for tests and the login refusal).
std::string Envelope(int success, int scope, const std::string& message, const base::json::Ordered* result);

// Sends a user's file as a static file server does: content type by
// extension (or sniffed), Last-Modified / If-Modified-Since (304), byte
// ranges, streamed from disk. Missing: 404, unreadable: 403, otherwise 500,
// each with a short plain-text body. The file is never active content:
// every answer carries "X-Content-Type-Options: nosniff" and
// "Content-Security-Policy: sandbox", and types that can run script
// (IsActiveContentType) are sent as "text/plain; charset=utf-8".
void SendFile(Request& r, const std::string& path);
// Whether a browser may run script from a file of this type: HTML, XHTML,
// SVG and other XML, JavaScript.
bool IsActiveContentType(std::string_view type);
// A plain-text answer with a status.
void SendStatus(Request& r, int status, const std::string& text);
// An answer of a status, a body and its content type.
void SendData(Request& r, int status, std::string body, const std::string& content_type);

// Sets the login cookie:
// "sessionid=<token>; Max-Age=<max_age>; Path=/; HttpOnly; SameSite=Lax".
void SetSessionCookie(Request& r, const std::string& token, int64_t max_age);

// Content type of a file by its extension ("" when the extension is not
// known); "text/plain; charset=utf-8" for ".txt", "text/javascript;
// charset=utf-8" for ".js".
std::string ContentTypeByExtension(const std::string& path);
// Content type from the first bytes of a file: a few binary signatures,
// otherwise text/plain when the bytes look like UTF-8 text, else
// application/octet-stream.
std::string SniffContentType(std::string_view head);

using Handler = std::function<void(Request&)>;

// %XX escapes decoded (a malformed one is kept as it is); with plus, '+'
// is a space (query strings).
std::string Unescape(std::string_view s, bool plus);

}  // namespace server
