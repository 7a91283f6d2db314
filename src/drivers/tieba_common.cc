/*
 * Reports one forum's sign-in to the log and the run's verdict, and splits a base address into
 * scheme and host by plain text search.
 */
#include "drivers/tieba_common.h"

#include "base/format.h"

namespace drivers::tieba {

bool ForumRuner::ForumLine(const std::string& name, const ForumSign& sign) {
  const std::string line = base::Sprintf("\t%v\t%v", {name, sign.text});
  Entry(line);
  switch (sign.kind) {
    case ForumSign::Kind::kSigned:
      Pause(kForumPause);
      return true;
    case ForumSign::Kind::kVerification:
      Record(config::outcome::kFailed, line);
      break;
    case ForumSign::Kind::kSiteWords:
      // Words judged ok leave the verdict as it is.
      if (Verdict told = JudgeSiteWords(sign.text); told.outcome != config::outcome::kOk) {
        Record(told.outcome.c_str(), name + "\t" + told.line);
      }
      break;
    case ForumSign::Kind::kBroken:
      break;
  }
  return false;
}

std::string HostOf(std::string_view base_url) {
  size_t start = base_url.find("://");
  start = start == std::string_view::npos ? 0 : start + 3;
  size_t end = base_url.find_first_of("/?#", start);
  return std::string(base_url.substr(start, end == std::string_view::npos ? end : end - start));
}

std::string SchemeOf(std::string_view base_url) {
  size_t colon = base_url.find("://");
  // Text that begins with "://" has no scheme either and gets the default.
  if (colon == std::string_view::npos || colon == 0) return "https";
  return std::string(base_url.substr(0, colon));
}

}  // namespace drivers::tieba
