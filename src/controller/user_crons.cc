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
  if (auto s = UpdateMeta("crons", base::json::Dump(models::ToJson(list))); !s) return s;
  UpdateCronContext();
  return {};
}

std::vector<schedule::CronConfig> User::GetCrons() {
  static const char* const kKinds[] = {nullptr, kTemplate, kCustom, kScript, kRepo};
  std::vector<schedule::CronConfig> configs;
  auto list = QueryCrons();
  if (!list) return configs;
  for (const models::ApiUserCrons& entry : *list) {
    if (entry.type < 0 || entry.type > 4) continue;
    const char* kind = kKinds[entry.type];
    User self = *this;
    configs.push_back(schedule::CronConfig{entry.hours, entry.minute, [self, kind]() mutable {
                                             if (kind) {
                                               (void)self.RunAll({kind});
                                             } else {
                                               (void)self.RunAll();
                                             }
                                             (void)self.PushLog();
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
