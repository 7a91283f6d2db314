#pragma once
// What a task came to. A site's driver records its template's outcome as it
// signs in (drivers::New); the rest is read from the text the task wrote (a
// program's exit status, a custom request's network error) or, for a custom
// request, judged by its answer with the user's optional rules.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "config/limits.h"
#include "models/models.h"

namespace controller {

// The outcomes (config/limits.h says what each means).
using config::outcome::kAlready;
using config::outcome::kFailed;
using config::outcome::kLoggedOut;
using config::outcome::kNetwork;
using config::outcome::kOk;
using config::outcome::kSiteChanged;
using config::outcome::kSkipped;
using config::outcome::kStopped;
using config::outcome::kTimeout;
using config::outcome::kUnconfirmed;

// Every outcome, in the order of the counts the API shows.
inline constexpr const char* kOutcomes[] = {kOk,      kAlready, kUnconfirmed, kLoggedOut, kNetwork,
                                            kSiteChanged, kFailed, kTimeout,  kStopped,   kSkipped};

// "成功", "网络错误", ...
const char* OutcomeLabel(std::string_view outcome);
// Whether the outcome tells of a fault (anything but ok, already, unconfirmed).
bool IsFault(std::string_view outcome);

// An outcome and the line that decided it ("" for ok without one).
struct Outcome {
  std::string outcome;
  std::string line;
};

// The outcome of a task of kind ("custom", "script", "repo", "repo-pull",
// "load-node", ...) from the text it wrote (entry messages and raw output).
// For programs the line is the last non-empty line of output before the
// exit status, or the status itself when there is none. Templates are not
// read from their text: their drivers record the outcome.
Outcome Classify(std::string_view kind, std::string_view text);

// Optional rules of one custom request, kept apart from the request itself.
// An empty field checks nothing; no status range means "below 400".
using CustomRules = models::CustomRules;
// Checks the status range (0 to 999, both or neither, min not above max),
// the texts' sizes and that jsonEquals comes with jsonPath.
base::Status CheckCustomRules(const CustomRules& rules);
// Missing keys stay empty; wrong types and bad ranges are errors.
base::Result<CustomRules> CustomRulesFromJson(const base::json::Json& v);

// The outcome of a custom request's answer: HTTP status 400 or more (or
// outside the rules' range) is failed, a logged-out phrase in the body is
// logged_out, then the rules' body and JSON checks.
Outcome JudgeAnswer(int status, std::string_view body, const std::optional<CustomRules>& rules);

// A custom request's rules (nullopt when none are stored).
std::optional<CustomRules> QueryCustomRules(int64_t user, int64_t custom_id);
base::Status UpdateCustomRules(int64_t user, int64_t custom_id, const CustomRules& rules);
// The rules of one of the user's custom requests (empty rules when none
// are stored); the request's lookup error when it is not the user's.
base::Result<CustomRules> CustomRulesOf(int64_t user, int64_t custom_id);
// Checks rules and keeps them for one of the user's custom requests.
base::Result<CustomRules> SaveCustomRules(int64_t user, int64_t custom_id, const CustomRules& rules);

}  // namespace controller
