#pragma once
// The common frame of every site sign-in driver: the display name, the
// account label, the request headers every request starts from (a browser
// User-Agent and the stored cookie), and the user's log. A driver runs once,
// on the caller's thread, writes one log line per outcome and never fails
// towards its caller.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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

 protected:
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

  // GET url (plus params) through the run's client. On failure writes the
  // error's text as one line and returns nothing: the caller ends its run.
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
};

}  // namespace drivers
