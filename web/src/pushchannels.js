// The push channels of the push page, one row each: the fieldset's note and
// link, the places its switch stands for, and its fields. A place (`at`)
// is a path in the page's settings { push, channels }: ['push', group, key]
// in the push record, ['channels', group, key] in the opt-in channels. A
// switch may stand for several places (WeCom and Telegram send only when
// both their record group and the opt-in switch are on): it shows on when
// all are on and sets all. A new channel is one row here, beside its row
// on the server.

const SERVERCHAN_KEY_PAGE = 'https://sct.ftqq.com/sendkey'
const DINGTALK_DOCS = 'https://open.dingtalk.com/document/robots/custom-robot-access'

export const CHANNELS = [
  {
    name: 'serverchan', note: ' Server酱 ', link: { href: SERVERCHAN_KEY_PAGE, text: '点我获取sendKey' },
    status: [['push', 'ftqq', 'status']],
    fields: [{ label: 'SendKey', at: ['push', 'ftqq', 'key'], type: 'password', placeholder: '请输入你的sendkey' }],
  },
  {
    name: 'dingtalk', note: '钉钉机器人', link: { href: DINGTALK_DOCS, text: '查看' },
    status: [['push', 'dingtalk', 'status']],
    fields: [
      { label: 'accessToken', at: ['push', 'dingtalk', 'accessToken'], type: 'password', placeholder: '请输入你的accessToken' },
      { label: 'secret', at: ['push', 'dingtalk', 'secret'], type: 'password', placeholder: '使用安全设置加签的secret', hint: '使用安全设置加签的secret' },
    ],
  },
  {
    name: 'wecom', note: '企业微信群',
    status: [['push', 'workWechat', 'status'], ['channels', 'wecom']],
    fields: [
      { label: 'accessToken', at: ['push', 'workWechat', 'accessToken'], type: 'password', id: 'wecom-token' },
      { label: 'chatId', at: ['push', 'workWechat', 'chatId'], type: 'text', id: 'wecom-chat' },
    ],
  },
  {
    name: 'telegram', note: 'Telegram',
    status: [['push', 'telegram', 'status'], ['channels', 'telegram']],
    fields: [
      { label: 'Bot token', at: ['push', 'telegram', 'token'], type: 'password', id: 'telegram-token' },
      { label: 'chatId(数字)', at: ['push', 'telegram', 'chatId'], type: 'number', id: 'telegram-chat' },
    ],
  },
  {
    name: 'ntfy', note: 'ntfy',
    status: [['channels', 'ntfy', 'status']],
    fields: [
      { label: 'topic', at: ['channels', 'ntfy', 'topic'], type: 'text', placeholder: 'ntfy 的 topic', id: 'ntfy-topic' },
      { label: '服务器地址', at: ['channels', 'ntfy', 'server'], type: 'url', placeholder: '留空使用 https://ntfy.sh', id: 'ntfy-server' },
      { label: 'token', at: ['channels', 'ntfy', 'token'], type: 'password', placeholder: '自建服务器的访问 token,可留空', id: 'ntfy-token' },
    ],
  },
  {
    name: 'bark', note: 'Bark',
    status: [['channels', 'bark', 'status']],
    fields: [
      { label: 'key', at: ['channels', 'bark', 'key'], type: 'password', placeholder: 'Bark 的设备 key', id: 'bark-key' },
      { label: '服务器地址', at: ['channels', 'bark', 'server'], type: 'url', placeholder: '留空使用 https://api.day.app', id: 'bark-server' },
    ],
  },
  {
    name: 'webhook', note: 'Webhook',
    status: [['channels', 'webhook', 'status']],
    fields: [
      { label: 'URL', at: ['channels', 'webhook', 'url'], type: 'url', placeholder: 'https://...', id: 'webhook-url' },
      { label: 'JSON 内容', at: ['channels', 'webhook', 'body'], type: 'textarea', id: 'webhook-body', hint: '{{title}} 与 {{content}} 会被替换为消息的标题和内容', zero: '{"title":"{{title}}","content":"{{content}}"}' },
    ],
  },
]

// The value at a place.
export const read = (settings, at) => at.reduce((v, k) => (v == null ? v : v[k]), settings)

export function write(settings, at, value) {
  const parent = at.slice(0, -1).reduce((v, k) => (v[k] ??= {}), settings)
  parent[at[at.length - 1]] = value
}

// The settings as the server's zero records give them, from the rows:
// switches off, texts empty, numbers 0 (or a field's own `zero`).
export function zeroSettings() {
  const s = { push: {}, channels: {} }
  for (const row of CHANNELS) {
    for (const at of row.status) write(s, at, false)
    for (const f of row.fields) write(s, f.at, f.zero ?? (f.type === 'number' ? 0 : ''))
  }
  return s
}

// Loaded settings over the zero ones, group by group; keys the page does
// not know are kept and sent back as they came.
export function withLoaded(zero, loaded) {
  if (!loaded || typeof loaded !== 'object') return zero
  const out = { ...loaded }
  for (const [k, v] of Object.entries(zero)) {
    const got = loaded[k]
    out[k] = v && typeof v === 'object' ? { ...v, ...(got && typeof got === 'object' ? got : {}) } : typeof got === typeof v ? got : v
  }
  return out
}

export const isOn = (settings, row) => row.status.every((at) => read(settings, at) === true)
export const setOn = (settings, row, value) => row.status.forEach((at) => write(settings, at, value))

// The settings as they are sent: text fields trimmed (a textarea as typed),
// numbers as numbers.
export function normalise(settings) {
  for (const row of CHANNELS) {
    for (const f of row.fields) {
      const v = read(settings, f.at)
      if (f.type === 'number') write(settings, f.at, Number(v) || 0)
      else if (f.type !== 'textarea') write(settings, f.at, String(v ?? '').trim())
    }
  }
  return settings
}

// Channel names as the owner knows them, and what a delivery was.
export const CHANNEL_NAMES = {
  serverchan: 'Server酱', dingtalk: '钉钉', wecom: '企业微信', telegram: 'Telegram', ntfy: 'ntfy', bark: 'Bark',
  webhook: 'Webhook', heartbeat: '心跳',
}
export const DELIVERY_KINDS = { test: '测试', alert: '提醒', log: '定时日志', summary: '摘要' }
