// GET/POST /api/x/channels: the caller's opt-in push channels; POST
// /api/x/channels/test: sends a message to them and answers each one's outcome.
#include "api/common.h"
#include "api/handlers.h"
#include "base/text.h"
#include "controller/push_extra.h"

namespace api {
namespace {

// The body of POST /api/x/channels/test: the text to send (optional).
struct ChannelTest {
  std::string content;
};
void Decode(base::json::Reader& r, ChannelTest& v) { r.Field("content", v.content); }

}  // namespace

void XChannels::GET(Request& r) {
  auto p = controller::QueryExtraPush(r.user_id);
  if (!p) return server::ReplyError(r, p.error());
  server::ReplyResult(r, controller::ExtraPushToJson(p.value()));
}

void XChannels::POST(Request& r) {
  auto body = JsonBody(r);
  if (!body) return server::ReplyError(r, body.error());
  auto p = controller::ExtraPushFromJson(body.value());
  if (!p) return server::ReplyError(r, p.error());
  server::Reply(r, controller::UpdateExtraPush(r.user_id, p.value()));
}

void XChannels::Test(Request& r) {
  ChannelTest in;
  auto text = r.Body();
  if (!text) return server::ReplyError(r, text.error());
  // An empty body sends the default text.
  if (!base::TrimSpace(text.value()).empty()) {
    if (auto s = models::FromText(text.value(), in, "ChannelTest"); !s) return server::ReplyError(r, s.error());
  }
  if (in.content.empty()) in.content = "推送测试";
  base::json::Ordered result = base::json::Ordered::array();
  for (const controller::ChannelResult& c : controller::PushExtra(r.user_id, "推送测试", in.content)) {
    result.push_back({{"channel", c.channel}, {"ok", c.error.empty()}, {"error", c.error}});
  }
  server::ReplyResult(r, result);
}

}  // namespace api
