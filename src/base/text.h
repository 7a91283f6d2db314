#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Removes leading and trailing white space: ASCII blanks, tabs, line
// breaks, form feeds and vertical tabs, and every other Unicode white space
// character in UTF-8 (U+0085, U+00A0, U+1680, U+2000 to U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000: the ideographic space of Chinese input
// methods among them).
std::string TrimSpace(std::string_view s);

// Splits s at every occurrence of sep (non-empty); "" gives one empty piece.
std::vector<std::string> Split(std::string_view s, std::string_view sep);

bool StartsWith(std::string_view s, std::string_view prefix);
bool EndsWith(std::string_view s, std::string_view suffix);
bool Contains(std::string_view s, std::string_view needle);
std::string ToUpperAscii(std::string_view s);
std::string ToLowerAscii(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);
std::string ReplaceAll(std::string_view s, std::string_view from, std::string_view to);

// MIME canonical header name: "content-type" -> "Content-Type". A name that
// holds a blank or a character not allowed in a header name is returned
// unchanged.
std::string CanonicalHeaderKey(std::string_view key);

// Form escaping as in an HTML form: space as "+", every byte outside
// letters, digits and "-", "." "_", "~" as %XX (upper-case hex).
std::string QueryEscape(std::string_view s);
// Reverses QueryEscape; fails on a malformed percent escape.
bool QueryUnescape(std::string_view s, std::string* out);

// Parses a signed decimal integer: optional "+" or "-", then digits, nothing
// else. On failure *error holds the parser's text.
bool ParseInt64(std::string_view s, int64_t* out, std::string* error);

// Standard Base64 with padding.
std::string Base64Encode(std::string_view data);
// URL-safe Base64 ('-' and '_'), without padding (JSON Web Tokens).
std::string Base64UrlEncode(std::string_view data);

}  // namespace base
