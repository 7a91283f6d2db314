#pragma once
// What a handler sees of one request, and the ways it answers: the JSON
// envelope (http.cc), a file (send_file.cc), or a plain status. The router
// (router.cc) builds a Request for every call and runs the middleware
// before the handler.
#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "models/models.h"

namespace server {

// Limit of a JSON request body; a larger body is refused with an error
// before it is read, and the connection is closed after the answer. The
// largest real body is a custom request (its body text included); files
// are uploaded as multipart forms, streamed to disk.
inline constexpr size_t kMaxJsonBody = 1024 * 1024;
// Limit of any body on the routes open to everyone (login, catalogue) and
// of every request whose caller is not logged in.
inline constexpr size_t kMaxAnonymousBody = 64 * 1024;

// One part of a multipart form as it arrives: the field name, the client's
// file name (empty for a text field) and its content type.
struct PartHeader {
  std::string name;
  std::string filename;
  std::string content_type;
};

class Request {
 public:
  Request(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader* reader)
      : req_(req), res_(res), reader_(reader) {}

  const httplib::Request& raw() const { return req_; }
  httplib::Response& response() { return res_; }

  // The request line and headers as the client sent them. Header names
  // compare in any letter case; a missing header or query parameter is "".
  const std::string& method() const { return req_.method; }
  const std::string& path() const { return req_.path; }
  std::string header(const std::string& name) const { return req_.get_header_value(name); }
  bool has_header(const std::string& name) const { return req_.has_header(name); }
  std::string query(const std::string& name) const { return req_.get_param_value(name); }
  // The client's address and the address it connected to, as text
  // ("192.168.1.20", "::1").
  const std::string& remote_addr() const { return req_.remote_addr; }
  const std::string& local_addr() const { return req_.local_addr; }
  // Adds a header to the answer.
  void SetHeader(const std::string& name, const std::string& value) { res_.set_header(name, value); }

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

 private:
  base::Status ReadBody();
  // The body's declared length, or -1 when it has none (chunked).
  int64_t DeclaredLength() const;

  const httplib::Request& req_;
  httplib::Response& res_;
  const httplib::ContentReader* reader_;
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

}  // namespace server
