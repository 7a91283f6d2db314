/*
 * Turns a request's target, headers and body into what a handler asks for, and writes the
 * handler's reply into the Answer held by the same Request. The body can be taken once: Body,
 * ReadMultipart and DrainBody share body_consumed_ and get their bytes through Pull, which
 * enforces a size limit. When reading stops early, the connection is marked to end, because
 * leftover body bytes would stand where the next request should begin. The reply functions send
 * nothing themselves; they replace the Answer's status, body and content type and leave its other
 * headers and its close flag as they were.
 */
#include "server/http.h"

#include <microhttpd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/text.h"

namespace server {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

std::string EscapeHtmlChars(std::string text) {
  // One plain pass: find_first_of with a set of three looks each byte up
  // with a call of its own, a good part of a small answer's cost.
  auto special = [](char c) { return c == '<' || c == '>' || c == '&'; };
  size_t first = 0;
  while (first < text.size() && !special(text[first])) ++first;
  // Text with nothing to escape goes back without a second buffer being built.
  if (first == text.size()) return text;
  std::string out;
  // Each replacement turns one byte into six, so the 32 spare bytes cover six of them (6 * 5 = 30)
  // before the string has to grow.
  out.reserve(text.size() + 32);
  out.append(text, 0, first);
  for (size_t i = first; i < text.size(); ++i) {
    switch (text[i]) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += text[i];
    }
  }
  return out;
}

// A handler may have prepared a file or a static body before it ended in an envelope. Both are
// cleared here, since a non-empty static_body or a file length other than -1 would be taken in
// place of the text. A cookie or a Connection: close set earlier stays.
void WriteEnvelope(Request& r, std::string body) {
  Answer& a = r.answer();
  a.status = 200;
  a.body = std::move(body);
  a.static_body = {};
  a.file.reset();
  a.file_length = -1;
  a.Set("Content-Type", kJsonType);
}

// Returns -1 for a character that is not a hex digit, which lets Unescape keep a malformed escape
// as plain text.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The media type of a Content-Type value, lower case, without parameters.
std::string MediaType(std::string_view value) {
  // "Multipart/Form-Data; boundary=x" gives "multipart/form-data". Without a ';' find returns npos
  // and substr takes the whole value.
  return base::ToLowerAscii(base::TrimSpace(value.substr(0, value.find(';'))));
}

// The multipart reader: the library's streaming form parser over the
// body's pieces. Its buffer bounds each line of a part's headers.
constexpr size_t kPartHeaderBuffer = config::kMaxPartHeader;

// Carries state between OnFormData calls. The two pointers borrow ReadMultipart's arguments, so
// the parser must not outlive that call. stopped records that a callback refused, which the
// parser's own result cannot tell apart from broken input.
struct FormState {
  const std::function<bool(const PartHeader&)>* on_part;
  const std::function<bool(std::string_view)>* on_data;
  bool stopped = false;
  // The last call, to tell a part's first piece from the next part.
  bool last_empty_start = false;
  std::string last_name, last_filename;
};

MHD_Result OnFormData(void* cls, MHD_ValueKind, const char* key, const char* filename, const char* content_type,
                      const char*, const char* data, uint64_t off, size_t size) {
  auto* st = static_cast<FormState*>(cls);
  std::string name = key ? key : "";
  std::string file = filename ? filename : "";
  // A part starts with a piece at offset 0, which may be empty; the piece
  // that follows an empty first one is at offset 0 too.
  bool continues = off == 0 && size > 0 && st->last_empty_start && name == st->last_name && file == st->last_filename;
  // Pieces (offset 0, size 0) and then (offset 0, size 5) of one field announce the part once.
  // Pieces (0, 3) and then (0, 2) under the same name announce two parts, because the first was
  // not empty.
  if (off == 0 && !continues) {
    PartHeader header{name, file, content_type ? content_type : ""};
    if (!(*st->on_part)(header)) {
      st->stopped = true;
      return MHD_NO;
    }
  }
  // Updated after the test above has used the previous piece's values; the names are moved out
  // here, so nothing below may read them.
  st->last_empty_start = off == 0 && size == 0;
  st->last_name = std::move(name);
  st->last_filename = std::move(file);
  if (size > 0 && !(*st->on_data)(std::string_view(data, size))) {
    st->stopped = true;
    return MHD_NO;
  }
  return MHD_YES;
}

}  // namespace

// %XX escapes decoded (a malformed one is kept as it is); with plus, '+'
// is a space (query strings).
std::string Unescape(std::string_view s, bool plus) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, 'A', while "%4" and "%4G"
    // pass through unchanged.
    if (c == '%' && i + 2 < s.size()) {
      int hi = HexValue(s[i + 1]), lo = HexValue(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += (plus && c == '+') ? ' ' : c;
  }
  return out;
}

// ---------------------------------------------------------------------------
// Answer

std::string Answer::header(std::string_view name) const {
  for (const Header& h : headers) {
    if (base::EqualFoldAscii(h.name, name)) return h.value;
  }
  return "";
}

size_t Answer::header_count(std::string_view name) const {
  size_t n = 0;
  for (const Header& h : headers) n += base::EqualFoldAscii(h.name, name) ? 1 : 0;
  return n;
}

void Answer::Erase(std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const Header& h) { return base::EqualFoldAscii(h.name, name); }),
                headers.end());
}

// Removes every header of that name first, whatever its letter case, so the answer ends up with
// exactly one. Request::SetHeader only appends.
void Answer::Set(std::string_view name, std::string value) {
  Erase(name);
  headers.push_back({std::string(name), std::move(value)});
}

// ---------------------------------------------------------------------------
// Request

Request::Request(std::string method, std::string target, std::vector<Header> headers, std::string body)
    : method_(std::move(method)), target_(std::move(target)), headers_(std::move(headers)),
      given_body_(std::move(body)) {
  // The target is cut at the first '?' before anything is decoded, so an escaped %3F stays part of
  // the path. "/a%20b?x=1" gives path "/a b" and query text "x=1"; a '+' in the path stays a '+'.
  size_t q = target_.find('?');
  path_ = Unescape(std::string_view(target_).substr(0, q), false);
  if (q != std::string::npos) query_text_ = target_.substr(q + 1);
}

std::string Request::header(std::string_view name) const {
  for (const Header& h : headers_) {
    if (base::EqualFoldAscii(h.name, name)) return h.value;
  }
  return "";
}

// Tells a header sent with an empty value from one not sent, which header() reports alike as "".
bool Request::has_header(std::string_view name) const {
  for (const Header& h : headers_) {
    if (base::EqualFoldAscii(h.name, name)) return true;
  }
  return false;
}

// Splits on '&' and '=' before decoding, so escaped separators stay in the value: for
// "q=a%26b&x=1", q is "a&b". The first match wins when a name is repeated, and a name without '='
// gives "".
std::string Request::query(std::string_view name) const {
  std::string_view rest = query_text_;
  while (!rest.empty()) {
    size_t amp = rest.find('&');
    std::string_view piece = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    size_t eq = piece.find('=');
    if (Unescape(piece.substr(0, eq), true) != name) continue;
    return eq == std::string_view::npos ? "" : Unescape(piece.substr(eq + 1), true);
  }
  return "";
}

bool Request::IsMultipart() const { return MediaType(header("Content-Type")) == "multipart/form-data"; }

int64_t Request::DeclaredLength() const {
  if (!has_header("Content-Length")) return -1;
  const std::string value = header("Content-Length");
  char* end = nullptr;
  unsigned long long n = std::strtoull(value.c_str(), &end, 10);
  // A length that is empty, has trailing characters ("12x") or does not fit becomes INT64_MAX, so
  // comparing it with a smaller limit refuses it instead of treating it as absent.
  if (value.empty() || *end != '\0' || n > static_cast<unsigned long long>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(n);
}

// The header tells the client and the flag tells the sending side. Both survive a reply written
// afterwards, so this may be called before or after the answer is filled in.
void Request::CloseConnection() {
  answer_.Set("Connection", "close");
  answer_.close = true;
}

// Does not touch body_consumed_; callers set it first. The text "stopped" means fn returned false,
// and callers that need the reason must record it themselves.
std::string Request::Pull(size_t limit, const std::function<bool(const char*, size_t)>& fn) {
  size_t seen = 0;
  char buf[16 * 1024];
  for (;;) {
    long n;
    if (source_) {
      n = source_->Read(buf, sizeof buf);
      if (n < 0) return source_->error().empty() ? "unexpected EOF" : source_->error();
    } else {
      n = static_cast<long>(std::min(sizeof buf, given_body_.size() - given_offset_));
      std::memcpy(buf, given_body_.data() + given_offset_, static_cast<size_t>(n));
      given_offset_ += static_cast<size_t>(n);
    }
    if (n == 0) return "";
    seen += static_cast<size_t>(n);
    // Checked before fn sees the piece, so fn never receives bytes past the limit. With a limit of
    // 10, a body of 10 bytes passes, and one of 11 arriving in one piece fails with nothing
    // delivered.
    if (seen > limit) return "http: request body too large";
    if (!fn(buf, static_cast<size_t>(n))) return "stopped";
  }
}

base::Result<std::string> Request::Body() {
  if (auto read = ReadBody(); !read) return read.error();
  return body_;
}

base::Status Request::ReadBody() {
  // The outcome of the first read is kept, so Body() and Decode() can be called repeatedly and
  // give the same text or the same error.
  if (body_read_) {
    if (!body_error_.empty()) return base::Error{body_error_};
    return {};
  }
  body_read_ = true;
  const size_t limit = std::min(kMaxJsonBody, body_limit_);
  // Reached when ReadMultipart or DrainBody took the body earlier; its bytes were not stored in
  // body_.
  if (body_consumed_) {
    body_error_ = "http: request body already read";
  } else if (IsMultipart()) {
    DrainBody();
    body_error_ = "request body is a multipart form, not JSON";
  } else if (int64_t declared = DeclaredLength(); declared > static_cast<int64_t>(limit)) {
    // Refused before a byte of it is read.
    body_consumed_ = true;
    body_error_ = "http: request body too large";
    CloseConnection();
  } else {
    body_consumed_ = true;
    // The declared length is at most limit here, so a client's header cannot make this reserve
    // more. A chunked body (-1) grows as it arrives, bounded by Pull.
    if (declared > 0) body_.reserve(static_cast<size_t>(declared));
    body_error_ = Pull(limit, [&](const char* data, size_t n) {
      body_.append(data, n);
      return true;
    });
    if (!body_error_.empty()) CloseConnection();
  }
  if (!body_error_.empty()) {
    // Swapping with an empty string releases the memory of a partly read body; clear() could keep
    // the capacity.
    std::string().swap(body_);
    return base::Error{body_error_};
  }
  return {};
}

// Pull feeds raw pieces to the parser, which calls OnFormData during the same call, and that calls
// on_part and on_data. Both callbacks therefore run on this thread before the function returns.
base::Status Request::ReadMultipart(const std::function<bool(const PartHeader&)>& on_part,
                                    const std::function<bool(std::string_view)>& on_data) {
  if (!IsMultipart()) return base::Error{"request Content-Type isn't multipart/form-data"};
  // The parser reads the boundary from the connection's own Content-Type header, so a Request with
  // only a given body text cannot be parsed here.
  if (!connection_) return base::Error{"http: request body missing"};
  if (body_consumed_) return base::Error{"http: request body already read"};
  body_consumed_ = true;
  if (DeclaredLength() > static_cast<int64_t>(body_limit_)) {
    CloseConnection();
    return base::Error{"http: request body too large"};
  }
  FormState state{&on_part, &on_data};
  MHD_PostProcessor* pp =
      MHD_create_post_processor(static_cast<MHD_Connection*>(connection_), kPartHeaderBuffer, OnFormData, &state);
  if (!pp) {
    DrainBody();
    return base::Error{"multipart: malformed form data"};
  }
  bool malformed = false;
  std::string error = Pull(body_limit_, [&](const char* data, size_t n) {
    if (MHD_post_process(pp, data, n) == MHD_YES) return true;
    // The parser fails both on broken input and when a callback refuses; stopped tells the two
    // apart.
    malformed = !state.stopped;
    return false;
  });
  // The end of the body must close the last part.
  bool complete = MHD_destroy_post_processor(pp) == MHD_YES;
  // Tested first because a refusal also leaves the error text "stopped" from Pull, which the next
  // test would report as a malformed form.
  if (state.stopped) {
    CloseConnection();
    return base::Error{"multipart: read stopped"};
  }
  if (!error.empty() && !malformed) {
    CloseConnection();
    // Only the size error keeps its text; a failed read of the source is reported as a malformed
    // form.
    return base::Error{error == "http: request body too large" ? error : "multipart: malformed form data"};
  }
  if (malformed || !complete) {
    CloseConnection();
    return base::Error{"multipart: malformed form data"};
  }
  return {};
}

void Request::DrainBody() {
  if (body_consumed_) return;
  body_consumed_ = true;
  // SIZE_MAX means no limit and would become -1 as an int64_t, below every declared length, so it
  // is ruled out before the comparison.
  if (body_limit_ != SIZE_MAX && DeclaredLength() > static_cast<int64_t>(body_limit_)) return CloseConnection();
  if (!Pull(body_limit_, [](const char*, size_t) { return true; }).empty()) CloseConnection();
}

// ---------------------------------------------------------------------------
// Envelope

std::string Envelope(int success, int scope, const std::string& message, const base::json::Ordered* result) {
  // The bytes nlohmann writes for the object {success, scope, message,
  // result}, put together without copying the result into it.
  std::string text = "{\"success\":" + std::to_string(success);
  if (scope != 0) text += ",\"scope\":" + std::to_string(scope);
  if (!message.empty()) text += ",\"message\":" + base::json::Dump(base::json::Ordered(message));
  if (result) text += ",\"result\":" + base::json::Dump(*result);
  text += '}';
  // Outside strings JSON has no <, > or &, so every one found is inside one.
  return EscapeHtmlChars(std::move(text));
}

void ReplyError(Request& r, const base::Error& error) { WriteEnvelope(r, Envelope(-1, 0, error.message, nullptr)); }
void ReplyOk(Request& r) { WriteEnvelope(r, Envelope(0, 0, "", nullptr)); }
void ReplyResult(Request& r, const base::json::Ordered& result) { WriteEnvelope(r, Envelope(0, 0, "", &result)); }
// The result is inserted without being parsed, so it must be one complete JSON value; an empty
// text would leave the envelope invalid.
void ReplyResultJson(Request& r, std::string_view result) {
  std::string text = "{\"success\":0,\"result\":";
  text.append(result);
  text += '}';
  WriteEnvelope(r, EscapeHtmlChars(std::move(text)));
}
void Reply(Request& r, const base::Status& status) {
  if (status) ReplyOk(r);
  else ReplyError(r, status.error());
}

void SendStatus(Request& r, int status, const std::string& text) { SendData(r, status, text, kTextType); }

// Clears the other two body kinds as WriteEnvelope does, but sends the body exactly as given,
// without escaping.
void SendData(Request& r, int status, std::string body, const std::string& content_type) {
  Answer& a = r.answer();
  a.status = status;
  a.body = std::move(body);
  a.static_body = {};
  a.file.reset();
  a.file_length = -1;
  a.Set("Content-Type", content_type);
}

// Added with SetHeader, so it sits beside other Set-Cookie headers, and a second call adds a
// second one. A max_age of 0 makes the browser drop the cookie.
void SetSessionCookie(Request& r, const std::string& token, int64_t max_age) {
  r.SetHeader("Set-Cookie", "sessionid=" + token + "; Max-Age=" + std::to_string(max_age) +
                                            "; Path=/; HttpOnly; SameSite=Lax");
}

}  // namespace server
