#pragma once
// The real router served in-process on 127.0.0.1, with its own store
// directory and database, plus callers with minted login tokens.
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "api/routes.h"
#include "base/fs.h"
#include "config/config.h"
#include "controller/login/token.h"
#include "server/router.h"
#include "server/server.h"
#include "store/store.h"
#include "testing/testing.h"

namespace api_test {

using Json = nlohmann::json;

inline constexpr const char* kSessionKey = "api-test-session-key";

struct Answer {
  int status = 0;  // 0 when the request failed
  std::string body;
  std::string content_type;
  Json json;  // the parsed body, discarded when it is not JSON

  int success() const { return json.is_object() && json.contains("success") ? json["success"].get<int>() : 99; }
  std::string message() const {
    return json.is_object() && json.contains("message") ? json["message"].get<std::string>() : "";
  }
  const Json& result() const {
    static const Json kMissing = "<missing>";
    return json.is_object() && json.contains("result") ? json["result"] : kMissing;
  }
};

// One user and the token the session middleware accepts for it.
struct Caller {
  int64_t id = 0;
  std::string name;
  std::string token;
};

// The process-wide server: store under a temporary directory, the session
// key set, the routes of the service on a free port.
class ApiServer {
 public:
  static ApiServer& Get() {
    if (!instance_) instance_ = new ApiServer();
    return *instance_;
  }
  // Stops the server and removes its directory (after the last test).
  static void Shutdown() {
    if (!instance_) return;
    instance_->server_->Stop();
    (void)store::Close();
    delete instance_;
    instance_ = nullptr;
  }

  int port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }

  // A new row in qd_user (unique name) and a token for it.
  Caller NewCaller() {
    static std::atomic<int> counter{0};
    store::User user;
    user.name = "user" + std::to_string(++counter) + "_" + std::to_string(::getpid());
    user.password = "secret";
    EXPECT_TRUE(store::Create(user).ok());
    auto row = store::First<store::User>({store::Eq(&store::User::id, user.id)});
    EXPECT_TRUE(row.ok());
    Caller c{user.id, user.name, ""};
    if (row) c.token = Mint(c.id, row->token, controller::kTokenLifetime, kSessionKey);
    return c;
  }

  static std::string Mint(int64_t id, const std::string& claim, int64_t lifetime, const std::string& key) {
    base::json::Ordered claims = base::json::Ordered::object();
    claims["id"] = id;
    claims["token"] = claim;
    return controller::JWT(key, lifetime).Encode(claims);
  }

 private:
  ApiServer() {
    config::SetStore(dir_.path());
    for (const std::string& d : {config::StoreDir(), config::DbDir(), config::LogDir(), config::ScriptDir()}) {
      EXPECT_TRUE(base::MkdirAll(d).ok());
    }
    EXPECT_TRUE(store::NewSqlite3(base::PathJoin({config::DbDir(), "db.db"}), false).ok());
    controller::SetSessionKey(kSessionKey);
    // Served as the service's own routes are.
    server_ = std::make_unique<server::Server>(server::ServerOptions{&api::RouteTable(), api::UseSession});
    EXPECT_TRUE(server_->Listen("127.0.0.1", 0, "127.0.0.1:0").ok());
    port_ = server_->port();
    EXPECT_TRUE(server_->Start().ok());
  }

  static inline ApiServer* instance_ = nullptr;
  testing_util::TempDir dir_;
  std::unique_ptr<server::Server> server_;
  int port_ = 0;
};

class ApiServerEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { ApiServer::Shutdown(); }
};
inline ::testing::Environment* const kApiServerEnvironment =
    ::testing::AddGlobalTestEnvironment(new ApiServerEnvironment);

// Requests as one caller (or none, with an empty token).
class Client {
 public:
  explicit Client(Caller caller = {}) : caller_(std::move(caller)) {}
  const Caller& caller() const { return caller_; }
  int64_t id() const { return caller_.id; }

  Answer Get(const std::string& path, httplib::Headers extra = {}) { return Send("GET", path, "", extra); }
  Answer Delete(const std::string& path) { return Send("DELETE", path, "", {}); }
  Answer Post(const std::string& path, const std::string& body) { return Send("POST", path, body, {}); }
  Answer Put(const std::string& path, const std::string& body) { return Send("PUT", path, body, {}); }
  Answer PostJson(const std::string& path, const Json& body) { return Post(path, body.dump()); }
  Answer PutJson(const std::string& path, const Json& body) { return Put(path, body.dump()); }

  Answer Send(const std::string& method, const std::string& path, const std::string& body, httplib::Headers extra) {
    httplib::Client cli("127.0.0.1", ApiServer::Get().port());
    cli.set_url_encode(false);
    cli.set_read_timeout(30, 0);
    httplib::Headers headers = Headers();
    headers.insert(extra.begin(), extra.end());
    std::string type = "application/json";
    if (auto it = headers.find("Content-Type"); it != headers.end()) {
      type = it->second;
      headers.erase(it);
    }
    if (method == "GET") return ToAnswer(cli.Get(path.c_str(), headers));
    if (method == "DELETE") return ToAnswer(cli.Delete(path.c_str(), headers, body, type.c_str()));
    if (method == "PUT") return ToAnswer(cli.Put(path.c_str(), headers, body, type.c_str()));
    return ToAnswer(cli.Post(path.c_str(), headers, body, type.c_str()));
  }

  Answer Multipart(const std::string& path, const httplib::MultipartFormDataItems& items) {
    httplib::Client cli("127.0.0.1", ApiServer::Get().port());
    cli.set_read_timeout(30, 0);
    return ToAnswer(cli.Post(path.c_str(), Headers(), items));
  }

 private:
  httplib::Headers Headers() const {
    httplib::Headers h;
    if (!caller_.token.empty()) h.emplace("Cookie", "sessionid=" + caller_.token);
    return h;
  }
  static Answer ToAnswer(const httplib::Result& res) {
    Answer a;
    if (!res) return a;
    a.status = res->status;
    a.body = res->body;
    a.content_type = res->get_header_value("Content-Type");
    a.json = Json::parse(a.body, nullptr, false);
    return a;
  }

  Caller caller_;
};

// A caller of its own for each test.
inline Client NewClient() { return Client(ApiServer::Get().NewCaller()); }

// Every stored row of every table, and the names and sizes of the files in
// the script folders: a change to stored data changes this text. With a
// user id, only that user's rows and script folder.
inline std::string StoreSnapshot(int64_t only = 0) {
  std::string out;
  auto mine = [only](int64_t user_id) { return only == 0 || user_id == only; };
  if (auto rows = store::Find<store::User>({})) {
    for (const auto& r : rows.value()) {
      if (mine(r.id)) out += "user " + std::to_string(r.id) + r.name + r.password + r.token + "\n";
    }
  }
  if (auto rows = store::Find<store::UserMeta>({})) {
    for (const auto& r : rows.value()) {
      if (!mine(r.user_id)) continue;
      out += "meta " + std::to_string(r.user_id) + r.meta_key + "=" + r.meta_value + "\n";
    }
  }
  if (auto rows = store::Find<store::UserTemplate>({})) {
    for (const auto& r : rows.value()) {
      if (!mine(r.user_id)) continue;
      out += "tpl " + std::to_string(r.id) + " " + std::to_string(r.user_id) + r.type + r.use_name + r.use_value + "\n";
    }
  }
  if (auto rows = store::Find<store::UserCustom>({})) {
    for (const auto& r : rows.value()) {
      if (!mine(r.user_id)) continue;
      out += "custom " + std::to_string(r.id) + " " + std::to_string(r.user_id) + r.custom_key + r.custom_value + "\n";
    }
  }
  if (auto rows = store::Find<store::UserRepo>({})) {
    for (const auto& r : rows.value()) {
      if (!mine(r.user_id)) continue;
      out += "repo " + std::to_string(r.id) + " " + std::to_string(r.user_id) + r.repo_name + r.repo_path +
             r.repo_value + "\n";
    }
  }
  std::error_code ec;
  const std::string scripts = only ? config::FormatScriptPath(only) : config::ScriptDir();
  for (auto it = std::filesystem::recursive_directory_iterator(scripts, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    out += "file " + it->path().string();
    if (it->is_regular_file()) out += " " + std::to_string(it->file_size());
    out += "\n";
  }
  return out;
}

// A TCP port on 127.0.0.1 that takes connections into its backlog and never
// answers.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  ~SilentPort() { ::close(fd_); }
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A fresh directory that a repository can point at.
inline std::string MakeDir(const std::string& path) {
  EXPECT_TRUE(base::MkdirAll(path).ok()) << path;
  return path;
}

// Adds a repository for the client through the API; its id.
inline int64_t AddRepo(Client& c, const std::string& name, const std::string& path) {
  Answer a = c.PostJson("/api/user/repos", {{"action", "add"}, {"name", name}, {"path", path}});
  EXPECT_EQ(a.success(), 0) << a.body;
  return a.result().is_object() ? a.result()["id"].get<int64_t>() : 0;
}

}  // namespace api_test
