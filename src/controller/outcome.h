#pragma once
// What a task came to. Most outcomes are read from the text the task wrote
// (the sign-in drivers' lines, a program's exit status); a custom request is
// judged by its answer, with the user's optional rules for that request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace controller {

inline constexpr const char* kOk = "ok";
inline constexpr const char* kAlready = "already";            // signed in already today
inline constexpr const char* kUnconfirmed = "unconfirmed";    // sent, but the site gives no way to tell
inline constexpr const char* kLoggedOut = "logged_out";       // missing or expired login
inline constexpr const char* kNetwork = "network";            // a request failed
inline constexpr const char* kSiteChanged = "site_changed";   // the page or answer no longer fits
inline constexpr const char* kFailed = "failed";              // non-zero exit, or refused otherwise
inline constexpr const char* kTimeout = "timeout";            // ended at its time limit
inline constexpr const char* kStopped = "stopped";            // stopped by its owner
inline constexpr const char* kSkipped = "skipped";            // a firing while the user's run went on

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

// The outcome of a task of kind ("template", "custom", "script", "repo",
// "repo-pull", "load-node", ...) from the text it wrote (entry messages and
// raw output). For programs the line is the last non-empty line of output
// before the exit status, or the status itself when there is none.
Outcome Classify(std::string_view kind, std::string_view text);

// Optional rules of one custom request, kept apart from the request itself.
// An empty field checks nothing; no status range means "below 400".
struct CustomRules {
  int status_min = 0;
  int status_max = 0;
  std::string contains;      // the body must hold this text
  std::string not_contains;  // the body must not hold this text
  std::string json_path;     // "data.list.0.state" ("$." in front allowed)
  std::string json_equals;   // the value at json_path, as text ("0", "true", "ok")
};
base::json::Ordered ToJson(const CustomRules& rules);
// Missing keys stay empty; wrong types and bad ranges are errors.
base::Result<CustomRules> CustomRulesFromJson(const base::json::Json& v);

// The outcome of a custom request's answer: HTTP status 400 or more (or
// outside the rules' range) is failed, a logged-out phrase in the body is
// logged_out, then the rules' body and JSON checks.
Outcome JudgeAnswer(int status, std::string_view body, const std::optional<CustomRules>& rules);

// A custom request's rules (nullopt when none are stored).
std::optional<CustomRules> QueryCustomRules(int64_t user, int64_t custom_id);
base::Status UpdateCustomRules(int64_t user, int64_t custom_id, const CustomRules& rules);

}  // namespace controller
