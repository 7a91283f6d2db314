#include "server/http.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "base/text.h"
#include "server/guard.h"

namespace server {
namespace {

constexpr const char* kJsonType = "application/json; charset=utf-8";
constexpr const char* kTextType = "text/plain; charset=utf-8";

std::string EscapeHtmlChars(std::string text) {
  if (text.find_first_of("<>&") == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 32);
  for (char c : text) {
    switch (c) {
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default: out += c;
    }
  }
  return out;
}

void WriteEnvelope(Request& r, std::string body) {
  httplib::Response& res = r.response();
  res.status = 200;
  // As set_content(), without copying the body.
  res.body = std::move(body);
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", kJsonType);
}

}  // namespace

// ---------------------------------------------------------------------------
// Request

int64_t Request::DeclaredLength() const {
  if (!req_.has_header("Content-Length")) return -1;
  const std::string value = req_.get_header_value("Content-Length");
  char* end = nullptr;
  unsigned long long n = std::strtoull(value.c_str(), &end, 10);
  if (value.empty() || *end != '\0' || n > static_cast<unsigned long long>(INT64_MAX)) return INT64_MAX;
  return static_cast<int64_t>(n);
}

void Request::CloseConnection() {
  res_.set_header("Connection", "close");
  CloseAfterAnswer();
}

base::Result<std::string> Request::Body() {
  if (auto read = ReadBody(); !read) return read.error();
  return body_;
}

base::Status Request::ReadBody() {
  if (body_read_) {
    if (!body_error_.empty()) return base::Error{body_error_};
    return {};
  }
  body_read_ = true;
  const size_t limit = std::min(kMaxJsonBody, body_limit_);
  if (!reader_) {
    body_consumed_ = true;
    if (req_.body.size() > limit) body_error_ = "http: request body too large";
    else body_ = req_.body;
  } else if (body_consumed_) {
    body_error_ = "http: request body already read";
  } else if (req_.is_multipart_form_data()) {
    DrainBody();
    body_error_ = "request body is a multipart form, not JSON";
  } else if (int64_t declared = DeclaredLength(); declared > static_cast<int64_t>(limit)) {
    // Refused before a byte of it is read.
    body_consumed_ = true;
    body_error_ = "http: request body too large";
    CloseConnection();
  } else {
    body_consumed_ = true;
    if (declared > 0) body_.reserve(static_cast<size_t>(declared));
    bool too_large = false;
    bool ok = (*reader_)([&](const char* data, size_t n) {
      if (body_.size() + n > limit) {
        too_large = true;
        return false;
      }
      body_.append(data, n);
      return true;
    });
    if (too_large) {
      body_error_ = "http: request body too large";
      CloseConnection();
    } else if (!ok) {
      body_error_ = "unexpected EOF";
    }
  }
  if (!body_error_.empty()) {
    std::string().swap(body_);
    return base::Error{body_error_};
  }
  return {};
}

base::Status Request::ReadMultipart(const std::function<bool(const PartHeader&)>& on_part,
                                    const std::function<bool(std::string_view)>& on_data) {
  if (!req_.is_multipart_form_data()) return base::Error{"request Content-Type isn't multipart/form-data"};
  if (!reader_) return base::Error{"http: request body missing"};
  if (body_consumed_) return base::Error{"http: request body already read"};
  body_consumed_ = true;
  bool stopped = false;
  bool ok = (*reader_)(
      [&](const httplib::MultipartFormData& file) {
        if (stopped) return false;
        PartHeader header{file.name, file.filename, file.content_type};
        if (!on_part(header)) stopped = true;
        return !stopped;
      },
      [&](const char* data, size_t n) {
        if (stopped) return false;
        if (!on_data(std::string_view(data, n))) stopped = true;
        return !stopped;
      });
  if (stopped) return base::Error{"multipart: read stopped"};
  if (!ok) return base::Error{"multipart: malformed form data"};
  return {};
}

void Request::DrainBody() {
  if (!reader_ || body_consumed_) return;
  body_consumed_ = true;
  if (body_limit_ != SIZE_MAX && DeclaredLength() > static_cast<int64_t>(body_limit_)) return CloseConnection();
  size_t seen = 0;
  bool over = false;
  auto take = [&](size_t n) {
    seen += n;
    over = seen > body_limit_;
    return !over;
  };
  if (req_.is_multipart_form_data()) {
    (void)(*reader_)([](const httplib::MultipartFormData&) { return true; },
                     [&](const char*, size_t n) { return take(n); });
  } else {
    (void)(*reader_)([&](const char*, size_t n) { return take(n); });
  }
  if (over) CloseConnection();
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
void Reply(Request& r, const base::Status& status) {
  if (status) ReplyOk(r);
  else ReplyError(r, status.error());
}

void SendStatus(Request& r, int status, const std::string& text) {
  httplib::Response& res = r.response();
  res.status = status;
  res.set_content(text, kTextType);
}

void SetSessionCookie(Request& r, const std::string& token, int64_t max_age) {
  r.response().set_header("Set-Cookie", "sessionid=" + token + "; Max-Age=" + std::to_string(max_age) +
                                            "; Path=/; HttpOnly; SameSite=Lax");
}

}  // namespace server
