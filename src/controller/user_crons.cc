#include <set>
#include <tuple>

#include "base/format.h"
#include "base/log.h"
#include "config/limits.h"
#include "controller/user.h"
#include "store/store.h"

namespace controller {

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
  if (list.size() > config::kMaxCronEntries) {
    return base::Error{"定时任务最多 " + std::to_string(config::kMaxCronEntries) + " 条,收到 " + std::to_string(list.size()) +
                       " 条,未保存"};
  }
  if (auto s = UpdateMeta("crons", base::json::Dump(models::ToJson(list))); !s) return s;
  UpdateCronContext();
  return {};
}

std::vector<schedule::CronConfig> User::GetCrons() {
  std::vector<schedule::CronConfig> configs;
  auto list = QueryCrons();
  if (!list) return configs;
  // Entries alike in hour, minute and type make one job: they would only
  // start the same run several times at once.
  std::set<std::tuple<int, int, int>> seen;
  for (const models::ApiUserCrons& entry : *list) {
    if (entry.type < 0 || entry.type > config::kMaxCronType) continue;
    if (!seen.emplace(entry.hours, entry.minute, entry.type).second) continue;
    const char* kind = entry.type == 0 ? nullptr : config::kTaskKinds[entry.type - 1];
    User self = *this;
    // A firing of another time of day that meets this user's scheduled
    // run still going is skipped (see Run::Skip), so entries close together
    // cannot pile up runs; entries of one time all run, side by side.
    configs.push_back(schedule::CronConfig{entry.hours, entry.minute, [self, kind, at = entry.hours * 60 + entry.minute]() mutable {
      Run::Spec spec{self.userid_, Trigger::kSchedule, kind ? kind : config::kAllKinds, at};
      int64_t busy = 0;
      std::shared_ptr<Run> run = Run::Begin(self.loger_, spec, &busy);
      if (!run) return Run::Skip(self, spec, busy);
      std::vector<std::string> kinds;
      if (kind) kinds.push_back(kind);
      self.RunKinds(*run, kinds);
      run->Finish(&self);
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
