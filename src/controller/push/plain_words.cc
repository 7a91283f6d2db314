/*
 * Translates raw error text into a short Chinese sentence by trying a table of patterns from top
 * to bottom. PlainText does the lookup alone and gives "" when nothing matches. PlainReason builds
 * on it for a failing task, falling back first to the task's own line and then to a sentence
 * chosen by outcome.
 */
#include "controller/push/plain_words.h"

#include <algorithm>

#include "base/regex.h"
#include "controller/runs/outcome.h"

namespace controller {
namespace {

struct Rule {
  const char* pattern;  // RE2, first match wins
  const char* say;      // "%s" is the pattern's first group
};

// Order matters, as one text can fit several rules. "signal: killed" must stand before the general
// "signal: ", and "SSL connection timed out" gets the timeout sentence because that rule comes
// before the ssl one. Patterns with ^ match only at the start of the whole text.
constexpr Rule kRules[] = {
    {R"((?i)could not resolve host|couldn't resolve host|name or service not known|temporary failure in name resolution)",
     "域名解析失败,请检查路由器 DNS"},
    {R"((?i)couldn't connect to server|connection refused|failed to connect|no route to host|network is unreachable)",
     "无法连接站点,请检查网络或稍后再试"},
    {R"((?i)operation too slow|operation timed out|timeout was reached|timed out|deadline exceeded)",
     "站点 120 秒无响应,稍后再试"},
    {R"((?i)ssl|certificate|tls)", "加密连接失败,请检查路由器时间或站点证书"},
    {R"((?i)empty reply from server|recv failure|send failure|connection reset)", "连接被站点中断,稍后再试"},
    {R"(stopped by user|运行已被用户停止)", "已被手动停止"},
    {R"((?i)^signal: killed)", "程序被强制结束(停止或内存不足)"},
    {R"((?i)^signal: )", "程序异常退出"},
    {R"((?i)^exit status (\d+))", "脚本出错退出(退出码 %s),请查看日志"},
    {R"((?i)bad pushtoken|invalid sendkey|sendkey.*(invalid|error))", "SendKey 无效,请在推送管理中重新填写"},
    {R"((?i)errcode[":\s]*310000|sign not match|keywords not in content|ip not in whitelist)",
     "钉钉加签或安全设置不符,请检查 secret"},
    {R"((?i)errcode[":\s]*300001|token is not exist|invalid access_?token)", "钉钉 accessToken 无效"},
    {R"((?i)no such file or directory)", "文件或目录不存在,请检查路径"},
    {R"((?i)permission denied)", "没有权限,请检查目录权限"},
    {R"((?i)HTTP 5\d\d|status code 5\d\d)", "站点暂时出错,稍后再试"},
};

const char* OutcomeSentence(std::string_view outcome) {
  if (outcome == kLoggedOut) return "Cookie 失效,请更新 Cookie";
  if (outcome == kNetwork) return "无法连接站点,请检查网络";
  if (outcome == kSiteChanged) return "站点页面变了,等待更新";
  if (outcome == kStopped) return "已被手动停止";
  if (outcome == kTimeout) return "运行超时";
  if (outcome == kUnconfirmed) return "没有确认签到结果,请查看日志";
  if (outcome == kSkipped) return "没有运行";
  // Plain failures end here, as does an outcome with no sentence of its own.
  return "运行失败,请查看日志";
}

}  // namespace

std::string PlainText(std::string_view raw) {
  for (const Rule& rule : kRules) {
    // An empty match counts as no match, so a pattern must match at least one character to have
    // effect.
    if (base::RegexFindString(rule.pattern, raw).empty()) continue;
    std::string say = rule.say;
    if (size_t at = say.find("%s"); at != std::string::npos) {
      // "exit status 2" has "2" as its first group, giving "脚本出错退出(退出码 2),请查看日志". A rule whose
      // sentence holds "%s" therefore needs a group.
      say.replace(at, 2, base::RegexpSubmatchString(rule.pattern, raw));
    }
    return say;
  }
  return "";
}

std::string PlainReason(std::string_view outcome, std::string_view line) {
  if (outcome == kLoggedOut) return OutcomeSentence(outcome);
  // The table comes before the own-words test, so a Chinese line that quotes "connection refused"
  // still gets the table's sentence.
  if (std::string plain = PlainText(line); !plain.empty()) return plain;
  // The cast is needed where char is signed: bytes from 0x80 up would be negative there and the
  // comparison never true.
  bool own_words = std::any_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (own_words) return std::string(line);
  return OutcomeSentence(outcome);
}

}  // namespace controller
