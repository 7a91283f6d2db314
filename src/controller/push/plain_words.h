#pragma once
// Plain words for the owner: a short Chinese sentence with a next step for
// the texts that libraries and the transport write (curl, the runner, the
// push services). Pushes use it; the raw text stays in the log. The web
// interface keeps the same table for what it shows (web/src/words.js).
#include <string>
#include <string_view>

namespace controller {

// The sentence for raw ("无法连接站点,请检查网络或稍后再试"), "" when no rule
// applies.
std::string PlainText(std::string_view raw);

// What to say of a failing task: a logged-out task's fix; else PlainText of
// its line; else the line itself when it is the task's own words (it holds
// a non-ASCII letter, as the drivers' lines do); else the outcome's
// sentence. Never library English.
std::string PlainReason(std::string_view outcome, std::string_view line);

}  // namespace controller
