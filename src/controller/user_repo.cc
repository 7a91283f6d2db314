#include "controller/user.h"

namespace controller {

std::vector<models::Repo> User::RepoFind() { return {}; }
base::Result<models::Repo> User::RepoQuery(int64_t) { return base::Error{"not implemented"}; }
base::Result<models::Repo> User::RepoAdd(const models::Repo&) { return base::Error{"not implemented"}; }
base::Status User::RepoClone(const models::Repo&) { return base::Error{"not implemented"}; }
base::Status User::RepoUpdateValue(int64_t, const std::string&) { return base::Error{"not implemented"}; }
base::Status User::RepoDelete(int64_t) { return base::Error{"not implemented"}; }
base::Result<models::UserRepo> User::ReadDir(int64_t) { return base::Error{"not implemented"}; }
base::Status User::Action(int64_t, const std::string&) { return base::Error{"not implemented"}; }
base::Status User::CloneRepo(const std::string&, const std::string&) { return base::Error{"not implemented"}; }
base::Status User::RepoPullRely(const std::string&) { return base::Error{"not implemented"}; }
base::Status User::RepoInstallRely(const std::string&) { return base::Error{"not implemented"}; }
base::Status User::RunRepo(const std::string&, const std::string&) { return base::Error{"not implemented"}; }
void User::RunRepos() {}
base::Result<std::vector<models::File>> ReadDir(const std::string&) { return base::Error{"not implemented"}; }

}  // namespace controller
