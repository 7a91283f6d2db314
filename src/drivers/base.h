#pragma once
// The common frame of every site sign-in driver: the display name, the
// account label, the request headers every request starts from (a browser
// User-Agent and the stored cookie), and the user's log. A driver runs once,
// on the caller's thread, and never fails towards its caller. It writes its
// outcome lines through the outcome helpers below, which record what each
// line tells: the run's outcome is what the driver recorded, never a reading
// of the lines afterwards (a label or a forum name that happens to hold
// "未登录" changes nothing).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "config/limits.h"
#include "config/settings.h"
#include "logs/logger.h"
#include "reqkit/reqkit.h"

namespace drivers {

inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/109.0.0.0 Safari/537.36";

// How drivers wait between page visits. The default sleeps on the calling
// thread; tests install one that returns at once. SetPause returns the
// previous function; an empty function restores the default. Thread-safe.
using PauseFunc = std::function<void(std::chrono::milliseconds)>;
PauseFunc SetPause(PauseFunc pause);

// What a driver's run came to: one of the task outcomes (config/limits.h)
// and the line that tells it ("" when ok).
struct Verdict {
  std::string outcome = config::outcome::kOk;
  std::string line;
  bool operator==(const Verdict&) const = default;
};

// What a site's own words tell (see Runer::SiteSays): a login prompt
// ("未登录", "请先登录", ...) is logged out, words of a sign-in done earlier
// ("今日已签", "重复签到", ...) are already, anything else ok. The line is
// the first line of words (trimmed) holding such words.
Verdict JudgeSiteWords(std::string_view words);

// qdStr: what every driver holds.
struct QdStr {
  std::string name;      // display name shown in the start line
  std::string username;  // the template's label
  reqkit::Header header;  // User-Agent and Cookie, plus what a driver adds
  logs::Logger* logger = nullptr;
  config::Site address{};  // the site row's address setting
  config::Site second{};   // the row's second address; name nullptr when none
};

// Runer: the factory drives a driver through these two steps.
class Runer {
 public:
  explicit Runer(QdStr qd) : qd_(std::move(qd)) {}
  virtual ~Runer() = default;

  // Writes the start line "[name]username,开始签到:\n" with Println (so an
  // empty line follows).
  void Result();
  // Performs the sign-in and writes its outcome lines.
  virtual void Run() = 0;
  // The outcome recorded so far: the gravest of the recorded ones (logged
  // out, then network, site changed, failed, already, unconfirmed), with
  // the first line of that grade; ok with no line when none was recorded.
  const Verdict& verdict() const { return verdict_; }

 protected:
  // The outcome helpers: each writes line as Println does and records what
  // it tells (the line trimmed of blanks).
  void Done(std::string_view line);         // signed in: ok (nothing recorded)
  void LoggedOut(std::string_view line);    // the cookie carries no login
  void Already(std::string_view line);      // signed in already today
  void Unconfirmed(std::string_view line);  // sent, but the site gives no way to tell
  void SiteChanged(std::string_view line);  // the page or answer no longer fits what the driver reads
  void Failed(std::string_view line);       // the site refused (a verification page, a failure it names)
  // A request that could not be made or answered: its error's text,
  // recorded as a network error.
  void RequestFailed(const base::Error& error);
  // The site's own words (its answer's message, its result text), written
  // as Println does and recorded as JudgeSiteWords tells.
  void SiteSays(std::string_view words);
  // The site's words on a sign-in it did not take (the error message of its
  // answer): as SiteSays, but failed when they tell neither a missing login
  // nor a sign-in done earlier.
  void SiteRefuses(std::string_view words);
  // Records outcome with line (trimmed) without writing: for a line the
  // driver writes in a form of its own.
  void Record(const char* outcome, std::string_view line);
  // Writes line as Println does and records outcome with it.
  void Say(const char* outcome, std::string_view line);
  // Writes text as one entry, as Printf does (a line break added when it
  // has none).
  void Entry(std::string_view text) { qd_.logger->Entry(text); }

  // Forwarders to the user's log.
  template <typename... A>
  void Println(const A&... values) {
    qd_.logger->Println(values...);
  }
  template <typename... A>
  void Printf(std::string_view format, const A&... values) {
    qd_.logger->Printf(format, values...);
  }
  // The base address of the driver's site (its row's address setting, see
  // sites.h), and of the row's second address ("" when the row has none).
  std::string SiteUrl() const { return qd_.address.name ? config::BaseUrl(qd_.address) : std::string(); }
  std::string SecondUrl() const { return qd_.second.name ? config::BaseUrl(qd_.second) : std::string(); }
  // Adds a header before the first request (after the defaults, same name).
  void AddHeader(const std::string& name, const std::string& value);
  // The run's one client, made on first use from the header set.
  reqkit::Reqkit& Client();

  // Reads answer as JSON through decode (type_name names the type in the
  // error texts). On failure writes the error's text, records a changed
  // site (SiteChanged) and returns false.
  bool ReadJson(const reqkit::Response& answer, const std::function<void(base::json::Reader&)>& decode,
                const char* type_name);
  // GET url (plus params) through the run's client. On failure writes the
  // error's text as one line (RequestFailed) and returns nothing: the caller
  // ends its run.
  std::optional<reqkit::Response> Fetch(const std::string& url, const reqkit::Params& params = {});
  // The page's form token: the value of the first input[name="formhash"];
  // "" when the element or its value is missing.
  static std::string FormHash(const reqkit::Node& page);
  // True when some element of the page matches selector.
  static bool Has(const reqkit::Node& page, std::string_view selector);
  // Waits through the installed pause function (see SetPause).
  static void Pause(std::chrono::milliseconds duration);

  QdStr qd_;

 private:
  std::unique_ptr<reqkit::Reqkit> client_;
  Verdict verdict_;
};

}  // namespace drivers
