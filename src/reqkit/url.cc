// URL text to send: the query re-encoded in form encoding with sorted names.
#include <string>

#include "base/text.h"
#include "reqkit/reqkit.h"

namespace reqkit {
namespace {

struct UrlParts {
  std::string head;      // scheme, authority and path, as written
  bool has_query = false;
  std::string query;     // without "?"
  std::string fragment;  // with "#", as written
};

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Percent escapes must be complete.
bool ValidEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size()) return false;
    if (!IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Splits an absolute or relative URL; false when it cannot be parsed (a
// control character, a scheme that starts with a non-letter, a bad percent
// escape outside the query, a port that is not a number).
bool SplitUrl(std::string_view url, UrlParts* out) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  size_t hash = url.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : url.substr(hash);
  std::string_view rest = url.substr(0, hash);
  // Scheme: letters first, then letters, digits, "+", "-", ".".
  for (size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alpha) continue;
    if (((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') && i > 0) continue;
    if (c == ':') {
      if (i == 0) return false;  // missing protocol scheme
    }
    break;
  }
  size_t question = rest.find('?');
  std::string_view head = rest.substr(0, question);
  if (!ValidEscapes(head)) return false;
  size_t authority = head.find("//");
  if (authority != std::string_view::npos && head.substr(0, authority).find('/') == std::string_view::npos) {
    std::string_view host = head.substr(authority + 2);
    host = host.substr(0, host.find('/'));
    size_t at = host.rfind('@');
    if (at != std::string_view::npos) host = host.substr(at + 1);
    size_t bracket = host.rfind(']');
    size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
      for (char c : host.substr(colon + 1)) {
        if (c < '0' || c > '9') return false;
      }
    }
  }
  out->head = std::string(head);
  out->has_query = question != std::string_view::npos;
  out->query = out->has_query ? std::string(rest.substr(question + 1)) : std::string();
  out->fragment = std::string(fragment);
  return true;
}

// name -> values of a form-encoded query; false on a semicolon or a
// malformed escape. Empty pieces are skipped.
bool ParseQuery(std::string_view query, Params* out) {
  for (const std::string& piece : base::Split(query, "&")) {
    if (piece.find(';') != std::string::npos) return false;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string key, value;
    if (!base::QueryUnescape(piece.substr(0, eq), &key)) return false;
    if (eq != std::string::npos && !base::QueryUnescape(piece.substr(eq + 1), &value)) return false;
    (*out)[key].push_back(std::move(value));
  }
  return true;
}

// Path bytes a server cannot take literally (blanks, bytes of 128 and more)
// are percent-escaped; everything else stays as written.
std::string EscapeHead(std::string_view head) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : head) {
    if (c == ' ' || c >= 0x80 || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}' ||
        c == '|' || c == '\\' || c == '^') {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

}  // namespace

std::string EncodeForm(const Params& fields) {
  std::string out;
  for (const auto& [name, values] : fields) {
    std::string key = base::QueryEscape(name);
    for (const std::string& value : values) {
      if (!out.empty()) out += '&';
      out += key;
      out += '=';
      out += base::QueryEscape(value);
    }
  }
  return out;
}

std::string BuildUrl(const std::string& url, const Params& params) {
  UrlParts parts;
  if (!SplitUrl(url, &parts)) return url;
  Params query;
  if (!ParseQuery(parts.query, &query)) return url;
  for (const auto& [name, values] : params) {
    auto& list = query[name];
    list.insert(list.end(), values.begin(), values.end());
  }
  std::string encoded = EncodeForm(query);
  std::string out = EscapeHead(parts.head);
  // A lone "?" with nothing after it is kept, as written.
  if (!encoded.empty() || (parts.has_query && parts.query.empty())) {
    out += '?';
    out += encoded;
  }
  out += parts.fragment;
  return out;
}

}  // namespace reqkit
