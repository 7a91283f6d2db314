// Response: the redirect summary and JSON decoding of the body.
#include "reqkit/document.h"
#include "reqkit/reqkit.h"

namespace reqkit {

const std::string& Response::Body() const {
  // The string is allocated once and never freed, so the reference returned without a document
  // stays valid even while static objects are destroyed at exit.
  static const std::string* const empty = new std::string;
  return doc_ ? doc_->source : *empty;
}

bool Response::IsRedirect() const {
  if (redirect_.is_redirect) return true;
  switch (status_) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return true;
    default:
      return false;
  }
}

base::Status Response::JSON(const std::function<void(base::json::Reader&)>& decode, const char* type_name) const {
  auto parsed = base::json::Parse(Body());
  if (!parsed) return parsed.error();
  base::json::Reader reader(parsed.value(), type_name ? type_name : "response");
  // decode returns nothing, so its outcome is taken from the reader's status afterwards; text that
  // fails to parse never gets this far.
  decode(reader);
  return reader.status();
}

}  // namespace reqkit
