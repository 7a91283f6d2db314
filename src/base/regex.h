#pragma once
// Regular-expression helpers (RE2 syntax). Each compiles its pattern anew;
// the patterns are fixed strings of the calling code. A pattern that does
// not compile behaves as one that never matches.
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The leftmost match, or "" when there is none.
std::string RegexFindString(std::string_view pattern, std::string_view text);
// Every non-overlapping match, in order.
std::vector<std::string> RegexpFindAll(std::string_view pattern, std::string_view text);
// The first capture group of the leftmost match, or "" when nothing matches.
std::string RegexpSubmatchString(std::string_view pattern, std::string_view text);
// Every match replaced; "$1" and "${1}" in the replacement expand to groups.
std::string RegexpReplaceAllString(std::string_view pattern, std::string_view text,
                                   std::string_view replacement);

}  // namespace base
