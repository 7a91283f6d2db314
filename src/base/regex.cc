#include "base/regex.h"

#include <re2/re2.h>

namespace base {
namespace {

RE2::Options QuietOptions() {
  RE2::Options options;
  options.set_log_errors(false);
  return options;
}

}  // namespace

std::string RegexFindString(std::string_view pattern, std::string_view text) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), QuietOptions());
  if (!re.ok()) return "";
  re2::StringPiece match;
  re2::StringPiece input(text.data(), text.size());
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, &match, 1)) return "";
  return std::string(match.data(), match.size());
}

std::vector<std::string> RegexpFindAll(std::string_view pattern, std::string_view text) {
  std::vector<std::string> out;
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), QuietOptions());
  if (!re.ok()) return out;
  re2::StringPiece input(text.data(), text.size());
  size_t pos = 0;
  while (pos <= input.size()) {
    re2::StringPiece match;
    if (!re.Match(input, pos, input.size(), RE2::UNANCHORED, &match, 1)) break;
    out.emplace_back(match.data(), match.size());
    size_t end = static_cast<size_t>(match.data() - input.data()) + match.size();
    pos = match.empty() ? end + 1 : end;
  }
  return out;
}

std::string RegexpSubmatchString(std::string_view pattern, std::string_view text) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), QuietOptions());
  if (!re.ok() || re.NumberOfCapturingGroups() < 1) return "";
  re2::StringPiece groups[2];
  re2::StringPiece input(text.data(), text.size());
  if (!re.Match(input, 0, input.size(), RE2::UNANCHORED, groups, 2)) return "";
  return std::string(groups[1].data(), groups[1].size());
}

std::string RegexpReplaceAllString(std::string_view pattern, std::string_view text,
                                   std::string_view replacement) {
  RE2 re(re2::StringPiece(pattern.data(), pattern.size()), QuietOptions());
  std::string out(text);
  if (!re.ok()) return out;
  // RE2 writes group references as \1; translate $1 and ${1}.
  std::string rewrite;
  for (size_t i = 0; i < replacement.size(); ++i) {
    char c = replacement[i];
    if (c == '\\') {
      rewrite += "\\\\";
    } else if (c == '$' && i + 1 < replacement.size() && replacement[i + 1] >= '0' &&
               replacement[i + 1] <= '9') {
      rewrite += '\\';
      rewrite += replacement[++i];
    } else if (c == '$' && i + 3 < replacement.size() && replacement[i + 1] == '{' &&
               replacement[i + 2] >= '0' && replacement[i + 2] <= '9' && replacement[i + 3] == '}') {
      rewrite += '\\';
      rewrite += replacement[i + 2];
      i += 3;
    } else {
      rewrite += c;
    }
  }
  std::string error;
  if (!re.CheckRewriteString(rewrite, &error)) return out;
  RE2::GlobalReplace(&out, re, rewrite);
  return out;
}

}  // namespace base
