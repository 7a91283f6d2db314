// TiebaWeb ("tieba_web"): reads the followed forums page by page from the
// Tieba web site's JSON interface and signs in forum by forum.
#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/regex.h"
#include "config/settings.h"
#include "drivers/base.h"
#include "drivers/tieba_common.h"

namespace drivers {
namespace {

using base::json::Reader;

// Sent as the page size and also used to tell a full first page from a short one.
constexpr int kForumsPerPage = 50;

struct ResponseTiebaWebLikeForumList {
  std::string avatar;
  int64_t forum_id = 0;
  std::string forum_name;
  int hot_num = 0;
  int is_brand_forum = 0;
  int level_id = 0;
};

struct ResponseTiebaWebLikeForumPage {
  int cur_page = 0;
  int total_page = 0;
};

// is_login starts at 0, so a login counts only when the answer says 1.
struct ResponseTiebaWebUserInfo {
  int64_t id = 0;
  int is_login = 0;
};

struct ResponseTiebaWebLikeForum {
  std::vector<ResponseTiebaWebLikeForumList> list;
  ResponseTiebaWebLikeForumPage page;
};

struct ResponseTiebaWebData {
  ResponseTiebaWebUserInfo user_info;
  ResponseTiebaWebLikeForum like_forum;
};

struct ResponseTiebaWeb {
  std::string err_msg;
  int err_no = 0;
  ResponseTiebaWebData data;
};

struct ResponseTiebaWebSign {
  std::string error;
  int no = 0;
  base::json::Json data;  // only its presence counts
};

void DecodeForum(Reader& r, ResponseTiebaWebLikeForumList& f) {
  r.Field("avatar", f.avatar);
  r.Field("forum_id", f.forum_id);
  r.Field("forum_name", f.forum_name);
  r.Field("hot_num", f.hot_num);
  r.Field("is_brand_forum", f.is_brand_forum);
  r.Field("level_id", f.level_id);
}

// Mirrors the nesting of the answer: data holds user_info and like_forum, and like_forum holds the
// list and its page counters. WebSign() uses it for the first page and each later one, so both are
// read alike.
void DecodeTiebaWeb(Reader& r, ResponseTiebaWeb& out) {
  r.Field("errmsg", out.err_msg);
  r.Field("errno", out.err_no);
  r.Object<ResponseTiebaWebData>("data", out.data, [](Reader& d, ResponseTiebaWebData& data) {
    d.Object<ResponseTiebaWebUserInfo>("user_info", data.user_info, [](Reader& u, ResponseTiebaWebUserInfo& info) {
      u.Field("id", info.id);
      u.Field("is_login", info.is_login);
    });
    d.Object<ResponseTiebaWebLikeForum>("like_forum", data.like_forum, [](Reader& l, ResponseTiebaWebLikeForum& like) {
      l.List<ResponseTiebaWebLikeForumList>("list", like.list, DecodeForum);
      l.Object<ResponseTiebaWebLikeForumPage>("page", like.page, [](Reader& p, ResponseTiebaWebLikeForumPage& page) {
        p.Field("cur_page", page.cur_page);
        p.Field("total_page", page.total_page);
      });
    });
  });
}

// Goes through the followed forums in one pass: WebSign() collects the list through ForumPage(),
// then calls SignForum() for each name and passes the result to ForumLine(), which logs it and
// pauses after a success. A problem on the first page ends the run, while a later page or a single
// forum that fails costs only itself.
class TiebaWeb : public tieba::WebRuner {
 public:
  using WebRuner::WebRuner;

  // OpenSite() adds the headers the pages want, so it has to run before the first request.
  void Run() override { WebSign(OpenSite()); }

 private:
  base::Result<reqkit::Response> ForumPage(const std::string& site, int page) {
    reqkit::RequestConfig request;
    request.params = {{"st", {"0"}},
                      {"pn", {std::to_string(page)}},
                      {"rn", {std::to_string(kForumsPerPage)}},
                      {"eqid", {""}},
                      {"refer", {tieba::HostOf(site)}}};
    return Client().GET(site + "/mg/o/getForumHome", &request);
  }

  void WebSign(const std::string& site) {
    auto first = ForumPage(site, 1);
    if (!first) return RequestFailed(first.error());
    // Has to come before the JSON is read: the verification page is recognised by its title and
    // would otherwise be handled as an unreadable answer.
    if (tieba::IsVerifyPage(first.value())) return Failed("百度安全验证,自动跳过,请先在网页版跳过验证码后使用新的cookie");
    ResponseTiebaWeb home;
    if (!ReadJson(first.value(), [&](Reader& r) { DecodeTiebaWeb(r, home); }, "ResponseTiebaWeb")) return;
    if (home.err_no != 0) return SiteRefuses(home.err_msg);
    if (home.data.user_info.is_login != 1) return LoggedOut("检测不到登录用户");

    std::vector<ResponseTiebaWebLikeForumList> forums = home.data.like_forum.list;
    const int total_page = home.data.like_forum.page.total_page;
    // A first page with fewer than 50 forums is taken as the whole list. With 50 forums and
    // total_page 3, pages 2 and 3 are fetched; with 49, neither is.
    if (total_page > 0 && forums.size() >= static_cast<size_t>(kForumsPerPage)) {
      for (int page = 2; page <= total_page; ++page) {
        auto more = ForumPage(site, page);
        if (!more) {
          // The failure is reported, but the forums already gathered are still signed.
          RequestFailed(more.error());
          continue;
        }
        ResponseTiebaWeb next;
        if (!ReadJson(more.value(), [&](Reader& r) { DecodeTiebaWeb(r, next); }, "ResponseTiebaWeb")) continue;
        forums.insert(forums.end(), next.data.like_forum.list.begin(), next.data.like_forum.list.end());
      }
    }
    if (forums.empty()) return Done("找不到已关注的贴吧");

    int signed_count = 0;
    for (const auto& forum : forums) {
      if (ForumLine(forum.forum_name, SignForum(site, forum.forum_name))) ++signed_count;
    }
    // The total also counts forums that were refused or failed, so it can be larger than the
    // signed count.
    Printf("[%v]签到完成,本次签到 %d 个吧,已签到 %d  /  %d ", qd_.username, signed_count, signed_count,
           forums.size());
  }

  // One forum: read its page for the token, then send the sign-in.
  tieba::ForumSign SignForum(const std::string& site, const std::string& name) {
    reqkit::RequestConfig page_request;
    page_request.params = {{"kw", {name}}, {"fr", {"index"}}};
    auto page = Client().GET(site + "/f", &page_request);
    if (!page) return tieba::Broken(page.error());
    if (tieba::IsVerifyPage(page.value())) return tieba::Verification("百度安全验证,自动跳过");

    // The pattern wants the key in single quotes and the value in double quotes, and the group
    // captures the value alone. The test below relies on an empty string when nothing matches.
    std::string tbs = base::RegexpSubmatchString("'tbs': \"([^\"]+)\"", page->Body());
    if (tbs.empty()) {
      Println("获取不到tbs,使用固定tbs操作");
      tbs = config::TiebaWebFallbackTbs();
    }

    reqkit::RequestConfig sign_request;
    sign_request.body = reqkit::EncodeForm({{"ie", {"utf-8"}}, {"kw", {name}}, {"tbs", {tbs}}});
    auto answer = Client().POST(site + "/sign/add", &sign_request);
    if (!answer) return tieba::Broken(answer.error());
    if (tieba::IsVerifyPage(answer.value())) return tieba::Verification("百度安全验证,自动跳过");

    ResponseTiebaWebSign sign;
    auto decoded = answer->JSON(
        [&](Reader& r) {
          r.Field("error", sign.error);
          r.Field("no", sign.no);
          r.Field("data", sign.data);
        },
        "ResponseTiebaWebSign");
    if (!decoded) return tieba::Broken(decoded.error());
    if (sign.no != 0) return tieba::SiteWords(sign.error);
    // Success needs both no equal to 0 and data that is not null. With no at 0, null data and an
    // empty error, the forum's line shows "x".
    if (!sign.data.is_null()) return tieba::Signed();
    return tieba::SiteWords(sign.error.empty() ? std::string("x") : sign.error);
  }
};

}  // namespace

std::unique_ptr<Runer> NewTiebaWeb(QdStr qd) { return std::make_unique<TiebaWeb>(std::move(qd)); }

}  // namespace drivers
