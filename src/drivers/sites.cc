/*
 * Holds the table that ties a template type to its maker, addresses, catalogue text and cookie
 * advice, and the lookups over it. Sites() builds the rows once, SiteOf() searches them by key,
 * and CatalogueUrl() and CookieHelpPage() turn a row into a full address through config::BaseUrl,
 * so both follow the address settings. One row refers to another by key, not by pointer, and
 * CatalogueUrl() resolves that key through SiteOf().
 */
#include "drivers/sites.h"

namespace drivers {

// The drivers' makers, each defined in its site's file, where the driver
// class is private. A maker takes the driver's base record (display name,
// label, header set, log, addresses) and never fails.
std::unique_ptr<Runer> NewV2ex(QdStr qd);
std::unique_ptr<Runer> NewSmzdm(QdStr qd);
std::unique_ptr<Runer> NewTiebaWrap(QdStr qd);
std::unique_ptr<Runer> NewTiebaWeb(QdStr qd);
std::unique_ptr<Runer> NewTiebaWebAuto(QdStr qd);
std::unique_ptr<Runer> NewAcfun(QdStr qd);
std::unique_ptr<Runer> NewBilibili(QdStr qd);
std::unique_ptr<Runer> NewMusic163(QdStr qd);
std::unique_ptr<Runer> NewHao4K(QdStr qd);
std::unique_ptr<Runer> NewHao4KSJ(QdStr qd);
std::unique_ptr<Runer> NewMydigit(QdStr qd);
std::unique_ptr<Runer> NewPojie52(QdStr qd);
std::unique_ptr<Runer> NewHostLoc(QdStr qd);
std::unique_ptr<Runer> NewChiphell(QdStr qd);
namespace {

// Addresses that several rows share.
constexpr config::Site kTieba{"TIEBA", "https://tieba.baidu.com"};
constexpr config::Site kBaiduWap{"BAIDU_WAP", "https://wapp.baidu.com"};

// Discuz! forums name their cookies "<prefix>_auth" and "<prefix>_saltkey"
// with a prefix of each forum's own.
constexpr const char* kDiscuzNote =
    "Discuz! 论坛的 Cookie 名带站点自己的前缀,找名字以 _auth 和 _saltkey 结尾的两项;"
    "登录时勾选「自动登录」,Cookie 才能长期有效。";
constexpr const char* kBaiduNote =
    "BDUSS 是百度账号的登录凭证,在浏览器里退出百度账号会让它立即失效:复制后关闭页面即可,不要点「退出」。";

}  // namespace

// A const at namespace scope is private to its source file by default; the extern declaration in
// the header is what lets other files link to this one.
const char* const kCookieSteps =
    "用电脑浏览器登录该站点(页面见下),按 F12 打开开发者工具,切到「网络(Network)」,刷新页面,"
    "点列表里的第一个请求,在「请求标头(Request Headers)」中找到 Cookie,复制冒号后面的整段文字粘贴到这里。"
    "登录用的 Cookie 多带 HttpOnly 标记,在控制台用 document.cookie 看不到,请从请求标头复制。";

const std::vector<SiteRow>& Sites() {
  // The values are matched to SiteRow's fields by position, and the trailing second and
  // catalogue_as may be left off. A row that needs only catalogue_as, such as hao4ksj, must still
  // put {} for second, which leaves its name null. A field inserted in the middle of SiteRow would
  // shift the values after it. The vector is const and lives until the program ends, so pointers
  // from SiteOf() stay valid.
  static const std::vector<SiteRow> kSites = {
      {"v2ex", "v2ex", "V2EX", "", NewV2ex, {"V2EX", "https://www.v2ex.com"}, "",
       {{"A2"}, "/mission/daily", "A2 是 V2EX 的登录凭证,有效期较长;在 V2EX 退出登录或修改密码后需要重新复制。"}},
      {"smzdm", "什么值得买(网页版)", "什么值得买（网页版）", "", NewSmzdm, {"SMZDM", "https://www.smzdm.com"}, "",
       {{"sess"}, "/user", "签到先打开个人中心确认登录,请在 zhiyou.smzdm.com 的请求里复制,保证带上 sess。", true},
       {"SMZDM_USER", "https://zhiyou.smzdm.com"}},
      {"tieba", "百度贴吧Wrap版", "百度贴吧（wrap）", "", NewTiebaWrap, kTieba, "", {{"BDUSS"}, "/", kBaiduNote},
       kBaiduWap},
      {"tieba_web", "百度贴吧网页版", "百度贴吧（网页版）", "", NewTiebaWeb, kTieba, "",
       {{"BDUSS", "STOKEN"}, "/",
        "网页版要 BDUSS 和贴吧自己的 STOKEN,请在 tieba.baidu.com 的请求里复制。"
        "出现「百度安全验证」时先在浏览器里完成验证,再复制新的 Cookie。"}},
      {"tieba_webauto", "百度贴吧网页版一键签到", "百度贴吧（网页一键签到）", "", NewTiebaWebAuto, kTieba, "",
       {{"BDUSS", "STOKEN"}, "/", "一键签到要 BDUSS 和贴吧自己的 STOKEN,请在 tieba.baidu.com 的请求里复制。"}},
      {"acfun", "acfun", "AcFun弹幕视频网", "", NewAcfun, {"ACFUN", "https://www.acfun.cn"}, "",
       {{"acPasstoken", "auth_key"}, "/", "acPasstoken 和 auth_key 一起才算登录,缺一项会提示未登录。"}},
      {"bilibili", "哔哩哔哩直播区", "哔哩哔哩 (゜-゜)つロ 干杯~", "", NewBilibili,
       {"BILIBILI_LIVE", "https://api.live.bilibili.com"}, "",
       {{"SESSDATA", "bili_jct", "DedeUserID"}, nullptr,
        "在 live.bilibili.com 登录后复制任一请求的 Cookie。SESSDATA 是登录凭证,里面带着它的到期时间,快到期时模版列表会提醒。"}},
      {"music163", "网易云音乐", "网易云音乐", "", NewMusic163, {"MUSIC163", "https://music.163.com"}, "",
       {{"MUSIC_U", "__csrf"}, "/", "MUSIC_U 是登录凭证;用网页版 music.163.com 登录后复制,手机 App 的 Cookie 不通用。"}},
      {"hao4k", "好4K", "好4K", "", NewHao4K, {"HAO4K", "https://www.hao4k.cn"}, "",
       {{"*_auth", "*_saltkey"}, "/", kDiscuzNote}},
      // The catalogue has always shown hao4k's address for 4K世界 too; the
      // driver itself signs in at its own address.
      {"hao4ksj", "4K世界", "4K世界", "", NewHao4KSJ, {"HAO4KSJ", "https://www.4ksj.com"}, "",
       {{"*_auth", "*_saltkey"}, "/", kDiscuzNote}, {}, "hao4k"},
      {"mydigit", "数码之家", "数码之家", "", NewMydigit, {"MYDIGIT", "https://www.mydigit.cn"},
       "/plugin.php?id=k_misign:sign", {{"*_auth", "*_saltkey"}, "/plugin.php?id=k_misign:sign", kDiscuzNote}},
      {"pojie52", "吾爱破解论坛", "吾爱破解论坛", "", NewPojie52, {"POJIE52", "https://www.52pojie.cn"}, "",
       {{"*_auth", "*_saltkey"}, "/", kDiscuzNote}},
      {"hostloc", "hostloc", "HostLoc", "", NewHostLoc, {"HOSTLOC", "https://hostloc.com"}, "/forum.php",
       {{"*_auth", "*_saltkey"}, "/forum.php",
        "Discuz! 论坛的 Cookie 名带站点自己的前缀,找名字以 _auth 和 _saltkey 结尾的两项;"
        "签到是访问别人的空间,请保持账号可以正常浏览。"}},
      {"chiphell", "Chiphell", "Chiphell", "", NewChiphell, {"CHIPHELL", "https://www.chiphell.com"}, "",
       {{"*_auth", "*_saltkey"}, "/", kDiscuzNote}},
  };
  return kSites;
}

const SiteRow* SiteOf(std::string_view key) {
  for (const SiteRow& site : Sites()) {
    if (key == site.key) return &site;
  }
  return nullptr;
}

std::string CatalogueUrl(const SiteRow& site) {
  // Follows one step only: the hao4ksj row names hao4k, so it shows hao4k's address, and a
  // catalogue_as of the row found is not looked at.
  const SiteRow* shown = site.catalogue_as ? SiteOf(site.catalogue_as) : &site;
  // An alias that matches no row falls back to the site's own address.
  if (!shown) shown = &site;
  // The page is the site's own even when the address is borrowed.
  return config::BaseUrl(shown->address) + site.page;
}

std::string CookieHelpPage(const SiteRow& site) {
  // Null means there is no page, as for bilibili. An empty path would pass and give the bare
  // address.
  if (!site.help.path) return "";
  // For smzdm on_second is true, so the result is the SMZDM_USER address plus /user, not the
  // sign-in address.
  const config::Site& at = site.help.on_second ? site.second : site.address;
  // A null name marks an address that was never filled in, the default of second.
  return at.name ? config::BaseUrl(at) + site.help.path : std::string();
}

}  // namespace drivers
