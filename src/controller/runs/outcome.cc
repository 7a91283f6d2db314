/*
 * Decides how a task ended, from its text or from an HTTP answer, and keeps the user's own rules
 * for custom requests. Classify works on text alone, through small pattern tables or the exit
 * status a program run leaves on its last line. JudgeAnswer takes the status code and body and
 * applies the built-in checks before the user's rules. Those rules are stored as one JSON object
 * per user, keyed by request id, and pass CheckCustomRules both when saved through SaveCustomRules
 * and when read back.
 */
#include "controller/runs/outcome.h"

#include <array>
#include <vector>

#include "base/text.h"
#include "controller/user.h"

namespace controller {
namespace {

constexpr const char* kRulesKey = "customRules";

// How a pattern meets a line of the task's text.
enum class Match { kContains, kLinePrefix };

// A line that meets pattern gives the task this outcome, with the line itself as the reason.
struct Rule {
  Match match;
  const char* pattern;
  const char* outcome;
};

// The phrases of a logged-out answer that custom requests are checked for.
constexpr std::array kLoggedOutPhrases{"未登录", "请先登录", "您需要先登录", "检测不到登录用户"};

// A custom request writes the answer's body, or the request's error.
constexpr std::array kCustomRules{
    Rule{Match::kLinePrefix, "Get \"", kNetwork},     Rule{Match::kLinePrefix, "Post \"", kNetwork},
    Rule{Match::kLinePrefix, "Put \"", kNetwork},     Rule{Match::kLinePrefix, "Delete \"", kNetwork},
    Rule{Match::kLinePrefix, "Patch \"", kNetwork},   Rule{Match::kLinePrefix, "Head \"", kNetwork},
    Rule{Match::kLinePrefix, "Options \"", kNetwork},
};

// The tool check writes "未安装" for a missing tool.
constexpr std::array kToolRules{Rule{Match::kContains, "未安装", kFailed}};

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  // The result is a view into s and must not outlive it; blank input has already returned an empty
  // view.
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    // Trimming also removes the carriage return of a CRLF ending. Blank lines are dropped, so the
    // last element is the last line with content.
    std::string_view line = Trim(text.substr(i, end - i));
    if (!line.empty()) lines.push_back(line);
    i = end + 1;
  }
  return lines;
}

template <size_t N>
Outcome Apply(const std::array<Rule, N>& rules, std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  // Rules come before lines: an earlier rule wins even when a later rule matches a line higher up
  // in the text. No match at all means success.
  for (const Rule& rule : rules) {
    for (std::string_view line : lines) {
      bool hit = rule.match == Match::kContains ? line.find(rule.pattern) != std::string_view::npos
                                                : base::StartsWith(line, rule.pattern);
      if (hit) return {rule.outcome, std::string(line)};
    }
  }
  return {kOk, ""};
}

// Scripts, repositories and their commands: the runner writes the exit
// status in words after the output of a child that failed (with no line
// break before it when the output had none at its end), and the start error
// when none started. Only that last line tells a failure: a script may
// print anything before it. The reason shown is the line before it.
Outcome ClassifyProgram(std::string_view text) {
  std::vector<std::string_view> lines = Lines(text);
  // A program that printed nothing, and so no failure status either, counts as successful.
  if (lines.empty()) return {kOk, ""};
  std::string_view last = lines.back();
  size_t at = std::string_view::npos;
  for (const char* status : {"exit status ", "signal: "}) {
    // The rightmost status text counts, because the program's own output may contain the same
    // words earlier on the line.
    size_t found = last.rfind(status);
    if (found != std::string_view::npos && (at == std::string_view::npos || found > at)) at = found;
  }
  if (at == std::string_view::npos) {
    // Without a status only a start error is a failure; other last lines are plain output.
    if (last.find("no such file or directory") != std::string_view::npos) return {kFailed, std::string(last)};
    return {kOk, ""};
  }
  // Output without a final line break shares the line with the status: "disk full exit status 1"
  // gives the reason "disk full".
  std::string_view before = Trim(last.substr(0, at));
  if (!before.empty()) return {kFailed, std::string(before)};
  // With the status on a line of its own the reason is the line above it: "no module x", then
  // "exit status 1", gives "no module x". A status with nothing before it is its own reason.
  if (lines.size() > 1) return {kFailed, std::string(lines[lines.size() - 2])};
  return {kFailed, std::string(last)};
}

// The value at path ("a.b.0.c", "$." in front allowed), or nullptr.
const base::json::Json* At(const base::json::Json& root, std::string_view path) {
  // For example "$.data.0.name" steps into data, then element 0, then name. Dots always separate,
  // so a key that contains one cannot be reached, and an empty path gives the root. The returned
  // pointer lies inside root and is valid only as long as root is.
  if (base::StartsWith(path, "$.")) path.remove_prefix(2);
  const base::json::Json* node = &root;
  while (!path.empty()) {
    size_t dot = path.find('.');
    std::string key(path.substr(0, dot));
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (node->is_object()) {
      auto it = node->find(key);
      if (it == node->end()) return nullptr;
      node = &*it;
    } else if (node->is_array()) {
      // Digits only, and nine at most, so that std::stoul below can neither fail nor overflow.
      if (key.empty() || key.size() > 9 || key.find_first_not_of("0123456789") != std::string::npos) return nullptr;
      size_t index = std::stoul(key);
      if (index >= node->size()) return nullptr;
      node = &(*node)[index];
    } else {
      return nullptr;
    }
  }
  return node;
}

std::string Shorten(std::string_view text) {
  constexpr size_t kMax = 200;
  if (text.size() <= kMax) return std::string(text);
  // The cut moves back to the start of a UTF-8 character. If a three-byte character begins at byte
  // 199, byte 200 is inside it, so 199 bytes are kept and "..." follows.
  size_t cut = kMax;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

}  // namespace

const char* OutcomeLabel(std::string_view outcome) {
  if (outcome == kOk) return "成功";
  if (outcome == kAlready) return "已签到";
  if (outcome == kUnconfirmed) return "无法确认";
  if (outcome == kLoggedOut) return "Cookie 失效";
  if (outcome == kNetwork) return "网络错误";
  if (outcome == kSiteChanged) return "页面变化";
  if (outcome == kTimeout) return "超时";
  if (outcome == kStopped) return "已停止";
  if (outcome == kSkipped) return "已跳过";
  // Covers kFailed and any outcome not named above.
  return "失败";
}

// Timed out, stopped and skipped tasks count as faults too, as does an unknown outcome.
bool IsFault(std::string_view outcome) { return outcome != kOk && outcome != kAlready && outcome != kUnconfirmed; }

Outcome Classify(std::string_view kind, std::string_view text) {
  if (kind == "custom") return Apply(kCustomRules, text);
  if (kind == "load-node") {
    // A missing tool is looked for in the whole text first; without one the exit status decides,
    // as for other programs.
    Outcome o = Apply(kToolRules, text);
    if (o.outcome != kOk) return o;
  }
  return ClassifyProgram(text);
}

base::Status CheckCustomRules(const CustomRules& r) {
  // 0 stands for a limit that is not set, which is why it is accepted here.
  for (auto [key, value] : {std::pair{"statusMin", r.status_min}, std::pair{"statusMax", r.status_max}}) {
    if (value < 0 || value > 999) return base::Error{std::string(key) + " 必须是 0 到 999 的整数"};
  }
  for (auto [key, field] : {std::pair{"contains", &r.contains}, std::pair{"notContains", &r.not_contains},
                            std::pair{"jsonPath", &r.json_path}, std::pair{"jsonEquals", &r.json_equals}}) {
    if (field->size() > 1024) return base::Error{std::string(key) + " 最长 1024 字节"};
  }
  // Either both limits are 0 or they form a real range. 0 to 299 is refused for its missing
  // minimum, 200 to 0 because the maximum is below the minimum; 200 to 200 is accepted.
  if ((r.status_min != 0 || r.status_max != 0) && (r.status_min == 0 || r.status_max < r.status_min)) {
    return base::Error{"状态码范围无效: statusMin 与 statusMax 须同时给出,且 statusMin 不大于 statusMax"};
  }
  // Only an expected value without a path is refused. A path with an empty jsonEquals passes and
  // demands an empty string there.
  if (r.json_path.empty() != r.json_equals.empty() && r.json_path.empty()) {
    return base::Error{"给出 jsonEquals 时须同时给出 jsonPath"};
  }
  return {};
}

base::Result<CustomRules> CustomRulesFromJson(const base::json::Json& v) {
  CustomRules r;
  base::json::Reader reader(v, "CustomRules");
  models::Decode(reader, r);
  // Decoding errors are reported first, so the range and length checks see only fully decoded
  // rules.
  if (auto s = reader.status(); !s) return s.error();
  if (auto s = CheckCustomRules(r); !s) return s.error();
  return r;
}

Outcome JudgeAnswer(int status, std::string_view body, const std::optional<CustomRules>& rules) {
  bool ranged = rules && rules->status_min != 0;
  // A range replaces the default test instead of adding to it: with 200 to 299 a 302 fails, though
  // it would pass without rules, and with 404 to 404 only a 404 passes.
  bool status_ok = ranged ? status >= rules->status_min && status <= rules->status_max : status < 400;
  if (!status_ok) return {kFailed, "HTTP " + std::to_string(status)};
  // Tested with or without rules and before them, so a login notice is reported as logged out and
  // not as a missing phrase.
  for (const char* phrase : kLoggedOutPhrases) {
    if (body.find(phrase) != std::string_view::npos) return {kLoggedOut, Shorten(body)};
  }
  if (!rules) return {kOk, ""};
  if (!rules->contains.empty() && body.find(rules->contains) == std::string_view::npos) {
    return {kFailed, "响应中没有 \"" + rules->contains + "\""};
  }
  if (!rules->not_contains.empty() && body.find(rules->not_contains) != std::string_view::npos) {
    return {kFailed, "响应中含有 \"" + rules->not_contains + "\""};
  }
  if (!rules->json_path.empty()) {
    auto parsed = base::json::Parse(body);
    if (!parsed) return {kFailed, "响应不是 JSON"};
    // Points into parsed, which therefore has to live until the comparison is done.
    const base::json::Json* value = At(parsed.value(), rules->json_path);
    if (!value) return {kFailed, rules->json_path + " 不存在"};
    // Strings are compared without their quotes and other values as JSON text, so both the number
    // 0 and the string "0" equal an expected "0".
    std::string text = value->is_string() ? value->get<std::string>() : value->dump();
    if (text != rules->json_equals) {
      return {kFailed, rules->json_path + " 为 " + Shorten(text) + ",不是 " + rules->json_equals};
    }
  }
  return {kOk, ""};
}

std::optional<CustomRules> QueryCustomRules(int64_t user, int64_t custom_id) {
  auto parsed = base::json::Parse(User(user).QueryMeta(kRulesKey));
  // Missing, unreadable or invalid rules all come back as none, and JudgeAnswer then applies just
  // its built-in checks.
  if (!parsed || !parsed->is_object()) return std::nullopt;
  auto it = parsed->find(std::to_string(custom_id));
  if (it == parsed->end()) return std::nullopt;
  auto rules = CustomRulesFromJson(*it);
  if (!rules) return std::nullopt;
  return rules.value();
}

base::Status UpdateCustomRules(int64_t user, int64_t custom_id, const CustomRules& rules) {
  User u(user);
  auto parsed = base::json::Parse(u.QueryMeta(kRulesKey));
  // Stored text that is not a JSON object is replaced by an empty one, so this save starts the
  // rules afresh.
  base::json::Json all = parsed && parsed->is_object() ? parsed.value() : base::json::Json::object();
  // Rules of requests that no longer exist go with the next save.
  std::vector<models::ApiUserCustom> customs = u.CustomFind();
  for (auto it = all.begin(); it != all.end();) {
    bool known = false;
    for (const auto& c : customs) known = known || std::to_string(c.id) == it.key();
    // Erasing invalidates the iterator, so the loop continues from the one erase returns.
    it = known ? std::next(it) : all.erase(it);
  }
  // Replaces the request's earlier rules as a whole; fields are not merged.
  all[std::to_string(custom_id)] = base::json::Parse(base::json::Dump(models::ToJson(rules))).value();
  return u.UpdateMeta(kRulesKey, base::json::Dump(all));
}

base::Result<CustomRules> CustomRulesOf(int64_t user, int64_t custom_id) {
  // An unknown request is an error, while a known one without rules gives the default, unset
  // rules.
  if (auto custom = User(user).CustomQuery(custom_id); !custom) return custom.error();
  return QueryCustomRules(user, custom_id).value_or(CustomRules{});
}

base::Result<CustomRules> SaveCustomRules(int64_t user, int64_t custom_id, const CustomRules& rules) {
  // The request must belong to the user and the rules must be valid before anything is written.
  if (auto custom = User(user).CustomQuery(custom_id); !custom) return custom.error();
  if (auto s = CheckCustomRules(rules); !s) return s.error();
  if (auto s = UpdateCustomRules(user, custom_id, rules); !s) return s.error();
  return rules;
}

}  // namespace controller
