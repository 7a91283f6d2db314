#include "controller/user.h"

namespace controller {

std::vector<models::ApiUserCustom> User::CustomFind() { return {}; }
base::Result<models::ApiUserCustom> User::CustomAdd(const models::ApiUserCustom&) { return base::Error{"not implemented"}; }
base::Status User::CustomUpdate(const models::ApiUserCustom&) { return base::Error{"not implemented"}; }
base::Status User::CustomDelete(int64_t) { return base::Error{"not implemented"}; }
base::Result<models::ApiUserCustom> User::CustomQuery(int64_t) { return base::Error{"not implemented"}; }
void User::RunCustoms() {}
base::Status User::RunCustom(int64_t) { return base::Error{"not implemented"}; }

}  // namespace controller
