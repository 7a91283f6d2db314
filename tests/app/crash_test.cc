// Crash safety: the binary is killed with SIGKILL at random moments while
// writers change templates (create, update, delete), the daily schedule
// (POST /api/user/crons, kept in the user's meta) and the push settings.
// After every restart on the same store the service must come up, the
// database must pass "PRAGMA integrity_check", and every write that was
// answered with success must be there; the one write per writer that was
// in flight at the kill may or may not have landed.
//
// Rounds: VENNICK_CRASH_ROUNDS (default 10).
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/app_testing.h"
#include "base/json.h"
#include "testing/testing.h"

namespace {

using app_testing::Process;
using base::json::Json;

int Rounds() {
  const char* v = std::getenv("VENNICK_CRASH_ROUNDS");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 10;
}

// The envelope of an answer, or null when there was no answer.
std::optional<Json> Answer(const httplib::Result& res) {
  if (!res || res->status != 200) return std::nullopt;
  auto j = base::json::Parse(res->body);
  if (!j) return std::nullopt;
  return j.value();
}

std::string Sqlite(const std::string& db, const std::string& sql) {
  std::string cmd = "sqlite3 '" + db + "' '" + sql + "' 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// A write whose answer was not seen: it may have landed or not.
struct Pending {
  enum Kind { kNone, kCreate, kUpdate, kDelete } kind = kNone;
  int64_t id = 0;
  std::string value;
};

class CrashTest : public ::testing::Test {
 protected:
  void Start() {
    port_ = app_testing::FreePort();
    proc_ = std::make_unique<Process>(std::vector<std::string>{
        "--addr", "127.0.0.1", "--port", std::to_string(port_), "--store", dir_.path()});
    ASSERT_TRUE(proc_->spawned());
    ASSERT_TRUE(proc_->WaitOutput(" - Local:\thttp://127.0.0.1:" + std::to_string(port_) + "\n"))
        << "round " << round_ << ": the service did not start\n" << proc_->out() << proc_->err();
    httplib::Client c("127.0.0.1", port_);
    Json body = {{"login", "admin"}, {"password", "secret"}};
    auto j = Answer(c.Post("/api/action/login", body.dump(), "application/json"));
    ASSERT_TRUE(j && (*j)["success"] == 0) << "round " << round_ << ": login failed";
    headers_ = {{"Cookie", "sessionid=" + (*j)["result"]["token"].get<std::string>()}};
  }

  httplib::Client Client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_connection_timeout(5);
    c.set_read_timeout(10);
    c.set_default_headers(headers_);
    return c;
  }

  // The answer's result after a successful GET.
  Json Get(const std::string& path) {
    auto c = Client();
    auto j = Answer(c.Get(path.c_str()));
    EXPECT_TRUE(j && (*j)["success"] == 0) << "round " << round_ << ": GET " << path;
    return j && j->contains("result") ? (*j)["result"] : Json();
  }

  // Creates, updates and deletes templates until the service is gone.
  void TemplateWriter(uint32_t seed) {
    std::mt19937 rng(seed);
    auto c = Client();
    for (int seq = 0;; ++seq) {
      std::string value = "v" + std::to_string(round_) + "-" + std::to_string(seq);
      int op = templates_.size() < 5 ? 0 : static_cast<int>(rng() % 3);
      if (op == 0) {
        tpl_pending_ = {Pending::kCreate, 0, value};
        Json body = {{"type", "tieba"}, {"useName", "n"}, {"useValue", value}};
        auto j = Answer(c.Post("/api/user/template", body.dump(), "application/json"));
        if (!j) return;
        if ((*j)["success"] != 0) return Unexpected("template create", *j);
        int64_t id = (*j)["result"]["id"].get<int64_t>();
        templates_[id] = value;
        // The store may hand out the id of a deleted row again.
        std::erase(deleted_, id);
        ++confirmed_;
      } else {
        auto it = templates_.begin();
        std::advance(it, rng() % templates_.size());
        int64_t id = it->first;
        if (op == 1) {
          tpl_pending_ = {Pending::kUpdate, id, value};
          Json body = {{"id", id}, {"type", "tieba"}, {"useName", "n"}, {"useValue", value}};
          auto j = Answer(c.Put("/api/user/template", body.dump(), "application/json"));
          if (!j) return;
          if ((*j)["success"] != 0) return Unexpected("template update", *j);
          it->second = value;
          ++confirmed_;
        } else {
          tpl_pending_ = {Pending::kDelete, id, ""};
          auto j = Answer(c.Delete(("/api/user/template/" + std::to_string(id)).c_str()));
          if (!j) return;
          if ((*j)["success"] != 0) return Unexpected("template delete", *j);
          templates_.erase(it);
          deleted_.push_back(id);
          ++confirmed_;
        }
      }
      tpl_pending_ = {};
    }
  }

  // Saves the daily schedule (a meta entry that also re-registers the
  // user's schedule) until the service is gone.
  void CronsWriter(uint32_t seed) {
    std::mt19937 rng(seed);
    auto c = Client();
    while (true) {
      Json list = Json::array();
      for (int k = 0, n = 1 + static_cast<int>(rng() % 3); k < n; ++k) {
        list.push_back({{"hours", rng() % 24}, {"minute", rng() % 60}, {"type", rng() % 5}});
      }
      crons_pending_ = list;
      auto j = Answer(c.Post("/api/user/crons", list.dump(), "application/json"));
      if (!j) return;
      if ((*j)["success"] != 0) return Unexpected("crons", *j);
      crons_ = list;
      crons_pending_.reset();
      ++confirmed_;
    }
  }

  // Changes the push settings (another meta entry) until the service is gone.
  void PushWriter() {
    auto c = Client();
    for (int seq = 0;; ++seq) {
      std::string key = "k" + std::to_string(round_) + "-" + std::to_string(seq);
      Json body = {{"ftqq", {{"status", seq % 2 == 0}, {"key", key}}}};
      push_pending_ = key;
      auto j = Answer(c.Post("/api/user/push", body.dump(), "application/json"));
      if (!j) return;
      if ((*j)["success"] != 0) return Unexpected("push", *j);
      push_key_ = key;
      push_pending_.reset();
      ++confirmed_;
    }
  }

  void Unexpected(const char* what, const Json& answer) {
    ADD_FAILURE() << "round " << round_ << ": " << what << " answered " << answer.dump();
  }

  // Compares the restarted service with what was confirmed, then takes
  // what is there as the state the next round starts from.
  void Verify() {
    std::string integrity = Sqlite(dir_.path() + "/qd_store/db/db.db", "PRAGMA integrity_check");
    ASSERT_EQ(integrity, "ok") << "round " << round_;

    std::map<int64_t, std::string> actual;
    Json list = Get("/api/user/template");
    if (list.is_array()) {
      for (const Json& t : list) actual[t["id"].get<int64_t>()] = t["useValue"].get<std::string>();
    }
    for (const auto& [id, value] : templates_) {
      auto it = actual.find(id);
      bool pending = tpl_pending_.id == id;
      if (pending && tpl_pending_.kind == Pending::kDelete && it == actual.end()) continue;
      ASSERT_NE(it, actual.end()) << "round " << round_ << ": confirmed template " << id << " is gone";
      if (pending && tpl_pending_.kind == Pending::kUpdate && it->second == tpl_pending_.value) continue;
      EXPECT_EQ(it->second, value) << "round " << round_ << ": template " << id;
    }
    for (int64_t id : deleted_) {
      auto it = actual.find(id);
      // A create in flight may have been given the deleted row's id.
      if (it != actual.end() && tpl_pending_.kind == Pending::kCreate && it->second == tpl_pending_.value) continue;
      EXPECT_EQ(actual.count(id), 0u) << "round " << round_ << ": deleted template " << id << " is back";
    }
    for (const auto& [id, value] : actual) {
      if (templates_.count(id)) continue;
      EXPECT_TRUE(tpl_pending_.kind == Pending::kCreate && value == tpl_pending_.value)
          << "round " << round_ << ": unknown template " << id << " " << value;
    }
    templates_ = actual;
    // A create in flight at the kill may have taken a deleted row's id:
    // that row is a live template from now on.
    std::erase_if(deleted_, [&](int64_t id) { return actual.count(id) > 0; });
    tpl_pending_ = {};

    Json crons = Get("/api/user/crons");
    if (!crons_.is_null() || crons_pending_) {
      EXPECT_TRUE(crons == crons_ || (crons_pending_ && crons == *crons_pending_))
          << "round " << round_ << ": crons " << crons.dump() << ", confirmed " << crons_.dump();
    }
    crons_ = crons;
    crons_pending_.reset();

    Json push = Get("/api/user/push");
    std::string key = push.is_object() ? push["ftqq"]["key"].get<std::string>() : "";
    if (!push_key_.empty() || push_pending_) {
      EXPECT_TRUE(key == push_key_ || (push_pending_ && key == *push_pending_))
          << "round " << round_ << ": push key " << key << ", confirmed " << push_key_;
    }
    push_key_ = key;
    push_pending_.reset();
  }

  testing_util::TempDir dir_;
  int port_ = 0;
  int round_ = 0;
  httplib::Headers headers_;
  std::unique_ptr<Process> proc_;
  std::atomic<int> confirmed_{0};  // writes answered with success

  std::map<int64_t, std::string> templates_;  // id -> useValue, confirmed
  std::vector<int64_t> deleted_;              // confirmed deletions
  Pending tpl_pending_;
  Json crons_;  // null until the first confirmed save
  std::optional<Json> crons_pending_;
  std::string push_key_;
  std::optional<std::string> push_pending_;
};

TEST_F(CrashTest, KilledUnderWriteLoadLosesNoConfirmedWrite) {
  std::mt19937 rng(std::random_device{}());
  const int rounds = Rounds();
  for (round_ = 1; round_ <= rounds; ++round_) {
    ASSERT_NO_FATAL_FAILURE(Start());
    if (round_ > 1) {
      ASSERT_NO_FATAL_FAILURE(Verify());
    }
    std::thread t1([this, s = rng()] { TemplateWriter(s); });
    std::thread t2([this, s = rng()] { CronsWriter(s); });
    std::thread t3([this] { PushWriter(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 400));
    proc_->Kill();
    proc_->Wait();
    t1.join();
    t2.join();
    t3.join();
    if (HasFatalFailure()) return;
  }
  ASSERT_NO_FATAL_FAILURE(Start());
  ASSERT_NO_FATAL_FAILURE(Verify());
  std::printf("crash test: %d kills, %d writes answered with success, all present\n", rounds, confirmed_.load());
}

}  // namespace
