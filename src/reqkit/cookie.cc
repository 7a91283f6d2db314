/*
 * Reduces a Set-Cookie value to its leading name and value, and writes such a pair back out for a
 * Cookie header. Reading is strict and refuses the cookie at the first bad byte, while writing
 * leaves bad value bytes out; both use the same byte test, so they agree on what a value may hold.
 */
#include "reqkit/cookie.h"

namespace reqkit::internal {
namespace {

bool IsTokenChar(unsigned char c) {
  if (c <= 0x20 || c >= 0x7F) return false;
  switch (c) {
    case '(': case ')': case '<': case '>': case '@': case ',': case ';': case ':':
    case '\\': case '"': case '/': case '[': case ']': case '?': case '=': case '{': case '}':
      return false;
    default:
      return true;
  }
}

bool ValidValueByte(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != ';' && c != '\\'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

std::optional<Cookie> ParseSetCookie(std::string_view line) {
  std::string_view first = Trim(line.substr(0, line.find(';')));
  size_t eq = first.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  std::string_view name = Trim(first.substr(0, eq));
  // Blanks after "=" stay in the value: "a = 1" gives the name "a" and the value " 1".
  std::string_view value = first.substr(eq + 1);
  if (!IsToken(name)) return std::nullopt;
  // A lone quote is both front and back; the size check keeps it from passing as an empty quoted
  // value, and the byte loop then refuses it.
  if (value.size() > 1 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  for (unsigned char c : value) {
    if (!ValidValueByte(c)) return std::nullopt;
  }
  return Cookie{std::string(name), std::string(value)};
}

std::string CookiePair(const Cookie& cookie) {
  std::string out;
  for (char c : cookie.name) out.push_back(c == '\n' || c == '\r' ? '-' : c);
  out.push_back('=');
  std::string value;
  bool quote = false;
  for (unsigned char c : cookie.value) {
    if (!ValidValueByte(c)) continue;
    quote = quote || c == ' ' || c == ',';
    value.push_back(static_cast<char>(c));
  }
  if (quote) {
    out += '"' + value + '"';
  } else {
    out += value;
  }
  return out;
}

}  // namespace reqkit::internal
