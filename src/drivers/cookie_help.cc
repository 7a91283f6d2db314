/*
 * Keeps a fixed table of cookie advice and answers lookups in it. CookieHelps() builds and owns
 * the table, CookieHelpOf() finds one row by its template type, and CookieHelpPage() joins that
 * row's configured site address with its path. Callers get references or pointers into the table,
 * which is never changed after it is built, so they stay valid for the rest of the run.
 */
#include "drivers/cookie_help.h"

namespace drivers {
namespace {

// Discuz! forums name their cookies "<prefix>_auth" and "<prefix>_saltkey"
// with a prefix of each forum's own.
constexpr const char* kDiscuzNote =
    "Discuz! 论坛的 Cookie 名带站点自己的前缀,找名字以 _auth 和 _saltkey 结尾的两项;"
    "登录时勾选「自动登录」,Cookie 才能长期有效。";
constexpr const char* kBaiduNote =
    "BDUSS 是百度账号的登录凭证,在浏览器里退出百度账号会让它立即失效:复制后关闭页面即可,不要点「退出」。";

}  // namespace

const char* const kCookieSteps =
    "用电脑浏览器登录该站点(页面见下),按 F12 打开开发者工具,切到「网络(Network)」,刷新页面,"
    "点列表里的第一个请求,在「请求标头(Request Headers)」中找到 Cookie,复制冒号后面的整段文字粘贴到这里。"
    "登录用的 Cookie 多带 HttpOnly 标记,在控制台用 document.cookie 看不到,请从请求标头复制。";

const std::vector<CookieHelp>& CookieHelps() {
  static const std::vector<CookieHelp> kHelps = {
      {"v2ex", {"A2"}, &config::Site::kV2ex, "/mission/daily",
       "A2 是 V2EX 的登录凭证,有效期较长;在 V2EX 退出登录或修改密码后需要重新复制。"},
      {"smzdm", {"sess"}, &config::Site::kSmzdmUser, "/user",
       "签到先打开个人中心确认登录,请在 zhiyou.smzdm.com 的请求里复制,保证带上 sess。"},
      {"tieba", {"BDUSS"}, &config::Site::kTieba, "/", kBaiduNote},
      {"tieba_web", {"BDUSS", "STOKEN"}, &config::Site::kTieba, "/",
       "网页版要 BDUSS 和贴吧自己的 STOKEN,请在 tieba.baidu.com 的请求里复制。"
       "出现「百度安全验证」时先在浏览器里完成验证,再复制新的 Cookie。"},
      {"tieba_webauto", {"BDUSS", "STOKEN"}, &config::Site::kTieba, "/",
       "一键签到要 BDUSS 和贴吧自己的 STOKEN,请在 tieba.baidu.com 的请求里复制。"},
      {"acfun", {"acPasstoken", "auth_key"}, &config::Site::kAcfun, "/",
       "acPasstoken 和 auth_key 一起才算登录,缺一项会提示未登录。"},
      {"bilibili", {"SESSDATA", "bili_jct", "DedeUserID"}, nullptr, "",
       "在 live.bilibili.com 登录后复制任一请求的 Cookie。SESSDATA 是登录凭证,里面带着它的到期时间,快到期时模版列表会提醒。"},
      {"music163", {"MUSIC_U", "__csrf"}, &config::Site::kMusic163, "/",
       "MUSIC_U 是登录凭证;用网页版 music.163.com 登录后复制,手机 App 的 Cookie 不通用。"},
      {"hao4k", {"*_auth", "*_saltkey"}, &config::Site::kHao4k, "/", kDiscuzNote},
      {"hao4ksj", {"*_auth", "*_saltkey"}, &config::Site::kHao4ksj, "/", kDiscuzNote},
      {"mydigit", {"*_auth", "*_saltkey"}, &config::Site::kMydigit, "/plugin.php?id=k_misign:sign", kDiscuzNote},
      {"pojie52", {"*_auth", "*_saltkey"}, &config::Site::kPojie52, "/", kDiscuzNote},
      {"hostloc", {"*_auth", "*_saltkey"}, &config::Site::kHostloc, "/forum.php",
       "Discuz! 论坛的 Cookie 名带站点自己的前缀,找名字以 _auth 和 _saltkey 结尾的两项;"
       "签到是访问别人的空间,请保持账号可以正常浏览。"},
      {"chiphell", {"*_auth", "*_saltkey"}, &config::Site::kChiphell, "/", kDiscuzNote},
  };
  return kHelps;
}

std::string CookieHelpPage(const CookieHelp& help) {
  // The path is appended as it stands, so it must bring its own leading slash: hostloc gives its
  // base address followed by /forum.php. The bilibili row has a null site, so the test must come
  // before the dereference, and it yields an empty string.
  return help.site ? config::BaseUrl(*help.site) + help.path : std::string();
}

const CookieHelp* CookieHelpOf(std::string_view key) {
  for (const CookieHelp& h : CookieHelps()) {
    // Compares the characters, not the pointers, and the whole key: "tieba" does not match
    // "tieba_web".
    if (key == h.key) return &h;
  }
  return nullptr;
}

}  // namespace drivers
