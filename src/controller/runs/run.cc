/*
 * Carries a user's tasks from registration to the stored record. Begin enters the run in a
 * process-wide registry and starts a watchdog thread if a limit is set; Task runs the work in a
 * retry loop on the caller's thread; Finish closes the log, stores the results and leaves the
 * registry. The watchdog and Stop act from other threads through the shared token and wake_, and
 * Task reads the expiry flags under mu_ to settle the outcome. Task and Finish belong on one
 * thread, since no lock guards finished_ and tasks_.
 */
#include "controller/runs/run.h"

#include <algorithm>

#include "base/head_tail.h"
#include "base/clock.h"
#include "base/format.h"
#include "base/log.h"
#include "base/task.h"
#include "config/config.h"
#include "config/limits.h"
#include "controller/push/push.h"
#include "controller/runs/run_options.h"
#include "controller/user.h"

namespace controller {
namespace {

using Clock = std::chrono::steady_clock;

// The live runs of every user: one registry for the live state, stopping
// and the overlap of scheduled runs.
struct Live {
  // Not owned. Valid as long as the entry exists, because Finish, which the destructor also calls,
  // erases the entry before the run is gone.
  Run* run;
  int64_t user;
  Trigger trigger;
  int slot;
  std::shared_ptr<base::RunToken> token;
  bool ending = false;  // past its end marker: no longer shown or stopped, still met by firings
};

// Lock order: StopRun holds this mutex while Stop takes the run's mu_, so a thread that holds mu_
// must not lock it.
std::mutex& RegistryMu() {
  static auto* mu = new std::mutex;  // background runs may outlive main
  return *mu;
}
// Callers hold RegistryMu for as long as they use the reference. New runs go to the back, so the
// order is oldest first.
std::vector<Live>& Registry() {
  static auto* runs = new std::vector<Live>;
  return *runs;
}

// Keeps what a task writes, to judge it when it ends: the first 64 KiB and
// the last 4 KiB (a program's exit status and the line before it come last).
class Tee : public logs::Logger {
 public:
  explicit Tee(logs::Logger& inner) : inner_(inner) {}
  base::Status Close() override { return inner_.Close(); }
  base::Result<size_t> END() override { return inner_.END(); }
  base::Status Remove() override { return inner_.Remove(); }
  base::Result<size_t> Write(std::string_view bytes) override {
    Keep(bytes);
    return inner_.Write(bytes);
  }
  base::Result<size_t> WritePieces(std::span<const std::string_view> pieces) override {
    for (std::string_view piece : pieces) Keep(piece);
    return inner_.WritePieces(pieces);
  }
  void Entry(std::string_view message) override {
    Keep(message);
    // The line break goes into the kept copy only, so that a message without one does not merge
    // with the output after it when Classify reads the text.
    if (message.empty() || message.back() != '\n') Keep("\n");
    inner_.Entry(message);
  }
  std::string Text() const { return kept_.Text("\n"); }
  bool AtLineStart() const { return last_ == '\n'; }

 private:
  void Keep(std::string_view bytes) {
    if (bytes.empty()) return;
    last_ = bytes.back();
    kept_.Append(bytes);
  }
  logs::Logger& inner_;
  base::HeadTail kept_{64 * 1024, 4 * 1024};
  // Starts as a line break so that a task that wrote nothing counts as being at a line start.
  char last_ = '\n';
};

std::string TaskLimitLine(int64_t seconds) {
  return base::Sprintf("任务运行超过 %v 秒,已终止 (VENNICK_TASK_TIMEOUT)", {seconds});
}
std::string RunLimitLine(int64_t seconds) {
  return base::Sprintf("本次运行超过 %v 秒,已结束,其余任务未运行 (VENNICK_RUN_TIMEOUT)", {seconds});
}

}  // namespace

const char* TriggerName(Trigger trigger) {
  switch (trigger) {
    case Trigger::kSchedule:
      return "schedule";
    case Trigger::kCli:
      return "cli";
    case Trigger::kManual:
      break;
  }
  return "manual";
}

// Both limits are read once and kept to the run's end. They are measured on the steady clock from
// started_, which a change of the system time does not move; the record takes the service time
// instead.
Run::Run(logs::LoggerPtr log, Spec spec)
    : log_(std::move(log)),
      spec_(std::move(spec)),
      token_(std::make_shared<base::RunToken>()),
      started_(Clock::now()),
      task_limit_(config::TaskTimeoutSeconds()),
      run_limit_(config::RunTimeoutSeconds()) {
  base::ServiceTime now = base::NewTime();
  record_.user_id = spec_.user;
  record_.trigger = TriggerName(spec_.trigger);
  record_.kind = spec_.kind;
  record_.start_time = base::FormatServiceTime(now);
  record_.start_unix = now.unix_seconds;
  token_->SetTask(spec_.kind);
}

std::shared_ptr<Run> Run::Begin(logs::LoggerPtr log, Spec spec, int64_t* busy_seconds) {
  std::shared_ptr<Run> run(new Run(std::move(log), std::move(spec)));
  {
    // The check and the registration share one lock, so two firings arriving together cannot both
    // find the registry free.
    std::lock_guard lock(RegistryMu());
    if (run->spec_.trigger == Trigger::kSchedule && run->spec_.slot >= 0) {
      for (const Live& l : Registry()) {
        // Slots are minutes of the day: a scheduled run of slot 480 (08:00) turns away the firing
        // of slot 510 (08:30). Manual and command-line runs block nothing, and an entry of the
        // same slot does not block either.
        if (l.user == run->spec_.user && l.trigger == Trigger::kSchedule && l.slot >= 0 &&
            l.slot != run->spec_.slot) {
          if (busy_seconds) *busy_seconds = l.token->Seconds();
          run->finished_ = true;  // never started: nothing to end
          return nullptr;
        }
      }
    }
    Registry().push_back({run.get(), run->spec_.user, run->spec_.trigger, run->spec_.slot, run->token_});
  }
  (void)run->log_->Remove();
  // The thread holds a bare pointer, which is sound because Finish joins it before the run can be
  // destroyed.
  if (run->task_limit_ > 0 || run->run_limit_ > 0) run->watchdog_ = std::thread([r = run.get()] { r->Watch(); });
  return run;
}

Run::~Run() { Finish(); }

// Sleeps until the nearer of the two deadlines, or until woken when there is none. With a run
// limit of 3600 s and a task limit of 600 s, a task begun at 3300 s has its deadline at 3900 s, so
// the run's 3600 s comes first. A limit that has expired is left out of the next deadline;
// otherwise the loop would spin on a time already past.
void Run::Watch() {
  std::unique_lock lock(mu_);
  while (!closing_) {
    auto deadline = Clock::time_point::max();
    if (run_limit_ > 0 && !run_expired_) deadline = started_ + std::chrono::seconds(run_limit_);
    if (task_deadline_ && !task_expired_) deadline = std::min(deadline, *task_deadline_);
    if (deadline == Clock::time_point::max()) {
      wake_.wait(lock);
    } else {
      wake_.wait_until(lock, deadline);
    }
    auto now = Clock::now();
    if (run_limit_ > 0 && !run_expired_ && now >= started_ + std::chrono::seconds(run_limit_)) {
      run_expired_ = true;
      token_->Interrupt();
      // Task may be in the wait before a retry, whose condition looks at run_expired_.
      wake_.notify_all();
    }
    if (task_deadline_ && !task_expired_ && now >= *task_deadline_) {
      task_expired_ = true;
      token_->Interrupt();
    }
  }
}

// Takes mu_, so it must not be called with mu_ held; the retry wait in Task tests the two
// conditions directly for that reason.
bool Run::Over() const {
  if (token_->stop_asked()) return true;
  std::lock_guard lock(mu_);
  return run_expired_;
}

void Run::Stop() {
  token_->Stop();
  { std::lock_guard lock(mu_); }
  // Passing through mu_ first closes the gap between a waiter's test of its condition and its
  // sleep. Without it the wake-up could fall into that gap and a retry's wait would run its full
  // length.
  wake_.notify_all();
}

void Run::Task(const std::string& kind, int64_t id, const std::string& name, const Work& work) {
  // A task turned away here leaves no entry in tasks_, so the record holds only tasks that were
  // started.
  if (finished_ || Over()) return;
  RunOptions options = QueryRunOptions(spec_.user);
  history::TaskResult result{kind, id, name, "", "", ""};
  std::vector<Outcome> attempts;
  base::RunScope on_this_thread(token_);
  for (int attempt = 1;; ++attempt) {
    token_->SetTask(kind);
    token_->Resume();
    {
      std::lock_guard lock(mu_);
      task_expired_ = false;
      if (task_limit_ > 0) task_deadline_ = Clock::now() + std::chrono::seconds(task_limit_);
    }
    // The watchdog may be asleep without a deadline or on a later one; it has to work out the new
    // one.
    wake_.notify_all();
    // A fresh copy for each try, so that the text of an earlier network error cannot decide a
    // later try.
    Tee tee(*log_);
    std::optional<Outcome> judged;
    try {
      judged = work(tee);
    } catch (const std::exception& e) {
      // Written through the tee, so the exception's text also reaches Classify below.
      tee.Println(e.what());
    }
    bool task_expired, run_expired;
    {
      std::lock_guard lock(mu_);
      // From here the task's limit no longer runs, so neither the judging nor the wait before a
      // retry can use it up. The run's limit goes on.
      task_deadline_.reset();
      task_expired = task_expired_;
      run_expired = run_expired_;
    }
    Outcome o;
    // The order matters: an interrupted task often leaves text that looks like a failure, so a
    // stop, then the run's limit, then the task's limit go before any judgement of the answer or
    // text.
    if (token_->stop_asked()) {
      o = {kStopped, kStoppedByUser};
    } else if (run_expired) {
      o = {kTimeout, RunLimitLine(run_limit_)};
    } else if (task_expired) {
      // The killed child's status ("signal: killed") ends without a line break.
      if (!tee.AtLineStart()) (void)log_->Write("\n");
      o = {kTimeout, TaskLimitLine(task_limit_)};
      // Logged at once because the run goes on with its next task; the run's limit line is left to
      // Finish.
      log_->Println(o.line);
    } else {
      o = judged ? *judged : Classify(kind, tee.Text());
    }
    token_->Resume();
    attempts.push_back(o);
    // With retry_times 2, a network error at attempts 1 and 2 leads to another try and attempt 3
    // ends the loop, so three tries at most. With 0 the first try is the last.
    if (o.outcome != kNetwork || attempt > options.retry_times || Over()) break;
    int64_t wait = config::RetryDelayOverride();
    // An override of 0 or more is taken as seconds; a negative one means the user's setting, so 2
    // minutes give 120.
    if (wait < 0) wait = int64_t{options.retry_minutes} * 60;
    log_->Println(base::Sprintf("网络错误,%v 秒后第 %v 次尝试", {wait, attempt + 1}));
    std::unique_lock lock(mu_);
    wake_.wait_for(lock, std::chrono::seconds(wait), [this] { return run_expired_ || token_->stop_asked(); });
    if (run_expired_ || token_->stop_asked()) break;
  }
  Outcome last = attempts.back();
  // A stop or the run's limit during the wait before a further try ends
  // the task as it would have ended the try.
  if (last.outcome == kNetwork && token_->stop_asked()) {
    last = {kStopped, kStoppedByUser};
  } else if (last.outcome == kNetwork && Over()) {
    last = {kTimeout, RunLimitLine(run_limit_)};
  }
  result.outcome = last.outcome;
  result.line = last.line;
  // A network error followed by success gives "网络错误 → 第 2 次成功". A single try leaves the field
  // empty.
  if (attempts.size() > 1) {
    result.attempts = OutcomeLabel(attempts[0].outcome);
    for (size_t i = 1; i < attempts.size(); ++i) {
      result.attempts += base::Sprintf(" → 第 %v 次", {i + 1}) + OutcomeLabel(attempts[i].outcome);
    }
  }
  tasks_.push_back(std::move(result));
}

void Run::Finish(User* scheduled) {
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  // Joined before run_expired_ is read without the lock below, and before the members the thread
  // uses are destroyed.
  if (watchdog_.joinable()) watchdog_.join();
  // 1. Why the run ended early.
  if (token_->stop_asked()) {
    (void)log_->Write("\n");
    log_->Println(kStoppedByUser);
  } else if (run_expired_) {
    log_->Println(RunLimitLine(run_limit_));
  }
  // 2. No longer live: once the web sees the end marker, no run is going.
  {
    std::lock_guard lock(RegistryMu());
    for (Live& l : Registry()) {
      if (l.run == this) l.ending = true;
    }
  }
  // 3. The end marker.
  (void)log_->END();
  // 4. The record.
  base::ServiceTime now = base::NewTime();
  record_.end_time = base::FormatServiceTime(now);
  record_.end_unix = now.unix_seconds;
  history::Store(record_, tasks_, config::FormatLogPath(spec_.user));
  // 5. After a schedule firing.
  if (scheduled) {
    (void)history::PushAfterRun(*scheduled, record_.id, tasks_);
    (void)scheduled->UpdateLastLoad();
    bool failed = std::any_of(tasks_.begin(), tasks_.end(), [](const auto& t) { return IsFault(t.outcome); });
    // An early end counts as a failure by itself: a run stopped before its first task has no
    // results, and any_of over none is false.
    SendHeartbeat(spec_.user, failed || token_->stop_asked() || run_expired_);
  }
  // Firings of the user's other entries meet the run until here.
  std::lock_guard lock(RegistryMu());
  auto& runs = Registry();
  runs.erase(std::remove_if(runs.begin(), runs.end(), [this](const Live& l) { return l.run == this; }), runs.end());
}

void Run::Background(logs::LoggerPtr log, Spec spec, std::function<void(Run&)> body) {
  std::shared_ptr<Run> run = Begin(std::move(log), std::move(spec));
  if (!run) return;  // only a schedule firing meets another run
  // The captured pointer keeps the run alive until the body is done. An exception is logged and
  // does not keep Finish from running.
  base::Go([run, body = std::move(body)] {
    try {
      body(*run);
    } catch (const std::exception& e) {
      run->log().Println(e.what());
    }
    run->Finish();
  });
}

// Builds its record by hand instead of through a Run, so the log of the run still going is neither
// emptied nor given an end marker.
void Run::Skip(User& user, const Spec& spec, int64_t other_seconds) {
  std::string line = base::Sprintf("用户 %v 的上一次定时任务仍在运行,本次跳过", {user.id()});
  base::LogLine(line);
  user.Loger().Println(line);
  base::ServiceTime now = base::NewTime();
  store::UserRun record;
  record.user_id = user.id();
  record.trigger = TriggerName(Trigger::kSchedule);
  record.kind = spec.kind;
  record.start_time = record.end_time = base::FormatServiceTime(now);
  record.start_unix = record.end_unix = now.unix_seconds;
  std::string why = base::Sprintf("上一次定时任务已运行 %v 秒,仍未结束", {other_seconds});
  history::Store(record, {{spec.kind, 0, "定时任务", kSkipped, why, ""}}, "");
  (void)Message(user.id(), "定时任务已跳过",
                base::Sprintf("用户 %v 的上一次定时任务仍在运行(已运行 %v 秒),本次定时任务跳过",
                              {user.id(), other_seconds}),
                {push::Kind::kAlert, record.id})
      .PUSH();
}

RunStatus QueryRun(int64_t user_id) {
  RunStatus status;
  std::lock_guard lock(RegistryMu());
  // No break at the first match: later entries overwrite earlier ones, which leaves the newest
  // run's state.
  for (const Live& l : Registry()) {
    if (l.user != user_id || l.ending) continue;
    status.running = true;
    status.task = l.token->task();
    status.step = l.token->step();
    status.seconds = l.token->Seconds();
  }
  return status;
}

int StopRun(int64_t user_id) {
  int stopped = 0;
  std::lock_guard lock(RegistryMu());
  for (const Live& l : Registry()) {
    if (l.user != user_id || l.ending) continue;
    // The run cannot vanish during this call, since its Finish needs the registry lock to erase
    // the entry.
    l.run->Stop();
    ++stopped;
  }
  return stopped;
}

}  // namespace controller
