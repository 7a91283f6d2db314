/*
 * Saves each finished run as a record and derives the user's alerts, pushes and status lists from
 * those records. Store writes the tasks as JSON with the tail of the log, trims old runs and then
 * compares the new outcomes with earlier ones to decide on a logged-out alert. The reading
 * functions go the other way, turning the stored JSON back into tasks through ParseTasks. Several
 * of them depend on the store returning runs newest first.
 */
#include "controller/runs/history.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "base/clock.h"
#include "base/fs.h"
#include "base/log.h"
#include "base/task.h"
#include "config/config.h"
#include "config/limits.h"
#include "controller/push/plain_words.h"
#include "controller/push/push.h"
#include "controller/user.h"
#include "store/runs.h"
#include "store/store.h"

namespace controller::history {
namespace {

constexpr const char* kOptionsKey = "pushOptions";

// With the alert on: one message naming the templates whose outcome turned
// logged_out in this run (their previous recorded outcome was another or
// none), so a lasting failure is told once until it recovers.
void AlertLoggedOut(const store::UserRun& run, const std::vector<TaskResult>& tasks) {
  std::vector<const TaskResult*> turned;
  for (const TaskResult& t : tasks) {
    if (t.kind == "template" && t.outcome == kLoggedOut) turned.push_back(&t);
  }
  // Options are looked up only when some template is logged out, and the history only when the
  // alert is also on.
  if (turned.empty() || !QueryPushOptions(run.user_id).alert_logged_out) return;
  auto earlier = store::RecentRuns(run.user_id, config::MaxRuns());
  if (!earlier) return;
  std::string names;
  for (const TaskResult* t : turned) {
    std::string previous;
    for (const store::UserRun& r : earlier.value()) {
      // The current run is already stored by now, so it and anything newer must be passed over to
      // find a previous outcome.
      if (r.id >= run.id) continue;
      for (const TaskResult& p : ParseTasks(r.tasks)) {
        if (p.kind == t->kind && p.id == t->id) {
          previous = p.outcome;
          break;
        }
      }
      // The nearest older run with a non-empty outcome for the same kind and id decides; runs
      // without this task are passed over.
      if (!previous.empty()) break;
    }
    if (previous == kLoggedOut) continue;
    names += "[" + t->name + "] " + t->line + "\n";
  }
  // Empty when each logged-out template was logged out before as well, so no message goes out.
  if (names.empty()) return;
  (void)Message(run.user_id, "Cookie 失效", "以下签到模板的 Cookie 已失效,请更新:\n" + names,
                {push::Kind::kAlert, run.id})
      .PUSH();
}

std::string TailOf(const std::string& text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  const std::string head = "日志过长,只保留最后一部分\n";
  // The notice counts towards the limit. A limit no larger than the notice keeps 0 bytes of log,
  // instead of letting the unsigned subtraction wrap round.
  size_t keep = max_bytes > head.size() ? max_bytes - head.size() : 0;
  // This cut can land inside a UTF-8 character. Moving forward over bytes of the form 10xxxxxx
  // lets the kept text begin with a whole character, a few bytes shorter than allowed.
  size_t start = text.size() - keep;
  while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) ++start;
  return head + text.substr(start);
}

}  // namespace

void Store(store::UserRun& record, const std::vector<TaskResult>& tasks, const std::string& log_path) {
  record.tasks = base::json::Dump(models::ToJson(tasks));
  if (!log_path.empty()) {
    auto text = base::ReadFile(log_path);
    // A log that cannot be read is stored as empty text, and the run is still recorded.
    record.log = TailOf(text ? text.value() : std::string(), static_cast<size_t>(config::MaxRunLogBytes()));
  }
  // A failed insert ends here with no trimming and no alert, while a failed trim below is only
  // logged and the alert still follows.
  if (auto s = store::InsertRun(record); !s) {
    base::LogLine("run history: " + s.error().message);
    return;
  }
  if (auto pruned = store::PruneRuns(record.user_id, config::MaxRuns()); !pruned) {
    base::LogLine("run history: " + pruned.error().message);
  }
  if (record.trigger != "cli") AlertLoggedOut(record, tasks);
}

PushOptions QueryPushOptions(int64_t user) {
  PushOptions options;
  // Returns a fresh object, so nothing that a failed parse left in options gets through.
  if (!models::FromText(User(user).QueryMeta(kOptionsKey), options, "PushOptions")) return PushOptions{};
  return options;
}

base::Status UpdatePushOptions(int64_t user, const PushOptions& options) {
  return User(user).UpdateMeta(kOptionsKey, base::json::Dump(models::ToJson(options)));
}

base::Status PushAfterRun(User& user, int64_t run_id, const std::vector<TaskResult>& tasks) {
  if (!QueryPushOptions(user.id()).summary_only) return user.PushLog(run_id);
  // A vector, not a map, keeps the labels in the order in which they first appear. Outcomes ok,
  // logged_out, ok give "2 成功 / 1 Cookie 失效".
  std::vector<std::pair<std::string, int>> counts;
  std::string failing;
  for (const TaskResult& t : tasks) {
    std::string label = OutcomeLabel(t.outcome);
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
    if (it == counts.end()) {
      counts.emplace_back(label, 1);
    } else {
      ++it->second;
    }
    // Only faults get a line of their own; successful, already signed and unconfirmed tasks appear
    // just in the counts.
    if (IsFault(t.outcome)) failing += "[" + t.name + "] " + label + ": " + PlainReason(t.outcome, t.line) + "\n";
  }
  std::string summary;
  for (const auto& [label, n] : counts) summary += (summary.empty() ? "" : " / ") + std::to_string(n) + " " + label;
  if (summary.empty()) summary = "没有任务";
  return Message(user.id(), "签到日志", summary + "\n" + failing, {push::Kind::kSummary, run_id}).PUSH();
}

std::vector<TaskResult> ParseTasks(const std::string& json_text) {
  std::vector<TaskResult> out;
  auto parsed = base::json::Parse(json_text);
  // Unreadable text or anything but an array gives an empty list. Below, elements that are not
  // objects are dropped, and absent fields become empty or 0.
  if (!parsed || !parsed->is_array()) return out;
  for (const auto& item : parsed.value()) {
    if (!item.is_object()) continue;
    TaskResult t;
    t.kind = item.value("kind", "");
    t.id = item.value("id", int64_t{0});
    t.name = item.value("name", "");
    t.outcome = item.value("outcome", "");
    t.line = item.value("line", "");
    t.attempts = item.value("attempts", "");
    out.push_back(std::move(t));
  }
  return out;
}

models::Run RunView(const store::UserRun& run, bool with_log) {
  models::Run out;
  out.id = run.id;
  out.trigger = run.trigger;
  out.kind = run.kind;
  out.start_time = run.start_time;
  out.start_unix = run.start_unix;
  out.end_time = run.end_time;
  out.end_unix = run.end_unix;
  out.seconds = run.end_unix - run.start_unix;
  // Each known outcome gets an entry, even at 0, in the order of kOutcomes. A task whose outcome
  // is not among them is counted nowhere.
  for (const char* o : kOutcomes) out.counts.emplace_back(o, 0);
  out.tasks = ParseTasks(run.tasks);
  for (const TaskResult& t : out.tasks) {
    for (auto& [name, n] : out.counts) n += name == t.outcome ? 1 : 0;
  }
  if (with_log) out.log = run.log;
  return out;
}

base::Result<models::RunList> RecentRunViews(int64_t user) {
  auto runs = store::RecentRuns(user, config::MaxRuns());
  if (!runs) return runs.error();
  models::RunList out;
  for (const store::UserRun& run : runs.value()) out.runs.push_back(RunView(run, false));
  return out;
}

base::Result<models::Run> RunDetail(int64_t user, int64_t run_id) {
  // Matching on the user as well as the run id means another user's run is not found, just like a
  // run that does not exist.
  auto run =
      store::First<store::UserRun>({store::Eq(&store::UserRun::user_id, user), store::Eq(&store::UserRun::id, run_id)});
  if (!run) return run.error();
  return RunView(run.value(), true);
}

base::Result<models::TaskStatusList> LatestTaskOutcomes(int64_t user) {
  auto runs = store::RecentRuns(user, config::MaxRuns());
  if (!runs) return runs.error();
  // The newest outcome of each task: runs come newest first.
  std::set<std::tuple<std::string, int64_t, std::string>> seen;
  models::TaskStatusList out;
  for (const store::UserRun& run : runs.value()) {
    for (const TaskResult& t : ParseTasks(run.tasks)) {
      // Skipped before the key is recorded, so an older real result of the same task can still be
      // shown.
      if (t.outcome == kSkipped) continue;  // a firing that did not run, not a task's result
      // An id of 0 does not tell tasks apart, so the name joins the key there; with a real id the
      // name is left out and a renamed task stays one entry. A failed insert means a newer outcome
      // was already taken.
      if (!seen.emplace(t.kind, t.id, t.id == 0 ? t.name : std::string()).second) continue;
      out.tasks.push_back({t.kind, t.id, t.name, t.outcome, t.line, run.end_time, run.end_unix, run.id});
    }
  }
  return out;
}

}  // namespace controller::history
