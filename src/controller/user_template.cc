/*
 * Manages a user's sign-in templates and runs them through the site drivers. Each query filters on
 * the user's id and each new row is stamped with it, so a template id alone does not reach another
 * user's row. Rows pass through ToApi on their way out. To run, templates are first read into that
 * form, then each becomes a task whose work is SignIn, which passes the driver's verdict back as
 * the task's outcome.
 */
#include "controller/user.h"

#include <memory>

#include "base/json.h"
#include "controller/kept.h"
#include "drivers/drivers.h"
#include "store/store.h"

namespace controller {
namespace {

// A template's task: its driver signs in and records the outcome.
Outcome SignIn(logs::Logger& log, const models::ApiUserTemplate& tpl) {
  // The verdict is a local of its own, so both strings can be moved out of it.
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

// Gives the template list as JSON text, built by the loader below when the cache asks for it. The
// text is shared and const, so several callers can hold the same copy. A failed read is answered
// with "null".
std::shared_ptr<const std::string> User::TemplateListJson() {
  // A list that could not be read is answered as none, and not kept.
  static auto* lists = new KeptByVersion<int64_t, std::shared_ptr<const std::string>>(64);
  auto kept = lists->Get(userid_, [this]() -> base::Result<std::shared_ptr<const std::string>> {
    auto rows = store::Find<store::UserTemplate>({store::Eq(&store::UserTemplate::user_id, userid_)});
    if (!rows) return rows.error();
    std::vector<models::ApiUserTemplate> list;
    for (const auto& row : rows.value()) list.push_back(ToApi(row));
    return std::make_shared<const std::string>(base::json::Dump(models::ToJson(list, models::EmptyList::kNull)));
  });
  if (kept) return kept.value();
  return std::make_shared<const std::string>("null");
}

// The first argument is ignored. The row starts with id 0 and is converted after Create has taken
// it, so the answer is made from the row as Create left it.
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
  // The list returned by TemplateFind lives until the loop ends, which keeps tpl valid for the
  // task that captures it by reference. A failed read gives an empty list, so no task is started.
  for (const auto& tpl : TemplateFind()) {
    run.Task(kTemplate, tpl.id, tpl.use_name,
             [&tpl](logs::Logger& log) -> std::optional<Outcome> { return SignIn(log, tpl); });
  }
}

base::Status User::RunTemplate(int64_t id) {
  // Looked up before the background run starts, so a failed lookup goes back to the caller and no
  // run is made. The closure then owns its copy of the template.
  auto tpl = TemplateQuery(id);
  if (!tpl) return tpl.error();
  Run::Background(loger_, {userid_, Trigger::kManual, kTemplate}, [t = tpl.value()](Run& run) {
    run.Task(kTemplate, t.id, t.use_name, [&t](logs::Logger& log) -> std::optional<Outcome> { return SignIn(log, t); });
  });
  return {};
}

}  // namespace controller
