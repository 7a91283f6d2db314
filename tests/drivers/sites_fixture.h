#pragma once
// The fixture of the Tieba and other-site driver tests: the forum fixture's
// fake site, user log and instant pause, with several site addresses pointed
// at the one fake site.
#include <initializer_list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/forum_fixture.h"

namespace drivers_test {

class SitesTest : public ForumTest {
 public:
  // Public so that a table test can run each case on a fixture of its own.
  using ForumTest::Log;
  using ForumTest::RunDriver;
  using ForumTest::site_;
  using ForumTest::Targets;

  // Starts the fake site (handlers registered first) and points every site
  // of the list at it.
  void ServeSites(std::initializer_list<config::Site> sites) {
    site_.Start();
    for (auto site : sites) config::SetBaseUrl(site, site_.url());
  }

  // The requests received with the given method and path.
  std::vector<testing_util::Received> Requests(const std::string& method, const std::string& path) {
    std::vector<testing_util::Received> out;
    for (auto& r : site_.requests()) {
      if (r.method == method && r.path == path) out.push_back(r);
    }
    return out;
  }

  // The fake site records requests before their bodies are read: handlers
  // that care keep the bodies here.
  void KeepBody(const httplib::Request& req) {
    std::lock_guard lock(bodies_mu_);
    bodies_[req.path].push_back(req.body);
  }
  std::vector<std::string> Bodies(const std::string& path) {
    std::lock_guard lock(bodies_mu_);
    return bodies_[path];
  }

  // "127.0.0.1%3A<port>": the fake site's host as a query value.
  std::string EscapedHost() const { return "127.0.0.1%3A" + std::to_string(site_.port()); }

 private:
  std::mutex bodies_mu_;
  std::map<std::string, std::vector<std::string>> bodies_;
};

// A fixture of its own for one case of a table test: set up on
// construction, torn down on destruction.
template <typename Fixture>
class Fresh : public Fixture {
 public:
  Fresh() { this->SetUp(); }
  ~Fresh() override { this->TearDown(); }
  void TestBody() override {}
};

// Form fields of a body ("a=1&b=2"), percent escapes decoded.
inline std::map<std::string, std::string> FormOf(const std::string& body) {
  httplib::Params params;
  httplib::detail::parse_query_text(body, params);
  return {params.begin(), params.end()};
}

inline void Json(httplib::Response& res, const std::string& body) { res.set_content(body, "application/json"); }

inline constexpr const char* kVerifyPage = "<html><head><title>百度安全验证</title></head><body>请完成验证</body></html>";

}  // namespace drivers_test
