// POST /api/action/login: checks a name and password, or creates the first
// account on an empty installation, and hands out a login token.
#include "api/handlers.h"
#include "base/text.h"
#include "server/auth.h"
#include "store/store.h"

namespace api {
namespace {

constexpr const char* kLoginFailed = "账号或密码错误";

// Creates the account when there is none yet. Counting and inserting are one
// write transaction, so two first logins arriving together cannot both
// create an account.
bool CreateFirstUser(const std::string& name, const std::string& password, store::User* out) {
  store::User created;
  auto status = store::Transaction([&]() -> base::Status {
    auto count = store::Count<store::User>();
    if (!count) return count.error();
    if (count.value() != 0) return base::Error{kLoginFailed};
    store::User user;
    user.name = name;
    user.password = password;
    user.level = 9;
    if (auto s = store::Create(user); !s) return s;
    created = std::move(user);
    return {};
  });
  if (!status) return false;
  *out = std::move(created);
  return true;
}

}  // namespace

void Action::Login(Request& r) {
  models::RequestLogin in;
  if (auto s = r.Decode(in, "RequestLogin"); !s) return server::ReplyError(r, s.error());
  std::string name = base::TrimSpace(in.login);
  std::string password = base::TrimSpace(in.password);

  store::User user;
  bool ok = false;
  auto found = store::First<store::User>({store::Eq("name", name)});
  if (found && store::CheckPassword(password, found->password)) {
    user = std::move(found.value());
    ok = true;
  } else {
    ok = CreateFirstUser(name, password, &user);
  }
  if (!ok) return server::ReplyError(r, base::Error{kLoginFailed});

  base::json::Ordered claims = base::json::Ordered::object();
  claims["id"] = user.id;
  claims["token"] = user.token;
  std::string token = server::LoginJWT().Encode(claims);

  server::SetSessionCookie(r, token);
  models::ApiLogin answer;
  answer.token = token;
  answer.user.id = user.id;
  answer.user.name = user.name;
  answer.user.level = user.level;
  server::ReplyResult(r, models::ToJson(answer));
}

}  // namespace api
