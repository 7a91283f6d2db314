#include "config/settings.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include "base/text.h"

namespace config {
namespace {

struct Entry {
  Site site;
  const char* name;
  const char* default_url;
};

constexpr Entry kEntries[] = {
    {Site::kV2ex, "V2EX", "https://www.v2ex.com"},
    {Site::kSmzdm, "SMZDM", "https://www.smzdm.com"},
    {Site::kSmzdmUser, "SMZDM_USER", "https://zhiyou.smzdm.com"},
    {Site::kTieba, "TIEBA", "https://tieba.baidu.com"},
    {Site::kBaiduWap, "BAIDU_WAP", "https://wapp.baidu.com"},
    {Site::kAcfun, "ACFUN", "https://www.acfun.cn"},
    {Site::kBilibiliLive, "BILIBILI_LIVE", "https://api.live.bilibili.com"},
    {Site::kMusic163, "MUSIC163", "https://music.163.com"},
    {Site::kHao4k, "HAO4K", "https://www.hao4k.cn"},
    {Site::kHao4ksj, "HAO4KSJ", "https://www.4ksj.com"},
    {Site::kMydigit, "MYDIGIT", "https://www.mydigit.cn"},
    {Site::kPojie52, "POJIE52", "https://www.52pojie.cn"},
    {Site::kHostloc, "HOSTLOC", "https://hostloc.com"},
    {Site::kChiphell, "CHIPHELL", "https://www.chiphell.com"},
    {Site::kServerChan, "SERVERCHAN", "https://sctapi.ftqq.com"},
    {Site::kDingTalk, "DINGTALK", "https://oapi.dingtalk.com"},
    {Site::kNpmRegistry, "NPM_REGISTRY", "https://registry.npmmirror.com"},
};
constexpr size_t kCount = sizeof(kEntries) / sizeof(kEntries[0]);

struct Table {
  std::mutex mu;
  std::array<std::string, kCount> urls;
  std::string tbs_auto, tbs_web;
};

std::string FromEnv(const std::string& variable, const char* fallback) {
  const char* v = std::getenv(variable.c_str());
  std::string value = (v && *v) ? base::TrimSpace(v) : std::string(fallback);
  while (!value.empty() && value.back() == '/') value.pop_back();
  return value;
}

Table& Settings() {
  static Table* table = [] {
    auto* t = new Table;
    for (size_t i = 0; i < kCount; ++i) {
      t->urls[i] = FromEnv(std::string("VENNICK_BASE_") + kEntries[i].name, kEntries[i].default_url);
    }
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
  return t.urls[static_cast<size_t>(site)];
}

std::string BaseUrlVariable(Site site) {
  return std::string("VENNICK_BASE_") + kEntries[static_cast<size_t>(site)].name;
}

void SetBaseUrl(Site site, std::string url) {
  Table& t = Settings();
  std::lock_guard<std::mutex> lock(t.mu);
  while (!url.empty() && url.back() == '/') url.pop_back();
  t.urls[static_cast<size_t>(site)] = std::move(url);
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
