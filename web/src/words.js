// The words the owner reads: outcome, kind and trigger names in Chinese,
// and plain sentences for the texts that libraries and the transport write
// (curl, the runner, the push services, the archive reader). The raw text
// always stays available beside the plain one ("详情") and in the log.

// Outcomes of a task or a run. Unknown names show as they come.
export const OUTCOMES = {
  ok: '成功',
  already: '已签到',
  logged_out: 'Cookie 失效',
  network: '网络错误',
  site_changed: '页面变化',
  failed: '失败',
  unconfirmed: '无法确认',
  timeout: '超时',
  stopped: '已停止',
  skipped: '已跳过',
}
export const outcomeLabel = (o) => OUTCOMES[o] || o || ''
// Outcomes that need the owner: everything but a sign-in that went through
// or one the site gives no way to confirm (the home page lists those apart).
export const failing = (o) => !!o && o !== 'ok' && o !== 'already' && o !== 'unconfirmed'
// Whole-run states that are shown in red.
export const BAD_RUN = ['skipped', 'timeout']
// A run's own outcome, when the record carries one.
export const runOutcome = (run) => (run && (run.outcome || run.state)) || ''
// Whether a run as a whole went wrong: skipped or timed out, by its own
// outcome or by a task counted so.
export const badRun = (run) => !!run && (BAD_RUN.includes(runOutcome(run)) || BAD_RUN.some((k) => Number((run.counts || {})[k]) > 0))

// Task kinds, and the kind of a run ("all", one kind, or several joined by ",").
export const KINDS = { all: '全部', template: '签到配置', custom: '自定义签到', script: '自定义脚本', repo: '本地仓库' }
export const kindLabel = (k) =>
  String(k || '')
    .split(',')
    .filter(Boolean)
    .map((x) => KINDS[x] || x)
    .join('、')

export const TRIGGERS = { schedule: '定时', manual: '手动', cli: '命令行' }
export const triggerLabel = (t) => TRIGGERS[t] || t || ''

// The page where a task of a kind is fixed.
export const KIND_PAGES = { template: '/deploy', custom: '/custom', script: '/scripts', repo: '/repos' }

// Library and transport texts, first match wins. Each gives a short
// sentence and what to do next.
const RULES = [
  [/Could not resolve host|Couldn't resolve host|Name or service not known|Temporary failure in name resolution/i, '域名解析失败,请检查路由器 DNS'],
  [/Couldn't connect to server|Connection refused|Failed to connect|No route to host|Network is unreachable/i, '无法连接站点,请检查网络或稍后再试'],
  [/Operation too slow|Operation timed out|Timeout was reached|timed out|deadline exceeded/i, '站点 120 秒无响应,稍后再试'],
  [/SSL|certificate|TLS/i, '加密连接失败,请检查路由器时间或站点证书'],
  [/Empty reply from server|Recv failure|Send failure|Connection reset/i, '连接被站点中断,稍后再试'],
  [/stopped by user|运行已被用户停止/, '已被手动停止'],
  [/^signal: killed/i, '程序被强制结束(停止或内存不足)'],
  [/^signal: /i, '程序异常退出'],
  [/^exit status (\d+)/i, (m) => `脚本出错退出(退出码 ${m[1]}),请查看日志`],
  [/bad pushtoken|invalid sendkey|sendkey.*(invalid|error)/i, 'SendKey 无效,请在推送管理中重新填写'],
  [/errcode[":\s]*310000|sign not match|keywords not in content|ip not in whitelist/i, '钉钉加签或安全设置不符,请检查 secret'],
  [/errcode[":\s]*300001|token is not exist|invalid access_?token/i, '钉钉 accessToken 无效'],
  [/archive truncated|archive damaged|not a gzip archive|not a vennick backup|archive entry refused|not in gzip format/i, '不是有效的备份文件,请选择鹭记导出的备份'],
  [/archive larger than/i, '备份文件太大'],
  [/no such file or directory/i, '文件或目录不存在,请检查路径'],
  [/permission denied/i, '没有权限,请检查目录权限'],
  [/HTTP 5\d\d|status code 5\d\d/i, '站点暂时出错,稍后再试'],
]

// The plain sentence for a text ("" when none applies: then the text is
// shown as it is).
export function plainText(raw) {
  const text = String(raw || '')
  for (const [re, say] of RULES) {
    const m = re.exec(text)
    if (m) return typeof say === 'function' ? say(m) : say
  }
  return ''
}

// What to show for a task's deciding line: a plain sentence when one
// applies, else a short sentence by outcome; raw is the line itself.
const BY_OUTCOME = {
  logged_out: 'Cookie 失效,请更新 Cookie',
  network: '无法连接站点,请检查网络',
  site_changed: '站点页面变了,等待更新',
  failed: '运行失败,请查看日志',
  stopped: '已被手动停止',
  timeout: '运行超时',
  unconfirmed: '没有确认签到结果,请查看日志',
  skipped: '没有运行',
}
export function reason(outcome, line) {
  const plain = plainText(line)
  if (outcome === 'logged_out') return { text: BY_OUTCOME.logged_out, raw: line || '' }
  // A line no rule knows is the task's own reason (a script's last words).
  return { text: plain || line || BY_OUTCOME[outcome] || '', raw: line || '' }
}

// m:ss-style clock of a number of seconds ("03:07").
export function clock(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0))
  return String(Math.floor(s / 60)).padStart(2, '0') + ':' + String(s % 60).padStart(2, '0')
}

export function duration(seconds) {
  const s = Math.max(0, Math.floor(Number(seconds) || 0))
  return s < 60 ? `${s} 秒` : `${Math.floor(s / 60)} 分 ${s % 60} 秒`
}
