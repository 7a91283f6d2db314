// The device check and the repository path fix through the real router.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "api_server.h"
#include "config/settings.h"
#include "testing/env.h"

namespace api_test {
namespace {

// The check of the given key in a device answer (null when absent).
Json CheckOf(const Answer& a, const std::string& key) {
  for (const Json& c : a.result()["checks"]) {
    if (c["key"] == key) return c;
  }
  return nullptr;
}

// A port on 127.0.0.1 with nothing listening.
int ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

TEST(Device, UnreachableRegistryAndMissingTools) {
  Client c = NewClient();
  testing_util::TempDir empty;
  {
    // A registry nobody answers for and a PATH without any tool.
    testing_util::ScopedEnv registry("VENNICK_BASE_NPM_REGISTRY", "http://127.0.0.1:" + std::to_string(ClosedPort()));
    testing_util::ScopedEnv path("PATH", empty.path());
    auto started = std::chrono::steady_clock::now();
    Answer a = c.Get("/api/x/device");
    ASSERT_EQ(a.success(), 0) << a.body;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    Json reg = CheckOf(a, "registry");
    EXPECT_EQ(reg["level"], "bad");
    EXPECT_EQ(reg["detail"].get<std::string>().rfind("registry 不可达", 0), 0u) << reg;
    for (const char* tool : {"node", "npm", "git"}) {
      EXPECT_EQ(CheckOf(a, tool)["level"], "bad") << tool;
      EXPECT_EQ(CheckOf(a, tool)["detail"].get<std::string>().rfind("未安装", 0), 0u) << tool;
    }
    EXPECT_EQ(a.result()["resetCommands"].size(), 2u);
  }
  // With the service's own PATH, node is found with its version.
  Json node = CheckOf(c.Get("/api/x/device"), "node");
  EXPECT_EQ(node["level"], "ok") << node;
  EXPECT_EQ(node["detail"].get<std::string>().rfind("v", 0), 0u) << node;
}

// A fake npm whose global folder holds node-fetch only: the packages check
// fails and offers its fix, which says what it runs, installs the missing
// package from the configured registry and leaves package.json alone.
TEST(Device, DatabaseSizeAndTheFixOfAFailedCheck) {
  Client c = NewClient();
  testing_util::TempDir fake;
  const std::string global = MakeDir(fake.path() + "/global");
  MakeDir(global + "/node-fetch");
  testing_util::WriteAll(fake.File("npm"),
                         "#!/bin/sh\n"
                         "case \"$1\" in\n"
                         "  -v) echo 9.9.9 ;;\n"
                         "  root) echo " + global + " ;;\n"
                         "  i) echo \"$@\" >> " + fake.File("installs") + "; mkdir -p " + global + "/axios ;;\n"
                         "  *) exit 1 ;;\n"
                         "esac\n");
  ::chmod(fake.File("npm").c_str(), 0755);
  // The configured registry (a closed port, unless an earlier test of this
  // program fixed another one first).
  testing_util::ScopedEnv reg("VENNICK_BASE_NPM_REGISTRY", "http://127.0.0.1:" + std::to_string(ClosedPort()));
  const std::string registry = config::BaseUrl(config::Site::kNpmRegistry);
  testing_util::ScopedEnv path("PATH", fake.path() + ":" + std::getenv("PATH"));
  const std::string package = MakeDir(config::FormatScriptPath(c.id())) + "/package.json";
  testing_util::WriteAll(package, "{\"type\":\"commonjs\"}");

  Answer a = c.Get("/api/x/device");
  ASSERT_EQ(a.success(), 0) << a.body;
  EXPECT_EQ(CheckOf(a, "npm")["fix"], "") << "a healthy npm offers nothing";
  Json packages = CheckOf(a, "packages");
  EXPECT_EQ(packages["level"], "warn") << packages;
  EXPECT_EQ(packages["fix"], "script-packages");
  const std::string text = packages["fixText"];
  EXPECT_NE(text.find("npm i -g axios --registry=" + registry), std::string::npos) << text;
  EXPECT_NE(text.find("不会创建或修改任何 package.json"), std::string::npos) << text;
  Json database = CheckOf(a, "database");
  EXPECT_EQ(database["level"], "ok") << a.body;
  EXPECT_NE(database["detail"].get<std::string>().find("db.db:"), std::string::npos) << database;
  EXPECT_NE(database["detail"].get<std::string>().find("运行历史"), std::string::npos) << database;

  // Only the fixes of failed checks run.
  EXPECT_EQ(c.PostJson("/api/x/device/fix", {{"action", "init-script"}}).message(), "没有这个修复");
  ASSERT_EQ(c.PostJson("/api/x/device/fix", {{"action", "script-packages"}}).body, R"({"success":0})");
  std::string log;
  for (int i = 0; i < 500 && log.find("q===END===d") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    log = testing_util::ReadAll(config::FormatLogPath(c.id()));
  }
  EXPECT_NE(log.find("npm i -g axios --registry=" + registry), std::string::npos) << log;
  EXPECT_EQ(testing_util::ReadAll(fake.File("installs")), "i -g axios --registry=" + registry + "\n");
  EXPECT_EQ(testing_util::ReadAll(package), "{\"type\":\"commonjs\"}");
  EXPECT_EQ(CheckOf(c.Get("/api/x/device"), "packages")["level"], "ok");
  EXPECT_EQ(c.PostJson("/api/x/device/fix", {{"action", "script-packages"}}).message(), "检查已通过,无需修复");
}

TEST(Device, MissingRepositoryIsListedAndItsPathFixed) {
  Client c = NewClient();
  Client other = NewClient();
  const std::string base = ApiServer::Get().dir() + "/device-" + std::to_string(c.id());
  std::string gone = MakeDir(base + "/usb/repo");
  std::string moved = MakeDir(base + "/new/repo");
  int64_t id = AddRepo(c, "usb", gone);
  std::filesystem::remove_all(base + "/usb");

  Answer a = c.Get("/api/x/device");
  ASSERT_EQ(a.result()["missingRepos"], Json::array({{{"id", id}, {"name", "usb"}, {"path", gone}}})) << a.body;
  // Another user sees nothing of it and cannot move it.
  EXPECT_EQ(other.Get("/api/x/device").result()["missingRepos"], Json::array());
  EXPECT_EQ(other.PostJson("/api/x/repo/path", {{"id", id}, {"path", moved}}).message(), "record not found");

  // Only an absolute path of an existing directory other than the root.
  struct Case {
    std::string path, message;
  } refused[] = {{"./repo", "请使用绝对路径"},
                 {"s1", "请使用绝对路径"},
                 {"usb/repo", "请使用绝对路径"},
                 {"/", "请忽使用根路径"},
                 {"/.", "请忽使用根路径"},
                 {"//", "请忽使用根路径"},
                 {"/tmp/..", "请忽使用根路径"},
                 {"\u3000/\u3000", "请忽使用根路径"},
                 {"  ", "仓库路径不能为空"},
                 {"\u3000", "仓库路径不能为空"},
                 {base + "/nowhere", "stat " + base + "/nowhere: no such file or directory"}};
  for (const Case& tc : refused) {
    EXPECT_EQ(c.PostJson("/api/x/repo/path", {{"id", id}, {"path", tc.path}}).message(), tc.message) << tc.path;
  }
  EXPECT_EQ(c.PostJson("/api/x/repo/path", {{"id", id}}).success(), -1);

  EXPECT_EQ(c.Get("/api/user/repos").result()[0]["path"], gone) << "a refused path changes nothing";
  EXPECT_EQ(c.PostJson("/api/x/repo/path", {{"id", id}, {"path", " " + moved + "/./\u3000"}}).body,
            R"({"success":0})");
  EXPECT_EQ(c.Get("/api/x/device").result()["missingRepos"], Json::array());
  EXPECT_EQ(c.Get("/api/user/repos").result()[0]["path"], moved);
}

}  // namespace
}  // namespace api_test
