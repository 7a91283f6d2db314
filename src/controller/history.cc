/*
 * Records runs: what started them, how each task ended and the last part of the log. A RunScope
 * claims the current thread; a TaskScope inside it gives its task a logger that also keeps a copy
 * of the text, classifies that copy when the scope ends and adds the result to the run. Finish
 * stores the run, prunes old ones and may send an alert about lost logins. The trigger, the
 * current run and the last tasks are thread-local, so a run's scopes, Finish and PushAfterRun
 * belong on one thread, in that order. StartRecordedTask arranges the scopes and Finish for a
 * background task.
 */
#include "controller/history.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/task.h"
#include "config/config.h"
#include "config/limits.h"
#include "controller/end_guard.h"
#include "controller/push.h"
#include "controller/user.h"
#include "store/runs.h"
#include "store/store.h"

namespace controller::history {
namespace {

// What a RunScope on this thread records as its trigger; manual unless a TriggerScope says
// otherwise.
thread_local Trigger t_trigger = Trigger::kManual;
// The run that ending TaskScopes report to, null outside a run. Only the outermost RunScope sets
// it.
thread_local RunScope* t_run = nullptr;
// The tasks of the run last recorded on this thread (for PushAfterRun).
thread_local std::vector<TaskResult> t_last_tasks;

constexpr const char* kOptionsKey = "pushOptions";

// kFailed and any outcome not listed here share the last label.
const char* OutcomeLabel(const std::string& outcome) {
  if (outcome == kOk) return "成功";
  if (outcome == kAlready) return "已签到";
  if (outcome == kLoggedOut) return "Cookie 失效";
  if (outcome == kNetwork) return "网络错误";
  if (outcome == kSiteChanged) return "页面变化";
  return "失败";
}

// With the alert on: one message naming the templates whose outcome turned
// logged_out in this run (their previous recorded outcome was another or
// none), so a lasting failure is told once until it recovers.
void AlertLoggedOut(const store::UserRun& run, const std::vector<TaskResult>& tasks) {
  // These point into tasks, which the caller keeps unchanged for the whole call.
  std::vector<const TaskResult*> turned;
  for (const TaskResult& t : tasks) {
    if (t.kind == "template" && t.outcome == kLoggedOut) turned.push_back(&t);
  }
  // The options are read only when some template has lost its login, which spares most runs the
  // query.
  if (turned.empty() || !QueryPushOptions(run.user_id).alert_logged_out) return;
  auto earlier = store::RecentRuns(run.user_id, config::MaxRuns());
  if (!earlier) return;
  std::string names;
  for (const TaskResult* t : turned) {
    std::string previous;
    for (const store::UserRun& r : earlier.value()) {
      // Finish stores the run before it alerts, so the run itself can be in this list; without the
      // skip a task could be compared with itself.
      if (r.id >= run.id) continue;
      for (const TaskResult& p : ParseTasks(r.tasks)) {
        if (p.kind == t->kind && p.id == t->id) {
          previous = p.outcome;
          break;
        }
      }
      // Runs that did not include this task are passed over, and the first run that has an outcome
      // for it ends the search. This relies on RecentRuns giving the newest run first.
      if (!previous.empty()) break;
    }
    // With the outcomes ok, logged_out, logged_out in three runs, the second run alerts and the
    // third stays silent.
    if (previous == kLoggedOut) continue;
    names += "[" + t->name + "] " + t->line + "\n";
  }
  if (names.empty()) return;
  (void)Message(run.user_id, "Cookie 失效", "以下签到模板的 Cookie 已失效,请更新:\n" + names).PUSH();
}

// How much of the start of a task's text is kept for classification.
constexpr size_t kTaskTextBytes = 64 * 1024;

// How a pattern meets a line of the task's text.
enum class Match { kContains, kLinePrefix };

// One step of a classification: a line that meets pattern gives the task this outcome, and that
// line is kept as the task's line.
struct Rule {
  Match match;
  const char* pattern;
  const char* outcome;
};

// What the sign-in drivers write, mapped to outcomes. The first rule that
// meets any line wins, so logins come before the rest: a driver that finds
// no form token has found no login.
constexpr std::array kTemplateRules{
    Rule{Match::kContains, "未登录", kLoggedOut},  // also "您可能未登录", "个人页面被重定向,您可能未登录"
    Rule{Match::kContains, "您需要先登录", kLoggedOut},
    Rule{Match::kContains, "检测不到登录用户", kLoggedOut},
    Rule{Match::kContains, "请先登录", kLoggedOut},
    Rule{Match::kContains, "Cookie错误", kLoggedOut},
    Rule{Match::kContains, "获取不到 formhash", kLoggedOut},
    Rule{Match::kContains, "not found formhash", kLoggedOut},
    Rule{Match::kLinePrefix, "Get \"", kNetwork},
    Rule{Match::kLinePrefix, "Post \"", kNetwork},
    Rule{Match::kLinePrefix, "not found ", kSiteChanged},  // "not found acfun sign" and the like
    Rule{Match::kContains, "获取不到签到结果", kSiteChanged},
    Rule{Match::kContains, "找不到签到结果", kSiteChanged},
    Rule{Match::kLinePrefix, "invalid JSON", kSiteChanged},
    Rule{Match::kLinePrefix, "unexpected end of JSON input", kSiteChanged},
    Rule{Match::kLinePrefix, "json: ", kSiteChanged},
    Rule{Match::kContains, "百度安全验证", kFailed},
    Rule{Match::kContains, "一键签到失败", kFailed},
    Rule{Match::kContains, "已签到过", kAlready},
    Rule{Match::kContains, "今日已签", kAlready},
    Rule{Match::kContains, "已经签到", kAlready},
    Rule{Match::kContains, "重复签到", kAlready},
    Rule{Match::kContains, "已领取", kAlready},
};

// A custom request writes the answer's body, or the request's error.
constexpr std::array kCustomRules{
    Rule{Match::kLinePrefix, "Get \"", kNetwork},     Rule{Match::kLinePrefix, "Post \"", kNetwork},
    Rule{Match::kLinePrefix, "Put \"", kNetwork},     Rule{Match::kLinePrefix, "Delete \"", kNetwork},
    Rule{Match::kLinePrefix, "Patch \"", kNetwork},   Rule{Match::kLinePrefix, "Head \"", kNetwork},
    Rule{Match::kLinePrefix, "Options \"", kNetwork},
};

// Scripts and repositories: the runner adds the exit status in words after
// the output of a child that failed, and the start error when none started.
constexpr std::array kProgramRules{
    Rule{Match::kLinePrefix, "exit status ", kFailed},
    Rule{Match::kLinePrefix, "signal: ", kFailed},
    Rule{Match::kContains, "no such file or directory", kFailed},
};

template <size_t N>
Outcome Apply(const std::array<Rule, N>& rules, std::string_view text, bool last_line_only) {
  std::vector<std::string_view> lines;
  size_t i = 0;
  while (i < text.size()) {
    size_t end = text.find('\n', i);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(i, end - i);
    // Blank lines are dropped, so a trailing newline does not leave an empty last line.
    if (!line.empty()) lines.push_back(line);
    i = end + 1;
  }
  if (last_line_only && lines.size() > 1) lines.erase(lines.begin(), lines.end() - 1);
  // Rules are the outer loop, so their order counts and not that of the lines. For a template,
  // "今日已签" followed by a line "未登录" gives logged_out, because the login rule stands earlier in the
  // table. A new rule's place therefore matters as much as its pattern.
  for (const Rule& rule : rules) {
    for (std::string_view line : lines) {
      bool hit = rule.match == Match::kContains ? line.find(rule.pattern) != std::string_view::npos
                                                : line.substr(0, std::string_view(rule.pattern).size()) == rule.pattern;
      if (hit) return {rule.outcome, std::string(line)};
    }
  }
  // Text that meets no rule counts as success, with no line to show. A new failure wording needs a
  // rule of its own.
  return {kOk, ""};
}

std::string TailOf(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const std::string head = "日志过长,只保留最后一部分\n";
  // The notice counts toward max_bytes, so the kept part is shorter by its length.
  size_t keep = max_bytes > head.size() ? max_bytes - head.size() : 0;
  // The cut may fall inside a UTF-8 character. The loop then skips continuation bytes, whose top
  // two bits are 10, so the kept text begins with a whole character.
  size_t start = text.size() - keep;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return head + text.substr(start);
}

}  // namespace

// These names are stored with the runs, and Finish compares against them.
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

// Scopes nest: each remembers the trigger it replaced and puts it back at its end.
TriggerScope::TriggerScope(Trigger trigger) : previous_(t_trigger) { t_trigger = trigger; }
TriggerScope::~TriggerScope() { t_trigger = previous_; }

// Any kind other than "template" and "custom" is judged as a program.
Outcome Classify(std::string_view kind, std::string_view text) {
  if (kind == "template") return Apply(kTemplateRules, text, false);
  if (kind == "custom") return Apply(kCustomRules, text, false);
  // Only the runner's own last line tells a program's failure: a script
  // may print anything before it.
  return Apply(kProgramRules, text, true);
}

RunScope::RunScope(int64_t user, std::string kind) {
  // A scope opened inside another stays inactive: its Finish does nothing and its tasks are added
  // to the outer run, so one run is stored and not two.
  if (t_run) return;
  active_ = true;
  t_run = this;
  base::ServiceTime now = base::NewTime();
  record_.user_id = user;
  record_.trigger = TriggerName(t_trigger);
  record_.kind = std::move(kind);
  record_.start_time = base::FormatServiceTime(now);
  record_.start_unix = now.unix_seconds;
}

RunScope::~RunScope() {
  // A scope that ends without Finish stores nothing; it only frees the thread for the next run.
  if (active_ && t_run == this) t_run = nullptr;
}

void RunScope::Finish(const std::string& log_path) {
  if (!active_) return;
  // The run is closed first: a TaskScope ending after this point is no longer recorded, and a
  // second Finish returns at once.
  if (t_run == this) t_run = nullptr;
  active_ = false;
  base::ServiceTime now = base::NewTime();
  record_.end_time = base::FormatServiceTime(now);
  record_.end_unix = now.unix_seconds;
  base::json::Ordered list = base::json::Ordered::array();
  for (const TaskResult& t : tasks_) {
    // ParseTasks reads these same keys back, and RunToJson writes them for the API; a renamed key
    // needs all three changed.
    list.push_back({{"kind", t.kind}, {"id", t.id}, {"name", t.name}, {"outcome", t.outcome}, {"line", t.line}});
  }
  record_.tasks = base::json::Dump(list);
  // The log is read from its file, so everything meant to be in the record must be written before
  // Finish. A file that cannot be read gives an empty log, and the run is still stored.
  auto text = base::ReadFile(log_path);
  record_.log = TailOf(text ? text.value() : std::string(), static_cast<size_t>(config::MaxRunLogBytes()));
  if (auto s = store::InsertRun(record_); !s) {
    base::LogLine("run history: " + s.error().message);
    return;
  }
  // The run is already stored here, so a pruning error is only logged.
  if (auto pruned = store::PruneRuns(record_.user_id, config::MaxRuns()); !pruned) {
    base::LogLine("run history: " + pruned.error().message);
  }
  t_last_tasks = tasks_;
  // Runs started from the command line are recorded but send no alert.
  if (record_.trigger != TriggerName(Trigger::kCli)) AlertLoggedOut(record_, tasks_);
}

PushOptions QueryPushOptions(int64_t user) {
  PushOptions options;
  auto parsed = base::json::Parse(User(user).QueryMeta(kOptionsKey));
  // Without stored options, or with unreadable ones, the defaults of PushOptions apply.
  if (!parsed || !parsed->is_object()) return options;
  options.alert_logged_out = parsed->value("alertLoggedOut", false);
  options.summary_only = parsed->value("summaryOnly", false);
  return options;
}

base::Status UpdatePushOptions(int64_t user, const PushOptions& options) {
  return User(user).UpdateMeta(kOptionsKey, base::json::Dump(ToJson(options)));
}

// QueryPushOptions reads the same two keys, so they must change together.
base::json::Ordered ToJson(const PushOptions& options) {
  return base::json::Ordered{{"alertLoggedOut", options.alert_logged_out}, {"summaryOnly", options.summary_only}};
}

// Sends either the whole log or a summary. The summary uses the tasks that Finish left on this
// thread, so it must be called after Finish and on the same thread.
base::Status PushAfterRun(User& user) {
  if (!QueryPushOptions(user.id()).summary_only) return user.PushLog();
  // A list of pairs keeps the labels in the order they first appear: outcomes ok, network, ok
  // become "2 成功 / 1 网络错误".
  std::vector<std::pair<std::string, int>> counts;
  std::string failing;
  for (const TaskResult& t : t_last_tasks) {
    std::string label = OutcomeLabel(t.outcome);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
    if (it == counts.end()) {
      counts.emplace_back(label, 1);
    } else {
      ++it->second;
    }
    // An earlier sign-in on the same day is no failure, so it is counted but not listed.
    if (t.outcome != kOk && t.outcome != kAlready) failing += "[" + t.name + "] " + label + ": " + t.line + "\n";
  }
  std::string summary;
  for (const auto& [label, n] : counts) summary += (summary.empty() ? "" : " / ") + std::to_string(n) + " " + label;
  if (summary.empty()) summary = "没有任务";
  return user.PushMessage(summary + "\n" + failing);
}

// Passes every call on to the real logger and keeps a copy of what is written, the text that
// Classify later judges.
class TaskScope::Tee : public logs::Logger {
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
    if (message.empty() || message.back() != '\n') Keep("\n");
    inner_.Entry(message);
  }
  // What was kept, with the last line seen past the bound.
  std::string Text() const { return tail_.empty() ? text_ : text_ + "\n" + tail_; }

 private:
  void Keep(std::string_view bytes) {
    // The first part, and always the last line: a program's exit status
    // comes last.
    if (text_.size() < kTaskTextBytes) {
      text_.append(bytes.substr(0, kTaskTextBytes - text_.size()));
    } else {
      tail_ = std::string(bytes.substr(bytes.size() > 512 ? bytes.size() - 512 : 0));
    }
  }
  logs::Logger& inner_;
  std::string text_;
  std::string tail_;
};

// Keeps a reference to log, which must outlive this scope.
TaskScope::TaskScope(logs::Logger& log, const char* kind, int64_t id, std::string name)
    : inner_(log), tee_(std::make_unique<Tee>(log)) {
  result_.kind = kind;
  result_.id = id;
  result_.name = std::move(name);
}

// Classifying in the destructor records the task on every way out, an early return included.
// Outside a run nothing is recorded.
TaskScope::~TaskScope() {
  if (!t_run) return;
  Outcome o = Classify(result_.kind, tee_->Text());
  result_.outcome = o.outcome;
  result_.line = o.line;
  t_run->tasks_.push_back(std::move(result_));
}

// Outside a run the task writes straight to the real log, since nobody would read the copy.
logs::Logger& TaskScope::log() { return t_run ? static_cast<logs::Logger&>(*tee_) : inner_; }

void StartRecordedTask(int64_t user, std::string kind, const logs::LoggerPtr& log,
                       std::function<void(logs::Logger&)> task) {
  (void)log->Remove();
  // Read on the caller's thread, because the background task would see its own thread's trigger
  // and not the caller's.
  Trigger trigger = t_trigger;
  base::Go([user, kind = std::move(kind), trigger, log, task = std::move(task)] {
    TriggerScope by(trigger);
    RunScope run(user, kind);
    {
      // The inner block ends before Finish, so the end marker is already written when Finish reads
      // the log. Within it, TrackedRun is destroyed first and the marker comes last.
      EndGuard end(log);
      TrackedRun tracked(log, "");  // live status and stop, like StartLogTask
      task(*log);
    }
    run.Finish(config::FormatLogPath(user));
  });
}

// Reads what Finish stored. Text that is not a JSON list gives no tasks, items that are not
// objects are skipped, and a missing field gets an empty value.
std::vector<TaskResult> ParseTasks(const std::string& json_text) {
  std::vector<TaskResult> out;
  auto parsed = base::json::Parse(json_text);
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& item : parsed.value()) {
    if (!item.is_object()) continue;
    TaskResult t;
    t.kind = item.value("kind", "");
    t.id = item.value("id", int64_t{0});
    t.name = item.value("name", "");
    t.outcome = item.value("outcome", "");
    t.line = item.value("line", "");
    out.push_back(std::move(t));
  }
  return out;
}

base::json::Ordered RunToJson(const store::UserRun& run, bool with_log) {
  base::json::Ordered counts = base::json::Ordered::object();
  // Every known outcome starts at 0, so its key is present even when no task ended that way.
  for (const char* o : {kOk, kAlready, kLoggedOut, kNetwork, kSiteChanged, kFailed}) counts[o] = 0;
  base::json::Ordered tasks = base::json::Ordered::array();
  for (const TaskResult& t : ParseTasks(run.tasks)) {
    // A task with an unknown outcome is still listed below but counted nowhere, so the counts can
    // add up to less than the number of tasks.
    if (counts.contains(t.outcome)) counts[t.outcome] = counts[t.outcome].get<int>() + 1;
    tasks.push_back({{"kind", t.kind}, {"id", t.id}, {"name", t.name}, {"outcome", t.outcome}, {"line", t.line}});
  }
  base::json::Ordered out = base::json::Ordered::object();
  out["id"] = run.id;
  out["trigger"] = run.trigger;
  out["kind"] = run.kind;
  out["startTime"] = run.start_time;
  out["startUnix"] = run.start_unix;
  out["endTime"] = run.end_time;
  out["endUnix"] = run.end_unix;
  // The difference of two clock readings, so a change of the device's time during the run shows up
  // here.
  out["seconds"] = run.end_unix - run.start_unix;
  out["counts"] = counts;
  out["tasks"] = tasks;
  // The log can be large, so it is added only when asked for.
  if (with_log) out["log"] = run.log;
  return out;
}

}  // namespace controller::history
