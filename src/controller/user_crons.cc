#include <map>
#include <mutex>
#include <set>
#include <tuple>

#include "base/format.h"
#include "base/log.h"
#include "controller/history.h"
#include "controller/user.h"
#include "store/store.h"

namespace controller {
namespace {

// One entry a minute, every minute of the day.
constexpr size_t kMaxCronEntries = 1440;

// The users whose scheduled run is going on, with the time of day (minutes
// after midnight) of the entry that started it. A firing for a user with a
// run of another entry still going is skipped, so entries close together
// cannot pile up runs of one user; entries of different kinds at the same
// time still all run, side by side, as they always have.
class ScheduledRuns {
 public:
  static ScheduledRuns& Get() {
    static ScheduledRuns* runs = new ScheduledRuns;  // firings may outlive main
    return *runs;
  }
  bool TryStart(int64_t id, int at) {
    std::lock_guard lock(mu_);
    auto [it, fresh] = running_.try_emplace(id, Running{at, 0});
    if (!fresh && it->second.at != at) return false;
    ++it->second.count;
    return true;
  }
  void Finish(int64_t id) {
    std::lock_guard lock(mu_);
    auto it = running_.find(id);
    if (it != running_.end() && --it->second.count == 0) running_.erase(it);
  }

 private:
  struct Running {
    int at;
    int count;
  };
  std::mutex mu_;
  std::map<int64_t, Running> running_;
};

}  // namespace

std::optional<std::vector<models::ApiUserCrons>> User::QueryCrons() {
  std::string text = QueryMeta("crons");
  if (text.empty()) return std::nullopt;
  std::vector<models::ApiUserCrons> list;
  bool present = false;
  auto parsed = base::json::Parse(text);
  if (!parsed) return std::nullopt;
  // Wrong types inside an entry leave that field 0; the error is not reported.
  (void)models::ListFromText(text, list, &present);
  if (!present) return std::nullopt;
  return list;
}

base::Status User::UpdateCrons(const std::vector<models::ApiUserCrons>& list) {
  if (list.size() > kMaxCronEntries) {
    return base::Error{"定时任务最多 " + std::to_string(kMaxCronEntries) + " 条,收到 " + std::to_string(list.size()) +
                       " 条,未保存"};
  }
  if (auto s = UpdateMeta("crons", base::json::Dump(models::ToJson(list))); !s) return s;
  UpdateCronContext();
  return {};
}

std::vector<schedule::CronConfig> User::GetCrons() {
  static const char* const kKinds[] = {nullptr, kTemplate, kCustom, kScript, kRepo};
  std::vector<schedule::CronConfig> configs;
  auto list = QueryCrons();
  if (!list) return configs;
  // Entries alike in hour, minute and type make one job: they would only
  // start the same run several times at once.
  std::set<std::tuple<int, int, int>> seen;
  for (const models::ApiUserCrons& entry : *list) {
    if (entry.type < 0 || entry.type > 4) continue;
    if (!seen.emplace(entry.hours, entry.minute, entry.type).second) continue;
    const char* kind = kKinds[entry.type];
    User self = *this;
    configs.push_back(schedule::CronConfig{entry.hours, entry.minute, [self, kind, at = entry.hours * 60 + entry.minute]() mutable {
                                             if (!ScheduledRuns::Get().TryStart(self.userid_, at)) {
                                               std::string line = base::Sprintf(
                                                   "用户 %v 的上一次定时任务仍在运行,本次跳过", {self.userid_});
                                               base::LogLine(line);
                                               self.loger_->Println(line);
                                               return;
                                             }
                                             struct Finish {
                                               int64_t id;
                                               ~Finish() { ScheduledRuns::Get().Finish(id); }
                                             } finish{self.userid_};
                                             history::TriggerScope by_schedule(history::Trigger::kSchedule);
                                             if (kind) {
                                               (void)self.RunAll({kind});
                                             } else {
                                               (void)self.RunAll();
                                             }
                                             (void)history::PushAfterRun(self);
                                             (void)self.UpdateLastLoad();
                                           }});
  }
  return configs;
}

void User::UpdateCronContext() { (void)schedule::Registry().Update(userid_, GetCrons()); }

void StartCronsTask() {
  auto users = store::Find<store::User>({});
  if (users) {
    for (const store::User& u : users.value()) User(u.id).UpdateCronContext();
  }
  schedule::Registry().Start();
}

}  // namespace controller
