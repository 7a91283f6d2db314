// /api/user/push (the caller's push settings), /api/push (a test push), and
// under /api/x/push the push test with the settings on screen, the kept
// deliveries and the push options.
#include "api/common.h"
#include "api/handlers.h"
#include "controller/push/deliveries.h"
#include "controller/runs/history.h"
#include "controller/push/push_channels.h"
#include "controller/user.h"

namespace api {

void UserPush::GET(Request& r) {
  controller::User user(r.user_id);
  auto push = user.PushQuery();
  if (!push) return server::ReplyError(r, push.error());
  server::ReplyResult(r, models::ToJson(push.value()));
}

void UserPush::POST(Request& r) {
  models::Push body;
  if (auto s = r.Decode(body, "Push"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  server::Reply(r, user.PushUpdate(body));
}

void PushMessage::POST(Request& r) {
  models::PushContent body;
  if (auto s = r.Decode(body, "PUSH"); !s) return server::ReplyError(r, s.error());
  controller::User user(r.user_id);
  server::Reply(r, user.PushMessage(body.content));
}

void XPush::Test(Request& r) {
  models::PushTest body;
  if (auto s = DecodeOptional(r, body, "PushTest"); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, controller::push::Test(r.user_id, body));
}

void XPush::Deliveries(Request& r) { ReplyModel(r, controller::deliveries::RecentList(r.user_id)); }

void XPush::Options(Request& r) { ReplyModel(r, controller::history::QueryPushOptions(r.user_id)); }

void XPush::SaveOptions(Request& r) {
  // Keys left out keep their stored values.
  controller::history::PushOptions options = controller::history::QueryPushOptions(r.user_id);
  if (auto s = r.Decode(options, "PushOptions"); !s) return server::ReplyError(r, s.error());
  if (auto s = controller::history::UpdatePushOptions(r.user_id, options); !s) return server::ReplyError(r, s.error());
  ReplyModel(r, options);
}

}  // namespace api
