#include "controller/user.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/json.h"
#include "drivers/drivers.h"
#include "store/store.h"

namespace controller {
namespace {

// A template's task: its driver signs in and records the outcome.
Outcome SignIn(logs::Logger& log, const models::ApiUserTemplate& tpl) {
  drivers::Verdict verdict = drivers::New(log, tpl);
  return {std::move(verdict.outcome), std::move(verdict.line)};
}

models::ApiUserTemplate ToApi(const store::UserTemplate& row) {
  return models::ApiUserTemplate{row.id, row.type, row.use_name, row.use_value};
}

}  // namespace

std::vector<models::ApiUserTemplate> User::TemplateFind() {
  std::vector<models::ApiUserTemplate> out;
  auto rows = store::Find<store::UserTemplate>({store::Eq(&store::UserTemplate::user_id, userid_)});
  if (!rows) return out;
  for (const auto& row : rows.value()) out.push_back(ToApi(row));
  return out;
}

namespace {

struct TemplateLists {
  static constexpr size_t kMaxUsers = 64;
  std::mutex mu;
  int64_t version = -1;
  std::unordered_map<int64_t, std::shared_ptr<const std::string>> lists;
};

TemplateLists& Lists() {
  static TemplateLists* lists = new TemplateLists;
  return *lists;
}

}  // namespace

std::shared_ptr<const std::string> User::TemplateListJson() {
  auto version = store::DataVersion();
  TemplateLists& cache = Lists();
  if (version) {
    std::lock_guard<std::mutex> lock(cache.mu);
    if (cache.version != version.value()) {
      cache.lists.clear();
      cache.version = version.value();
    }
    auto it = cache.lists.find(userid_);
    if (it != cache.lists.end()) return it->second;
  }
  // Read after the version: a commit in between changes the version, and
  // the list kept here is not used again. A list that could not be read
  // is not kept.
  auto rows = store::Find<store::UserTemplate>({store::Eq(&store::UserTemplate::user_id, userid_)});
  std::vector<models::ApiUserTemplate> list;
  if (rows) {
    for (const auto& row : rows.value()) list.push_back(ToApi(row));
  }
  auto text = std::make_shared<const std::string>(base::json::Dump(models::ToJson(list, models::EmptyList::kNull)));
  if (rows && version) {
    std::lock_guard<std::mutex> lock(cache.mu);
    if (cache.version == version.value()) {
      if (cache.lists.size() >= TemplateLists::kMaxUsers) cache.lists.clear();
      cache.lists.emplace(userid_, text);
    }
  }
  return text;
}

base::Result<models::ApiUserTemplate> User::TemplateAdd(int64_t, const std::string& type,
                                                        const std::string& use_name,
                                                        const std::string& use_value) {
  store::UserTemplate row{0, userid_, type, use_name, use_value};
  if (auto s = store::Create(row); !s) return s.error();
  return ToApi(row);
}

base::Status User::TemplateUpdate(int64_t id, const std::string& type, const std::string& use_name,
                                  const std::string& use_value) {
  auto r = store::Update<store::UserTemplate>(
      {store::Eq(&store::UserTemplate::user_id, userid_), store::Eq(&store::UserTemplate::id, id)},
      {{&store::UserTemplate::type, type},
       {&store::UserTemplate::use_name, use_name},
       {&store::UserTemplate::use_value, use_value}});
  if (!r) return r.error();
  return {};
}

base::Status User::TemplateDelete(int64_t id) {
  auto r = store::Delete<store::UserTemplate>(
      {store::Eq(&store::UserTemplate::user_id, userid_), store::Eq(&store::UserTemplate::id, id)});
  if (!r) return r.error();
  return {};
}

base::Result<models::ApiUserTemplate> User::TemplateQuery(int64_t id) {
  auto row = store::First<store::UserTemplate>(
      {store::Eq(&store::UserTemplate::user_id, userid_), store::Eq(&store::UserTemplate::id, id)});
  if (!row) return row.error();
  return ToApi(row.value());
}

void User::RunTemplates(Run& run) {
  for (const auto& tpl : TemplateFind()) {
    run.Task(kTemplate, tpl.id, tpl.use_name,
             [&tpl](logs::Logger& log) -> std::optional<Outcome> { return SignIn(log, tpl); });
  }
}

base::Status User::RunTemplate(int64_t id) {
  auto tpl = TemplateQuery(id);
  if (!tpl) return tpl.error();
  Run::Background(loger_, {userid_, Trigger::kManual, kTemplate}, [t = tpl.value()](Run& run) {
    run.Task(kTemplate, t.id, t.use_name, [&t](logs::Logger& log) -> std::optional<Outcome> { return SignIn(log, t); });
  });
  return {};
}

}  // namespace controller
