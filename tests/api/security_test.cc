// Nothing of one user is read, changed, run or listed by another, nothing
// is served without a valid login, and no path input leads out of the
// caller's repositories.
#include <gtest/gtest.h>
#include <unistd.h>

#include "api/routes.h"
#include "api_server.h"
#include "base/text.h"
#include "controller/repo_path.h"

namespace api_test {
namespace {

// Checks the borders between users from three sides. Login walks the route table and sends a
// series of bad tokens to each protected route, expecting one and the same refusal. CrossUser
// gives user a one record of several kinds and lets user b reach for them by id, by name and by
// path. Traversal tries script names that would leave the script folder. Where data could have
// been changed, StoreSnapshot is taken before and compared after, because a proper-looking answer
// does not show that nothing was written.
constexpr const char* kRefusal = R"({"success":-1,"scope":-3001,"message":"请先登录"})";

// Fills the placeholders so that the pattern becomes a path that matches its own route: one ending
// in "/:id" ends in "/1".
std::string Concrete(const std::string& pattern) {
  return base::ReplaceAll(base::ReplaceAll(pattern, ":id", "1"), ":filename", "a.js");
}

TEST(Login, EveryProtectedRouteRefusesBadTokens) {
  Caller owner = ApiServer::Get().NewCaller();
  auto row = store::First<store::User>({store::Eq(&store::User::id, owner.id)});
  ASSERT_TRUE(row.ok());
  // The value stored for the user must go into the minted tokens. With it right, the wrong-key and
  // expired tokens differ from a valid one in a single respect, and each check is tested by
  // itself.
  const std::string claim = row->token;
  struct Case {
    const char* what;
    std::string token;
  };
  // The conditional in the outdated case guarantees a claim different from the stored one,
  // whatever that is. The order matters: the loop below picks tokens by index.
  const Case cases[] = {
      {"missing", ""},
      {"garbage", "not.a.token"},
      {"other key", ApiServer::Mint(owner.id, claim, controller::kTokenLifetime, "another-key")},
      {"expired", ApiServer::Mint(owner.id, claim, -60, kSessionKey)},
      {"outdated claim", ApiServer::Mint(owner.id, claim == "zzzz" ? "yyyy" : "zzzz", controller::kTokenLifetime,
                                         kSessionKey)},
      {"no such user", ApiServer::Mint(987654321, claim, controller::kTokenLifetime, kSessionKey)},
  };
  // The routes include ones that write, so an unchanged store shows that the refusal comes before
  // the handler acts.
  const std::string before = StoreSnapshot();
  int checked = 0;
  for (const server::Route& route : api::RouteTable()) {
    if (!route.login) continue;
    for (const Case& c : cases) {
      Client client(Caller{owner.id, owner.name, c.token});
      // Holds fields for many handlers at once, so that a request let through by mistake would
      // have something to work on.
      std::string body = R"({"id":1,"action":"clone","name":"x","path":"/tmp","content":"x","type":"v2ex"})";
      Answer a = client.Send(route.method, Concrete(route.pattern), std::string(route.method) == "GET" ? "" : body, {});
      EXPECT_EQ(a.status, 200) << route.method << " " << route.pattern << " " << c.what;
      EXPECT_EQ(a.body, kRefusal) << route.method << " " << route.pattern << " " << c.what;
      ++checked;
    }
    // The same token in the query or the header is refused the same way.
    Client anonymous;
    // Index 3 is the expired token and index 2 the one signed with another key. This request is
    // not added to checked.
    Answer a = anonymous.Send(route.method, Concrete(route.pattern) + "?xToken=" + cases[3].token, "{}",
                              {{"X-Token", cases[2].token}});
    EXPECT_EQ(a.body, kRefusal) << route.pattern;
  }
  // 342 requests in total. The fixed number keeps the loops from passing without testing anything,
  // and it has to be adjusted when a protected route or a token case is added.
  EXPECT_EQ(checked, 57 * 6);  // every route of the table behind the login (30, and 27 under /api/x/)
  EXPECT_EQ(StoreSnapshot(), before);
  // The owner's valid token still works.
  EXPECT_EQ(Client(owner).Get("/api/user/info").success(), 0);
}

// User a owns one of everything; user b tries every id-taking and path-taking
// endpoint on it.
class CrossUser : public ::testing::Test {
 protected:
  // b's directory is created here but not registered, so b starts without a repository. The ids
  // are taken from the replies, because the tests need real ids of a's records.
  void SetUp() override {
    base_ = ApiServer::Get().dir() + "/cross/" + std::to_string(a_.id());
    repo_dir_ = MakeDir(base_ + "/repo");
    testing_util::WriteAll(repo_dir_ + "/index.js", "owned by a");
    b_dir_ = MakeDir(base_ + "/b-repo");

    Answer r = a_.PostJson("/api/user/template", {{"type", "v2ex"}, {"useName", "a"}, {"useValue", "cookie-a"}});
    ASSERT_EQ(r.success(), 0) << r.body;
    template_id_ = r.result()["id"].get<int64_t>();
    r = a_.PostJson("/api/user/custom",
                    {{"name", "a"}, {"url", "http://127.0.0.1:1/"}, {"method", "GET"}, {"body", "secret-body"}});
    ASSERT_EQ(r.success(), 0) << r.body;
    custom_id_ = r.result()["id"].get<int64_t>();
    repo_id_ = AddRepo(a_, "a-repo", repo_dir_);
    ASSERT_EQ(a_.PutJson("/api/user/repo/0", {{"id", repo_id_}, {"value", {{{"name", "K"}, {"value", "v"}}}}})
                  .success(),
              0);
    ASSERT_EQ(a_.Multipart("/api/user/scripts", {{"file", "console.log('a')", "a-only.js", ""}}).success(), 0);
    // The settings are read, changed in one entry and posted back whole, which keeps the other
    // channels as they were.
    Json push = a_.Get("/api/user/push").result();
    push["ftqq"] = {{"status", true}, {"key", "a-key"}};
    ASSERT_EQ(a_.PostJson("/api/user/push", push).success(), 0);
    ASSERT_EQ(a_.Post("/api/user/crons", R"([{"hours":1,"minute":2,"type":1}])").success(), 0);
    // Written straight to a's log file, so that there is log text which b must not get to see.
    testing_util::WriteAll(config::FormatLogPath(a_.id()), "a's log line\n");
  }

  Client a_ = NewClient();
  Client b_ = NewClient();
  std::string base_, repo_dir_, b_dir_;
  int64_t template_id_ = 0, custom_id_ = 0, repo_id_ = 0;
};

TEST_F(CrossUser, ListsShowOnlyTheCallersOwn) {
  // Some empty lists are null and others an empty array: templates, scripts and crons give null,
  // custom requests and repositories give [].
  EXPECT_TRUE(b_.Get("/api/user/template").result().is_null());
  EXPECT_EQ(b_.Get("/api/user/custom").result(), Json::array());
  EXPECT_EQ(b_.Get("/api/user/repos").result(), Json::array());
  EXPECT_TRUE(b_.Get("/api/user/scripts").result().is_null());
  EXPECT_TRUE(b_.Get("/api/user/crons").result().is_null());
  // a stored "a-key" here, so an empty key shows that b gets settings of its own.
  EXPECT_EQ(b_.Get("/api/user/push").result()["ftqq"]["key"], "");
  Answer info = b_.Get("/api/user/info");
  EXPECT_EQ(info.result()["id"], b_.id());
  EXPECT_EQ(b_.Get("/api/user/logs").body, "");
  EXPECT_EQ(b_.Get("/api/system/info").result()["lastDate"], "");
}

TEST_F(CrossUser, IdsOfAnotherUserChangeNothing) {
  // Limited to a's data, so what b's own requests may store does not disturb the comparison.
  const std::string before = StoreSnapshot(a_.id());
  const std::string tid = std::to_string(template_id_), cid = std::to_string(custom_id_),
                    rid = std::to_string(repo_id_);

  // Updates and deletes succeed as for an id that does not exist...
  EXPECT_EQ(b_.PutJson("/api/user/template", {{"id", template_id_}, {"type", "acfun"}, {"useValue", "b"}}).success(), 0);
  EXPECT_EQ(b_.Delete("/api/user/template/" + tid).success(), 0);
  (void)b_.PutJson("/api/user/custom", {{"id", custom_id_}, {"name", "b"}, {"url", "http://b/"}});
  EXPECT_EQ(b_.Delete("/api/user/custom/" + cid).success(), 0);
  EXPECT_EQ(b_.PutJson("/api/user/repo/" + rid, {{"id", repo_id_}, {"value", Json::array()}}).success(), 0);
  EXPECT_EQ(b_.Delete("/api/user/repo/" + rid).success(), 0);
  // ...reads and runs find nothing.
  EXPECT_EQ(b_.Get("/api/user/repo/" + rid).message(), "record not found");
  for (const char* action : {"run", "pull", "install"}) {
    EXPECT_EQ(b_.PostJson("/api/user/repo/" + rid, {{"id", repo_id_}, {"action", action}}).message(),
              "record not found");
  }
  EXPECT_EQ(b_.PostJson("/api/run", {{"action", "template"}, {"id", template_id_}}).message(), "record not found");
  EXPECT_EQ(b_.PostJson("/api/run", {{"action", "custom"}, {"id", custom_id_}}).message(), "record not found");
  // A script name is looked up in the caller's own folder only.
  EXPECT_EQ(b_.Get("/api/user/scripts/a-only.js").status, 404);
  EXPECT_EQ(b_.Delete("/api/user/scripts/a-only.js").message(), "该文件不存在");
  // With 12 as a's id this is "..%2F12%2Fa-only.js", which decodes to "../12/a-only.js": out of
  // b's folder and into a's, next to it.
  const std::string up = "..%2F" + std::to_string(a_.id()) + "%2Fa-only.js";
  EXPECT_NE(b_.Get("/api/user/scripts/" + up).status, 200);
  EXPECT_NE(b_.Delete("/api/user/scripts/" + up).success(), 0);

  EXPECT_EQ(StoreSnapshot(a_.id()), before);
  // Read back through a's own login, which also covers the script file's content.
  EXPECT_EQ(a_.Get("/api/user/template").result()[0]["useValue"], "cookie-a");
  EXPECT_EQ(a_.Get("/api/user/scripts/a-only.js").body, "console.log('a')");
}

TEST_F(CrossUser, AnotherUsersRepositoryIsOutsideTheCallers) {
  // b has a repository of its own, elsewhere.
  AddRepo(b_, "b-repo", b_dir_);
  const std::string before = StoreSnapshot(a_.id());
  // The last path starts inside b's own repository and climbs out of it, so looking at its
  // beginning is not enough.
  for (const std::string& path : {repo_dir_, repo_dir_ + "/index.js", b_dir_ + "/../repo/index.js"}) {
    EXPECT_EQ(b_.PostJson("/api/file/list", {{"path", path}}).message(), controller::kOutsideRepos) << path;
    Answer open = b_.PostJson("/api/file/open", {{"path", path}});
    EXPECT_EQ(open.message(), controller::kOutsideRepos) << path;
    // The content is searched for as well, since a refusal message must not come along with the
    // file.
    EXPECT_EQ(open.body.find("owned by a"), std::string::npos);
  }
  Answer up = b_.Multipart("/api/file/upload", {{"file", "b was here", "x", ""}, {"destination", repo_dir_ + "/index.js", "", ""}});
  EXPECT_EQ(up.message(), controller::kOutsideRepos);
  // A link inside b's repository that points into a's is no way in either.
  ASSERT_EQ(::symlink(repo_dir_.c_str(), (b_dir_ + "/to-a").c_str()), 0);
  EXPECT_EQ(b_.PostJson("/api/file/open", {{"path", b_dir_ + "/to-a/index.js"}}).message(), controller::kOutsideRepos);
  EXPECT_EQ(b_.PostJson("/api/file/list", {{"path", b_dir_ + "/to-a"}}).message(), controller::kOutsideRepos);
  // new.js does not exist yet, so the decision rests on its parent, which is the link into a's
  // repository.
  up = b_.Multipart("/api/file/upload", {{"file", "b was here", "x", ""}, {"destination", b_dir_ + "/to-a/new.js", "", ""}});
  EXPECT_EQ(up.message(), controller::kOutsideRepos);
  EXPECT_FALSE(base::Exists(repo_dir_ + "/new.js"));
  EXPECT_EQ(testing_util::ReadAll(repo_dir_ + "/index.js"), "owned by a");
  EXPECT_EQ(StoreSnapshot(a_.id()), before);
  // a itself still reaches its files.
  EXPECT_EQ(a_.PostJson("/api/file/open", {{"path", repo_dir_ + "/index.js"}}).body, "owned by a");
}

TEST(Traversal, ScriptNamesStayInTheScriptFolder) {
  Client c = NewClient();
  // A known log text outside the script folder; the loop checks that no answer consists of it.
  testing_util::WriteAll(config::FormatLogPath(c.id()), "log");
  ASSERT_EQ(c.Multipart("/api/user/scripts", {{"file", "ok", "ok.js", ""}}).success(), 0);
  struct Case {
    const char* name;
    int status;  // 404 where an encoded "/" leaves no single segment, or the name is plain
  };
  // Encoded dots are judged after decoding, so "%2e%2e" fares like "..". "%5c" becomes a
  // backslash, which does not separate directories on POSIX systems: the name is an ordinary one
  // without a file, hence 404.
  const Case cases[] = {
      {"..", 400},    {"%2e%2e", 400},  {"%2E%2E", 400},           {".", 400},
      {"%2e", 400},   {"a%00.js", 400}, {"..%2f..%2fdb%2fdb.db", 404}, {"%2F", 404},
      {"..%5c..%5cx", 404},
  };
  for (const Case& k : cases) {
    Answer a = c.Get(std::string("/api/user/scripts/") + k.name);
    EXPECT_EQ(a.status, k.status) << k.name;
    // A SQLite database file begins with this word, so finding it would mean that the database was
    // sent.
    EXPECT_EQ(a.body.find("SQLite"), std::string::npos) << k.name;
    EXPECT_NE(a.body, "log") << k.name;
    Answer d = c.Delete(std::string("/api/user/scripts/") + k.name);
    EXPECT_NE(d.success(), 0) << k.name << " " << d.body;
  }
  // Also shows that none of the deletes in the loop reached the valid script.
  EXPECT_EQ(c.Get("/api/user/scripts/ok.js").body, "ok");
  // An upload's client file name is cut to its last component.
  ASSERT_EQ(c.Multipart("/api/user/scripts", {{"file", "x", "../../logs/evil.js", ""}}).success(), 0);
  // "../../logs/evil.js" becomes "evil.js" and lands in the caller's script folder, not in the log
  // directory.
  EXPECT_FALSE(base::Exists(config::LogDir() + "/evil.js"));
  EXPECT_EQ(c.Get("/api/user/scripts/evil.js").body, "x");
  // Cutting to the last component leaves ".." as it is, so this name needs a refusal of its own.
  EXPECT_NE(c.Multipart("/api/user/scripts", {{"file", "x", "..", ""}}).success(), 0);
}

}  // namespace
}  // namespace api_test
