#include "controller/user.h"

namespace controller {

std::optional<std::vector<models::ApiUserCrons>> User::QueryCrons() { return std::nullopt; }
base::Status User::UpdateCrons(const std::vector<models::ApiUserCrons>&) { return base::Error{"not implemented"}; }
std::vector<schedule::CronConfig> User::GetCrons() { return {}; }
void User::UpdateCronContext() {}
void StartCronsTask() {}

}  // namespace controller
