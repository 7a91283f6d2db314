// GET/POST /api/x/channels: the caller's opt-in push channels; POST
// /api/x/channels/test: sends a message to them and answers each one's outcome.
#include "api/handlers.h"
#include "controller/push_extra.h"

namespace api {

void XChannels::GET(Request& r) {
  auto p = controller::QueryExtraPush(r.user_id);
  if (!p) return server::ReplyError(r, p.error());
  server::ReplyResult(r, controller::ExtraPushToJson(p.value()));
}

void XChannels::POST(Request& r) {
  auto body = r.Body();
  if (!body) return server::ReplyError(r, body.error());
  auto p = controller::ExtraPushFromJson(base::json::Ordered::parse(body.value(), nullptr, false));
  if (!p) return server::ReplyError(r, p.error());
  server::Reply(r, controller::UpdateExtraPush(r.user_id, p.value()));
}

void XChannels::Test(Request& r) {
  auto body = r.Body();
  if (!body) return server::ReplyError(r, body.error());
  auto v = base::json::Ordered::parse(body.value(), nullptr, false);
  std::string content = v.is_object() && v.contains("content") && v["content"].is_string()
                            ? v["content"].get<std::string>()
                            : std::string("推送测试");
  base::json::Ordered result = base::json::Ordered::array();
  for (const controller::ChannelResult& c : controller::PushExtra(r.user_id, "推送测试", content)) {
    result.push_back({{"channel", c.channel}, {"ok", c.error.empty()}, {"error", c.error}});
  }
  server::ReplyResult(r, result);
}

}  // namespace api
