/*
 * Runs one site's driver on a detached thread against an in-memory log and keeps the result in a
 * registry with one slot per user. StartCookieCheck validates the template, claims the slot under
 * the registry lock and launches Work, which runs the driver under a Deadline and hands outcome
 * and text to Finish. QueryCookieCheck reads the slot at any time. A claimed slot must reach
 * Finish on each path, failures included, or the user could start no further check.
 */
#include "controller/runs/cookie_check.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/head_tail.h"
#include "base/format.h"
#include "base/log.h"
#include "base/run_token.h"
#include "base/task.h"
#include "config/limits.h"
#include "controller/runs/outcome.h"
#include "controller/user.h"
#include "drivers/drivers.h"
#include "logs/logger.h"

namespace controller {
namespace {

using Clock = std::chrono::steady_clock;

// A log that keeps what is written in memory, to show: the first
// config::kCookieCheckHeadBytes, then the last config::kCookieCheckTailBytes.
// Entries carry no date-time prefix. Only the check's own thread writes to it.
class MemoryLog final : public logs::Logger {
 public:
  base::Status Close() override { return {}; }
  // Reports the marker's size without keeping it, so the shown text ends with what the driver
  // wrote.
  base::Result<size_t> END() override { return logs::kEndMarker.size(); }
  base::Status Remove() override {
    kept_ = base::HeadTail{config::kCookieCheckHeadBytes, config::kCookieCheckTailBytes};
    return {};
  }
  base::Result<size_t> Write(std::string_view bytes) override {
    Keep(bytes);
    return bytes.size();
  }
  void Entry(std::string_view message) override {
    Keep(message);
    // Entries stay one per line: a missing line break is added, and an empty message becomes a
    // blank line.
    if (message.empty() || message.back() != '\n') Keep("\n");
  }
  std::string Text() const { return kept_.Text("…\n"); }

 private:
  void Keep(std::string_view bytes) { kept_.Append(bytes); }
  base::HeadTail kept_{config::kCookieCheckHeadBytes, config::kCookieCheckTailBytes};
};

// Ends the check's transfer (through its run token) at the time limit.
class Deadline {
 public:
  Deadline(std::shared_ptr<base::RunToken> token, int64_t seconds) : token_(std::move(token)) {
    // Zero or less means no limit: no thread starts and expired() stays false.
    if (seconds <= 0) return;
    thread_ = std::thread([this, until = Clock::now() + std::chrono::seconds(seconds)] {
      std::unique_lock lock(mu_);
      // Gives false only when the time has passed with done_ still unset, so a spurious wake-up
      // does not count as expiry.
      if (!wake_.wait_until(lock, until, [this] { return done_; })) {
        // Set before the interrupt and under mu_, so a driver that returns because of the
        // interrupt is followed by expired() giving true.
        expired_ = true;
        token_->Interrupt();
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mu_);
      // Changed under mu_ so that the waiting thread cannot miss the wake-up between testing done_
      // and going to sleep.
      done_ = true;
    }
    wake_.notify_all();
    // The thread uses this object's members, so it must end before they are destroyed.
    if (thread_.joinable()) thread_.join();
  }
  bool expired() {
    std::lock_guard lock(mu_);
    return expired_;
  }

 private:
  std::shared_ptr<base::RunToken> token_;
  std::mutex mu_;
  std::condition_variable wake_;
  bool done_ = false;
  bool expired_ = false;
  std::thread thread_;
};

struct Slot {
  CookieCheck check;
  std::shared_ptr<base::RunToken> token;  // while running
};

std::mutex& RegistryMu() {
  static auto* mu = new std::mutex;  // checks may outlive main
  return *mu;
}
// Every user's check, going or last ended.
std::map<int64_t, Slot>& Registry() {
  static auto* checks = new std::map<int64_t, Slot>;
  return *checks;
}
int64_t last_number = 0;  // guarded by RegistryMu()

void Finish(int64_t user, int64_t number, const Outcome& outcome, const std::string& text) {
  std::lock_guard lock(RegistryMu());
  auto it = Registry().find(user);
  // A result is taken only by the slot that still carries its number; a late one cannot overwrite
  // a newer check.
  if (it == Registry().end() || it->second.check.id != number) return;
  Slot& slot = it->second;
  slot.check.running = false;
  slot.check.outcome = outcome.outcome;
  slot.check.line = outcome.line;
  slot.check.log = text;
  // The duration comes from the token, so it is read before the token is dropped; later queries
  // use this stored value.
  slot.check.seconds = slot.token ? slot.token->Seconds() : 0;
  slot.token.reset();
}

void Work(int64_t user, int64_t number, models::ApiUserTemplate tpl, std::shared_ptr<base::RunToken> token) {
  MemoryLog log;
  Outcome outcome;
  {
    base::RunScope scope(token);
    const int64_t limit = config::TaskTimeoutSeconds();
    Deadline deadline(token, limit);
    drivers::Verdict verdict = drivers::New(log, tpl);
    outcome = {std::move(verdict.outcome), std::move(verdict.line)};
    // Expiry overrides whatever verdict the driver came back with, and the timeout line also goes
    // into the shown log.
    if (deadline.expired()) {
      outcome = {kTimeout, base::Sprintf(kCookieCheckTimeout, {limit})};
      log.Println(outcome.line);
    }
  }
  Finish(user, number, outcome, log.Text());
}

}  // namespace

base::Result<CookieCheck> StartCookieCheck(int64_t user, const models::ApiUserTemplate& tpl) {
  if (tpl.type.empty()) return base::Error{"请选择签到模版"};
  const auto& catalogue = drivers::Catalogue();
  if (std::none_of(catalogue.begin(), catalogue.end(), [&](const auto& e) { return tpl.type == e.key; })) {
    return base::Error{"未知的站点: " + tpl.type};
  }
  if (tpl.use_value.empty()) return base::Error{"请输入Cookie/Token"};
  auto token = std::make_shared<base::RunToken>();
  token->SetTask(kTemplate);
  CookieCheck started;
  {
    // One lock spans the tests and the claim, so two simultaneous starts cannot both pass the
    // per-user or the overall limit.
    std::lock_guard lock(RegistryMu());
    auto& checks = Registry();
    auto mine = checks.find(user);
    if (mine != checks.end() && mine->second.check.running) return base::Error{"上一次测试还没有结束"};
    int going = 0;
    // Ended checks stay in the map, so only the running ones are counted.
    for (const auto& [id, slot] : checks) going += slot.check.running ? 1 : 0;
    if (going >= config::kMaxCookieChecks) return base::Error{"同时进行的测试太多,请稍后再试"};
    started.id = ++last_number;
    started.running = true;
    started.type = tpl.type;
    checks[user] = Slot{started, token};
  }
  try {
    // The thread outlives this call, so it captures copies of the template, number and token.
    std::thread([user, number = started.id, tpl, token] {
      base::RunLogged([&] {
        try {
          Work(user, number, tpl, token);
        } catch (...) {
          // Frees the slot before the exception travels on to RunLogged.
          Finish(user, number, {kFailed, "测试出错,请稍后再试"}, "");
          throw;
        }
      });
    }).detach();
  } catch (const std::exception& e) {
    base::LogLine(std::string("cannot start the cookie check: ") + e.what());
    // The slot was claimed before the thread existed, so a failed launch has to release it too.
    Finish(user, started.id, {kFailed, "测试无法启动,请稍后再试"}, "");
    return base::Error{"测试无法启动,请稍后再试"};
  }
  return started;
}

CookieCheck QueryCookieCheck(int64_t user) {
  std::lock_guard lock(RegistryMu());
  auto it = Registry().find(user);
  if (it == Registry().end()) return {};
  CookieCheck check = it->second.check;
  // While running, the stored seconds are not yet filled in, so the live value comes from the
  // token.
  if (check.running && it->second.token) check.seconds = it->second.token->Seconds();
  return check;
}

}  // namespace controller
