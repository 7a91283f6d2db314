/*
 * Turns what a driver meets during its run into one verdict and gives it the shared tools for
 * requests, headers and pauses. The outcome helpers write a line to the user's log and pass it to
 * Record, which keeps the gravest outcome by its place in kGrades. Text from the site goes through
 * JudgeSiteWords first, which picks the outcome from a table of phrases. The pause function is
 * shared by the whole process and guarded by pause_mu; the client and the verdict belong to one
 * driver.
 */
#include "drivers/base.h"

#include <mutex>
#include <thread>
#include <vector>

#include "base/text.h"

namespace drivers {
namespace {

// The grades of the recorded outcomes, gravest first: the run keeps the
// gravest it met. A missing login explains every other failure; a sign-in
// done earlier or unconfirmed says less than any failure.
constexpr const char* kGrades[] = {
    config::outcome::kLoggedOut, config::outcome::kNetwork, config::outcome::kSiteChanged, config::outcome::kFailed,
    config::outcome::kAlready,   config::outcome::kUnconfirmed, config::outcome::kOk};

// The search stops at the last index, so an outcome missing from the table gets the same grade as
// kOk, 6 with the seven entries here.
size_t GradeOf(std::string_view outcome) {
  size_t i = 0;
  while (i + 1 < std::size(kGrades) && outcome != kGrades[i]) ++i;
  return i;
}

// What sites write when the cookie carries no login, and when the day's
// sign-in was done earlier; the first word found wins. Read in the site's
// words only, never in the lines a driver writes of its own.
struct SiteWord {
  std::string_view phrase;
  const char* outcome;
};
// Order matters: the login phrases stand before those for an earlier sign-in, so they win when a
// text holds both.
constexpr SiteWord kSiteWords[] = {
    {"未登录", config::outcome::kLoggedOut},   {"您需要先登录", config::outcome::kLoggedOut},
    {"检测不到登录用户", config::outcome::kLoggedOut}, {"请先登录", config::outcome::kLoggedOut},
    {"已签到过", config::outcome::kAlready},   {"今日已签", config::outcome::kAlready},
    {"已经签到", config::outcome::kAlready},   {"重复签到", config::outcome::kAlready},
    {"已领取", config::outcome::kAlready},
};

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kBlank = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(kBlank);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlank) - b + 1);
}

std::mutex pause_mu;
// Call only with pause_mu held, since it returns a reference to the shared function.
PauseFunc& InstalledPause() {
  static PauseFunc pause;
  return pause;
}

}  // namespace

Verdict JudgeSiteWords(std::string_view words) {
  std::vector<std::string_view> lines;
  for (size_t i = 0; i < words.size();) {
    size_t end = words.find('\n', i);
    if (end == std::string_view::npos) end = words.size();
    if (std::string_view line = Trim(words.substr(i, end - i)); !line.empty()) lines.push_back(line);
    i = end + 1;
  }
  // Phrases are the outer loop, so table order beats line order: "已签到过\n请先登录" gives logged out
  // with the second line.
  for (const SiteWord& word : kSiteWords) {
    for (std::string_view line : lines) {
      if (line.find(word.phrase) != std::string_view::npos) return {word.outcome, std::string(line)};
    }
  }
  return {};
}

PauseFunc SetPause(PauseFunc pause) {
  std::lock_guard lock(pause_mu);
  // After the swap, pause holds the function installed before, which is what the caller gets back.
  std::swap(InstalledPause(), pause);
  return pause;
}

void Runer::Pause(std::chrono::milliseconds duration) {
  PauseFunc pause;
  {
    std::lock_guard lock(pause_mu);
    // Copied so that the lock is released before waiting; other threads can then pause or call
    // SetPause meanwhile.
    pause = InstalledPause();
  }
  if (pause) {
    pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void Runer::Result() { qd_.logger->Println(base::Sprintf("[%v]%v,%v\n", {qd_.name, qd_.username, "开始签到:"})); }

void Runer::Record(const char* outcome, std::string_view line) {
  // An equal grade does not replace, so the first line of a grade stays. After failed (3), an
  // already (4) is ignored but a network error (1) takes over. A fresh verdict is ok (6), so
  // recording ok changes nothing.
  if (GradeOf(outcome) >= GradeOf(verdict_.outcome)) return;
  verdict_ = {outcome, std::string(Trim(line))};
}

void Runer::Say(const char* outcome, std::string_view line) {
  Println(line);
  Record(outcome, line);
}

void Runer::Done(std::string_view line) { Println(line); }
void Runer::LoggedOut(std::string_view line) { Say(config::outcome::kLoggedOut, line); }
void Runer::Already(std::string_view line) { Say(config::outcome::kAlready, line); }
void Runer::Unconfirmed(std::string_view line) { Say(config::outcome::kUnconfirmed, line); }
void Runer::SiteChanged(std::string_view line) { Say(config::outcome::kSiteChanged, line); }
void Runer::Failed(std::string_view line) { Say(config::outcome::kFailed, line); }
void Runer::RequestFailed(const base::Error& error) { Say(config::outcome::kNetwork, error.message); }

void Runer::SiteSays(std::string_view words) {
  Println(words);
  Verdict told = JudgeSiteWords(words);
  Record(told.outcome.c_str(), told.line);
}

void Runer::SiteRefuses(std::string_view words) {
  Println(words);
  Verdict told = JudgeSiteWords(words);
  // Record would drop an ok, so words that match no phrase are turned into a failure that carries
  // the whole trimmed text.
  if (told.outcome == config::outcome::kOk) told = {config::outcome::kFailed, std::string(Trim(words))};
  Record(told.outcome.c_str(), told.line);
}

void Runer::AddHeader(const std::string& name, const std::string& value) {
  // The canonical name makes different spellings of a header share one entry, where the new value
  // goes after those already there.
  qd_.header[base::CanonicalHeaderKey(name)].push_back(value);
}

reqkit::Reqkit& Runer::Client() {
  if (!client_) {
    reqkit::ReqkitConfig config;
    // The headers are copied when the client is made, so an AddHeader after the first call no
    // longer reaches it.
    config.header = qd_.header;
    client_ = std::make_unique<reqkit::Reqkit>(std::move(config));
  }
  return *client_;
}

bool Runer::ReadJson(const reqkit::Response& answer, const std::function<void(base::json::Reader&)>& decode,
                     const char* type_name) {
  auto decoded = answer.JSON(decode, type_name);
  if (!decoded) SiteChanged(decoded.error().message);
  return decoded.ok();
}

std::optional<reqkit::Response> Runer::Fetch(const std::string& url, const reqkit::Params& params) {
  reqkit::RequestConfig request;
  request.params = params;
  auto result = Client().GET(url, &request);
  if (!result) {
    RequestFailed(result.error());
    return std::nullopt;
  }
  return std::move(result).value();
}

std::string Runer::FormHash(const reqkit::Node& page) {
  auto value = page.QueryAttr("input[name=\"formhash\"]", "value");
  return value ? value.value() : std::string();
}

bool Runer::Has(const reqkit::Node& page, std::string_view selector) { return page.Query(selector).ok(); }

}  // namespace drivers
