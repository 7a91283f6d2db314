#include "controller/user.h"

namespace controller {

base::Result<models::Push> User::PushQuery() { return models::Push{}; }
base::Status User::PushUpdate(const models::Push&) { return base::Error{"not implemented"}; }
base::Status User::PushMessage(const std::string&) { return base::Error{"not implemented"}; }
base::Status User::PushLog() { return base::Error{"not implemented"}; }

}  // namespace controller
