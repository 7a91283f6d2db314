// Custom requests: stored HTTP requests of a user, replayed on schedule or
// on demand, with the answer's body written into the user's log.
#include "base/json.h"
#include "base/text.h"
#include "controller/convert.h"
#include "controller/runs/outcome.h"
#include "controller/user.h"
#include "reqkit/reqkit.h"
#include "store/store.h"

namespace controller {
namespace {

std::string Encode(const models::ApiUserCustom& custom) { return base::json::Dump(models::ToJson(custom)); }

// Sends one request with a fresh client (no cookie store carried over) and
// writes one entry: the body as received, or the error's text. The client's
// connect time-out and no-progress limit bound a host that never answers,
// and the task's time limit a slow one. The outcome: the answer judged by
// its status and body (and the request's rules), or none for an error
// (the text tells a network error).
std::optional<Outcome> Send(logs::Logger& log, int64_t user, const models::ApiUserCustom& custom) {
  reqkit::ReqkitConfig config;
  if (custom.header) {
    for (const models::Header& h : *custom.header) {
      config.header[base::CanonicalHeaderKey(h.key)].push_back(h.value);
    }
  }
  reqkit::Reqkit client(config);
  std::string method = base::ToUpperAscii(custom.method);
  reqkit::RequestConfig request;
  if (!custom.body.empty()) request.body = custom.body;

  base::Result<reqkit::Response> answer = base::Error{};
  if (method == "POST") {
    answer = client.POST(custom.url, &request);
  } else if (method == "PUT") {
    answer = client.PUT(custom.url, &request);
  } else if (method == "PATCH") {
    answer = client.PATCH(custom.url, &request);
  } else if (method == "DELETE") {
    answer = client.DELETE(custom.url);
  } else {
    answer = client.GET(custom.url);
  }
  if (!answer) {
    log.Println(answer.error().message);
    return std::nullopt;
  }
  // The body is the entry's message as is: never a format.
  log.Entry(answer->Body());
  return JudgeAnswer(answer->StatusCode(), answer->Body(), QueryCustomRules(user, custom.id));
}

}  // namespace

std::vector<models::ApiUserCustom> User::CustomFind() {
  auto rows = store::Find<store::UserCustom>({store::Eq(&store::UserCustom::user_id, userid_)});
  if (!rows) return {};
  return UserCustomModels(rows.value());
}

base::Result<models::ApiUserCustom> User::CustomAdd(const models::ApiUserCustom& custom) {
  store::UserCustom row{0, userid_, custom.name, Encode(custom)};
  if (auto s = store::Create(row); !s) return s.error();
  return UserCustomModel(row);
}

base::Status User::CustomUpdate(const models::ApiUserCustom& custom) {
  auto r = store::Update<store::UserCustom>(
      {store::Eq(&store::UserCustom::id, custom.id), store::Eq(&store::UserCustom::user_id, userid_)},
      {{&store::UserCustom::custom_key, custom.name}, {&store::UserCustom::custom_value, Encode(custom)}});
  if (!r) return r.error();
  return {};
}

base::Status User::CustomDelete(int64_t id) {
  auto r = store::Delete<store::UserCustom>(
      {store::Eq(&store::UserCustom::id, id), store::Eq(&store::UserCustom::user_id, userid_)});
  if (!r) return r.error();
  return {};
}

base::Result<models::ApiUserCustom> User::CustomQuery(int64_t id) {
  auto row = store::First<store::UserCustom>(
      {store::Eq(&store::UserCustom::id, id), store::Eq(&store::UserCustom::user_id, userid_)});
  if (!row) return row.error();
  return UserCustomModel(row.value());
}

void User::RunCustoms(Run& run) {
  for (const models::ApiUserCustom& custom : CustomFind()) {
    run.Task(kCustom, custom.id, custom.name, [&](logs::Logger& log) { return Send(log, userid_, custom); });
  }
}

base::Status User::RunCustom(int64_t id) {
  auto custom = CustomQuery(id);
  if (!custom) return custom.error();
  Run::Background(loger_, {userid_, Trigger::kManual, kCustom},
                  [custom = std::move(custom.value()), user = userid_](Run& run) {
                    run.Task(kCustom, custom.id, custom.name,
                             [&](logs::Logger& log) { return Send(log, user, custom); });
                  });
  return {};
}

}  // namespace controller
