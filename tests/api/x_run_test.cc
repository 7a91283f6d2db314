// Live run state and stopping a run, through the real router: a script in
// an endless loop with a child of its own, an npm install against a
// registry that never answers, and a request to a site that never answers.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "api_server.h"
#include "controller/runs/run.h"
#include "logs/logger.h"
#include "testing/env.h"

namespace api_test {
namespace {

using Clock = std::chrono::steady_clock;

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

bool Ended(const std::string& log) {
  return log.size() >= logs::kEndMarker.size() &&
         log.compare(log.size() - logs::kEndMarker.size(), std::string::npos, logs::kEndMarker) == 0;
}

struct ProcState {
  char state = 0;
  int ppid = 0;
  int pgid = 0;
};

// Every process on the machine, from /proc/<pid>/stat.
std::vector<ProcState> Processes() {
  std::vector<ProcState> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // not a process
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    ProcState p;
    rest >> p.state >> p.ppid >> p.pgid;
    out.push_back(p);
  }
  return out;
}

// Process groups led by direct children of this process (the service's
// children are started in groups of their own).
std::vector<int> ChildGroups() {
  std::vector<int> out;
  for (const ProcState& p : Processes()) {
    if (p.ppid == ::getpid() && p.state != 'Z') out.push_back(p.pgid);
  }
  return out;
}

// Whether a process of the group still runs. Killed grandchildren pass to
// the machine's init, which may reap them later: a zombie has ended.
bool GroupRuns(int group) {
  for (const ProcState& p : Processes()) {
    if (p.pgid == group && p.state != 'Z') return true;
  }
  return false;
}

struct StopCase {
  const char* name;
  // Starts the run for c; returns the text in the log that shows the run
  // reached the point where it hangs ("" for none).
  std::function<std::string(Client& c, int silent_port)> start;
  bool has_child;
};

TEST(RunStop, StopsAHangingRunWithinTwoSecondsAndOnlyForItsOwner) {
  const StopCase cases[] = {
      {"endless script with a child",
       [](Client& c, int) {
         const char* script =
             "require('child_process').spawn('sleep', ['300'], {stdio: 'ignore'});\n"
             "console.log('looping');\n"
             "setInterval(() => {}, 1000);\n";
         EXPECT_EQ(c.Multipart("/api/user/scripts", {{"file", script, "loop.js", "text/javascript"}}).success(), 0);
         EXPECT_EQ(c.PostJson("/api/run", {{"action", "script"}, {"filename", "loop.js"}}).success(), 0);
         return std::string("looping");
       },
       true},
      {"npm install against a silent registry",
       [](Client& c, int port) {
         std::string dir = MakeDir(ApiServer::Get().dir() + "/npm-" + std::to_string(c.id()));
         std::ofstream(dir + "/package.json") << R"({"name":"x","version":"1.0.0","dependencies":{"left-pad":"1.3.0"}})";
         int64_t id = AddRepo(c, "npm", dir);
         testing_util::ScopedEnv registry("VENNICK_BASE_NPM_REGISTRY", "http://127.0.0.1:" + std::to_string(port));
         EXPECT_EQ(c.PostJson("/api/user/repo/" + std::to_string(id), {{"id", id}, {"action", "install"}}).success(), 0);
         return std::string();
       },
       true},
      {"request to a site that never answers",
       [](Client& c, int port) {
         Json custom = {{"name", "hang"},
                        {"url", "http://127.0.0.1:" + std::to_string(port) + "/"},
                        {"method", "GET"},
                        {"header", Json::array()},
                        {"body", ""}};
         Answer a = c.PostJson("/api/user/custom", custom);
         EXPECT_EQ(a.success(), 0) << a.body;
         EXPECT_EQ(c.PostJson("/api/run", {{"action", "custom"}, {"id", a.result()["id"]}}).success(), 0);
         return std::string();
       },
       false},
  };
  for (const StopCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    SilentPort silent;
    Client owner = NewClient();
    Client other = NewClient();
    std::vector<int> before = ChildGroups();
    std::string ready = tc.start(owner, silent.port());
    ASSERT_TRUE(WaitFor([&] { return owner.Get("/api/x/run").result().value("running", false); },
                        std::chrono::seconds(5)));
    if (!ready.empty()) {
      ASSERT_TRUE(WaitFor([&] { return owner.Get("/api/user/logs").body.find(ready) != std::string::npos; },
                          std::chrono::seconds(10)));
    }
    int group = 0;
    if (tc.has_child) {
      ASSERT_TRUE(WaitFor(
          [&] {
            for (int g : ChildGroups()) {
              if (std::find(before.begin(), before.end(), g) == before.end()) group = g;
            }
            return group != 0;
          },
          std::chrono::seconds(5)));
      // The step is named once the child has started (just after it shows).
      EXPECT_TRUE(WaitFor([&] { return !owner.Get("/api/x/run").result().value("step", "").empty(); },
                          std::chrono::seconds(2)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));

    // Another user stops nothing of it.
    Answer refused = other.Post("/api/x/run/stop", "");
    EXPECT_EQ(refused.body, R"({"success":0,"result":{"stopped":0}})");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(owner.Get("/api/x/run").result().value("running", false));
    EXPECT_FALSE(Ended(owner.Get("/api/user/logs").body));

    auto asked = Clock::now();
    EXPECT_EQ(owner.Post("/api/x/run/stop", "").result().value("stopped", -1), 1);
    EXPECT_TRUE(WaitFor([&] { return Ended(owner.Get("/api/user/logs").body); }, std::chrono::seconds(2)));
    EXPECT_LE(Clock::now() - asked, std::chrono::milliseconds(2500));
    std::string log = owner.Get("/api/user/logs").body;
    size_t stop_at = log.find(controller::kStoppedByUser);
    ASSERT_NE(stop_at, std::string::npos) << log;
    // On a line of its own: only the entry's date-time ("2006/01/02 15:04:05 ") before it.
    size_t line_start = log.rfind('\n', stop_at);
    ASSERT_NE(line_start, std::string::npos) << log;
    EXPECT_EQ(stop_at - line_start - 1, 20u) << log;
    EXPECT_EQ(log.find(logs::kEndMarker), log.size() - logs::kEndMarker.size()) << "one end marker, last";
    EXPECT_FALSE(owner.Get("/api/x/run").result().value("running", true));
    // Recorded as stopped, not as failed or a network error.
    Json runs;
    ASSERT_TRUE(WaitFor(
        [&] {
          runs = owner.Get("/api/x/runs").result()["runs"];
          return runs.size() == 1;
        },
        std::chrono::seconds(5)));
    ASSERT_EQ(runs[0]["tasks"].size(), 1u) << runs.dump();
    EXPECT_EQ(runs[0]["tasks"][0]["outcome"], "stopped") << runs.dump();
    EXPECT_EQ(runs[0]["counts"]["stopped"], 1) << runs.dump();
    if (group != 0) {
      EXPECT_TRUE(WaitFor([&] { return !GroupRuns(group); }, std::chrono::seconds(1)))
          << "a process of group " << group << " remains";
    }
  }
}

TEST(RunRecord, RepositoryActionsAreRecordedAndTheRunShowsAsItsLastResult) {
  Client c = NewClient();
  std::string dir = MakeDir(ApiServer::Get().dir() + "/repo-" + std::to_string(c.id()));
  std::ofstream(dir + "/index.js") << "console.log('start');\nconsole.error('缺少变量 TOKEN');\nprocess.exit(3);\n";
  int64_t id = AddRepo(c, "mine", dir);
  auto run_and_wait = [&](const char* action, size_t runs) {
    EXPECT_EQ(c.PostJson("/api/user/repo/" + std::to_string(id), {{"id", id}, {"action", action}}).success(), 0);
    Json list;
    EXPECT_TRUE(WaitFor(
        [&] {
          list = c.Get("/api/x/runs").result()["runs"];
          return list.size() == runs;
        },
        std::chrono::seconds(20)))
        << list.dump();
    return list;
  };
  Json runs = run_and_wait("run", 1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["trigger"], "manual");
  EXPECT_EQ(runs[0]["kind"], "repo");
  ASSERT_EQ(runs[0]["tasks"].size(), 1u);
  EXPECT_EQ(runs[0]["tasks"][0]["id"], id);
  EXPECT_EQ(runs[0]["tasks"][0]["outcome"], "failed");
  EXPECT_EQ(runs[0]["tasks"][0]["line"], "缺少变量 TOKEN");  // the reason, not "exit status 3"

  // A pull is recorded too (not a git folder: it fails), under its own kind:
  // the repository's last result stays that of its run.
  runs = run_and_wait("pull", 2);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]["kind"], "repo-pull");
  EXPECT_EQ(runs[0]["tasks"][0]["outcome"], "failed");
  Json last;
  Json status = c.Get("/api/x/task-status").result();
  for (const Json& t : status["tasks"]) {
    if (t["kind"] == "repo" && t["id"] == id) last = t;
  }
  ASSERT_TRUE(last.is_object()) << status.dump();
  EXPECT_EQ(last["outcome"], "failed");
  EXPECT_EQ(last["line"], "缺少变量 TOKEN");
}

TEST(RunRecord, RunOptionsAndCustomRulesAreTheCallersOwnAndChecked) {
  Client c = NewClient();
  EXPECT_EQ(c.Get("/api/x/run-options").body,
            R"({"success":0,"result":{"retryTimes":0,"retryMinutes":1,"heartbeatSuccess":"","heartbeatFailure":""}})");
  Answer saved = c.PostJson("/api/x/run-options", {{"retryTimes", 2}, {"heartbeatSuccess", "https://hc.example/ping/1"}});
  EXPECT_EQ(saved.body, R"({"success":0,"result":{"retryTimes":2,"retryMinutes":1,)"
                        R"("heartbeatSuccess":"https://hc.example/ping/1","heartbeatFailure":""}})");
  for (const Json& bad : {Json{{"retryTimes", 4}}, Json{{"retryMinutes", 11}}, Json{{"heartbeatFailure", "ftp://x"}},
                          Json::array()}) {
    EXPECT_NE(c.PostJson("/api/x/run-options", bad).success(), 0) << bad.dump();
  }
  EXPECT_EQ(c.Get("/api/x/run-options").result()["retryTimes"], 2);

  Json custom = {{"name", "c"}, {"url", "http://127.0.0.1:1/"}, {"method", "GET"}, {"header", Json::array()}, {"body", ""}};
  Answer added = c.PostJson("/api/user/custom", custom);
  ASSERT_EQ(added.success(), 0) << added.body;
  std::string path = "/api/x/custom-rules/" + std::to_string(added.result()["id"].get<int64_t>());
  EXPECT_EQ(c.Get(path).result()["contains"], "");
  Json rules = {{"statusMin", 200}, {"statusMax", 299}, {"contains", "ok"}, {"jsonPath", "code"}, {"jsonEquals", "0"}};
  ASSERT_EQ(c.PostJson(path, rules).success(), 0);
  EXPECT_EQ(c.Get(path).result()["jsonPath"], "code");
  EXPECT_NE(c.PostJson(path, {{"statusMin", 300}, {"statusMax", 200}}).success(), 0);
  EXPECT_EQ(c.Get(path).result()["statusMax"], 299);  // a refused save changes nothing
  // Another user's request is like one that does not exist.
  Client other = NewClient();
  EXPECT_NE(other.Get(path).success(), 0);
  EXPECT_NE(other.PostJson(path, rules).success(), 0);
}

TEST(RunStop, IdleUserHasNoRun) {
  Client c = NewClient();
  EXPECT_EQ(c.Get("/api/x/run").body,
            R"({"success":0,"result":{"running":false,"task":"","step":"","seconds":0}})");
  EXPECT_EQ(c.Post("/api/x/run/stop", "").body, R"({"success":0,"result":{"stopped":0}})");
  // Without a login there is no answer about anyone's run.
  EXPECT_NE(Client().Get("/api/x/run").success(), 0);
  EXPECT_NE(Client().Post("/api/x/run/stop", "").success(), 0);
}

}  // namespace
}  // namespace api_test
