// Ending logins before their tokens expire: "退出登录" for the caller's own
// logins, "退出所有设备" for every login of every account (an administrator)
// or of the caller's account (anyone else).
#include <gtest/gtest.h>

#include "api_server.h"
#include "controller/login/token.h"

namespace api_test {
namespace {

bool LoggedIn(Client& c) { return c.Get("/api/user/info").success() == 0; }

// POSTs to path as c; the answer's body and its Set-Cookie header.
std::pair<std::string, std::string> PostFor(const Client& c, const std::string& path) {
  httplib::Client cli("127.0.0.1", ApiServer::Get().port());
  auto res = cli.Post(path.c_str(), {{"Cookie", "sessionid=" + c.caller().token}}, "{}", "application/json");
  if (!res) return {"no answer", ""};
  return {res->body, res->get_header_value("Set-Cookie")};
}

TEST(Logout, EndsTheCallersLoginsOnly) {
  Client mine = NewClient();
  Client other = NewClient();
  ASSERT_TRUE(LoggedIn(mine));
  auto [body, cookie] = PostFor(mine, "/api/x/logout");
  EXPECT_EQ(body, R"({"success":0})");
  EXPECT_EQ(cookie, "sessionid=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_FALSE(LoggedIn(mine));
  EXPECT_TRUE(LoggedIn(other));
  // Without a login there is nothing to end.
  EXPECT_EQ(Client().Post("/api/x/logout", "{}").json["scope"], -3001);
}

TEST(Logout, EverywhereRenewsTheKeyForAnAdministrator) {
  Client plain = NewClient();
  Client other = NewClient();
  // Anyone else ends the logins of the own account.
  EXPECT_EQ(PostFor(plain, "/api/x/logout-all").first, R"({"success":0})");
  EXPECT_FALSE(LoggedIn(plain));
  EXPECT_TRUE(LoggedIn(other));
  EXPECT_EQ(controller::SessionKey(), kSessionKey);

  Caller admin = ApiServer::Get().NewCaller();
  ASSERT_TRUE(
      store::Update<store::User>({store::Eq(&store::User::id, admin.id)}, {{&store::User::level, int64_t{9}}}).ok());
  Client a(admin);
  auto [body, cookie] = PostFor(a, "/api/x/logout-all");
  EXPECT_EQ(body, R"({"success":0})");
  EXPECT_EQ(cookie, "sessionid=; Max-Age=0; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_NE(controller::SessionKey(), kSessionKey);
  EXPECT_FALSE(LoggedIn(a));
  EXPECT_FALSE(LoggedIn(other));
  auto stored = store::First<store::Option>({store::Eq(&store::Option::option_key, std::string("session_key"))});
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->option_value, controller::SessionKey());
  // A new login works under the new key.
  Answer login = Client().PostJson("/api/action/login", {{"login", admin.name}, {"password", "secret"}});
  ASSERT_EQ(login.success(), 0) << login.body;
  Client again(Caller{admin.id, admin.name, login.result()["token"].get<std::string>()});
  EXPECT_TRUE(LoggedIn(again));
  controller::SetSessionKey(kSessionKey);
}

}  // namespace
}  // namespace api_test
