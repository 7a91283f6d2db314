#include "drivers/base.h"

#include <mutex>
#include <thread>

#include "base/text.h"

namespace drivers {
namespace {

std::mutex pause_mu;
PauseFunc& InstalledPause() {
  static PauseFunc pause;
  return pause;
}

}  // namespace

PauseFunc SetPause(PauseFunc pause) {
  std::lock_guard lock(pause_mu);
  std::swap(InstalledPause(), pause);
  return pause;
}

void Runer::Pause(std::chrono::milliseconds duration) {
  PauseFunc pause;
  {
    std::lock_guard lock(pause_mu);
    pause = InstalledPause();
  }
  if (pause) {
    pause(duration);
  } else {
    std::this_thread::sleep_for(duration);
  }
}

void Runer::Result() { qd_.logger->Println(base::Sprintf("[%v]%v,%v\n", {qd_.name, qd_.username, "开始签到:"})); }

void Runer::AddHeader(const std::string& name, const std::string& value) {
  qd_.header[base::CanonicalHeaderKey(name)].push_back(value);
}

reqkit::Reqkit& Runer::Client() {
  if (!client_) {
    reqkit::ReqkitConfig config;
    config.header = qd_.header;
    client_ = std::make_unique<reqkit::Reqkit>(std::move(config));
  }
  return *client_;
}

std::optional<reqkit::Response> Runer::Fetch(const std::string& url, const reqkit::Params& params) {
  reqkit::RequestConfig request;
  request.params = params;
  auto result = Client().GET(url, &request);
  if (!result) {
    Println(result.error().message);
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
