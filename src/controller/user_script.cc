#include "controller/user.h"

namespace controller {

std::vector<std::string> User::ScriptFind() { return {}; }
base::Status User::ScriptUpload(const Upload&) { return base::Error{"not implemented"}; }
base::Status User::ScriptDelete(const std::string&) { return base::Error{"not implemented"}; }
void User::RunScripts(const std::vector<std::string>&) {}
base::Status User::RunScript(const std::string&) { return base::Error{"not implemented"}; }

}  // namespace controller
