/*
 * Holds the outside addresses and two fallback tokens in one process-wide table, filled from the
 * environment on first use. Later changes to a variable that was already read have no effect; only
 * SetBaseUrl replaces an address after that. Readers get copies made under the table's mutex, so a
 * replacement cannot disturb a string already handed out.
 */
#include "config/settings.h"

#include <cstdlib>
#include <map>
#include <mutex>

#include "base/text.h"

namespace config {
namespace {

// The shared settings, read together at the first use of any; a site's own
// setting is read at its first use.
constexpr Site kShared[] = {
    Site::kServerChan,
    Site::kDingTalk,
    Site::kNpmRegistry,
    Site::kWeCom,
    Site::kTelegram,
    Site::kNtfy,
    Site::kBark,
};

struct Table {
  std::mutex mu;
  std::map<std::string, std::string> urls;
  std::string tbs_auto, tbs_web;
};

std::string FromEnv(const std::string& variable, const char* fallback) {
  const char* v = std::getenv(variable.c_str());
  std::string value = (v && *v) ? base::TrimSpace(v) : std::string(fallback);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

Table& Settings() {
  // Initialising a function-local static runs once even when threads race here. The table is never
  // deleted, so it stays usable while other statics are destroyed at exit.
  static Table* table = [] {
    auto* t = new Table;
    for (const Site& site : kShared) t->urls[site.name] = FromEnv(BaseUrlVariable(site), site.default_url);
    t->tbs_auto = FromEnv("VENNICK_TIEBA_TBS_AUTO", "0d0c8ba39f5c4b1e8a7e2f6d31");
    t->tbs_web = FromEnv("VENNICK_TIEBA_TBS_WEB", "7a41c92e05b8d3f6e1c4a9b270");
    return t;
  }();
  return *table;
}

}  // namespace

std::string BaseUrl(Site site) {
  Table& t = Settings();
  std::lock_guard<std::mutex> lock(t.mu);
  auto it = t.urls.find(site.name);
  // Reached once per name outside kShared; the stored result answers later calls.
  if (it == t.urls.end()) it = t.urls.emplace(site.name, FromEnv(BaseUrlVariable(site), site.default_url)).first;
  return it->second;
}

std::string BaseUrlVariable(Site site) {
  return std::string("VENNICK_BASE_") + site.name;
}

void SetBaseUrl(Site site, std::string url) {
  Table& t = Settings();
  std::lock_guard<std::mutex> lock(t.mu);
  while (!url.empty() && url.back() == '/') url.pop_back();
  // For a site not asked for yet, this entry also keeps BaseUrl from consulting its variable.
  t.urls[site.name] = std::move(url);
}

std::string TiebaAutoFallbackTbs() {
  Table& t = Settings();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.tbs_auto;
}

std::string TiebaWebFallbackTbs() {
  Table& t = Settings();
  std::lock_guard<std::mutex> lock(t.mu);
  return t.tbs_web;
}

}  // namespace config
