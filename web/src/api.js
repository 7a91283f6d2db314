import { toast } from './toast.js'

// Calls to the server. Every JSON answer is the envelope
// {"success":0|-1,"scope"?,"message"?,"result"?}; success 0 means done.

const JSON_TYPE = 'application/json;charset=utf-8'

// The current time in milliseconds, rounded down to whole seconds: the
// cache-buster added to the text reads.
export function stamp() {
  return Math.floor(Date.now() / 1000) * 1000
}

async function envelope(res) {
  const text = await res.text()
  let value
  try {
    value = JSON.parse(text)
  } catch {
    value = null
  }
  if (value && typeof value === 'object' && !Array.isArray(value)) return value
  throw new Error(text.trim() || `HTTP ${res.status}`)
}

async function json(method, path, body) {
  const init = { method, credentials: 'same-origin' }
  if (body !== undefined) {
    init.headers = { 'Content-Type': JSON_TYPE }
    init.body = JSON.stringify(body)
  }
  return envelope(await fetch(path, init))
}

// JSON text with the browser's default content type (the two file calls).
async function plainJson(path, body) {
  return fetch(path, { method: 'POST', credentials: 'same-origin', body: JSON.stringify(body) })
}

async function form(path, fields) {
  const data = new FormData()
  for (const [k, v] of fields) data.append(k, v)
  return envelope(await fetch(path, { method: 'POST', credentials: 'same-origin', body: data }))
}

// A text read: the body itself. A refusal comes back as an envelope (status
// 200, success -1) and is turned into an error carrying its message.
async function text(res) {
  const body = await res.text()
  if (!res.ok) throw new Error(body.trim() || `HTTP ${res.status}`)
  if ((res.headers.get('Content-Type') || '').includes('application/json')) {
    const env = refusal(body)
    if (env) throw new Error(env.message)
  }
  return body
}

function refusal(body) {
  try {
    const v = JSON.parse(body)
    const keys = v && typeof v === 'object' && !Array.isArray(v) ? Object.keys(v) : []
    if (v.success === -1 && typeof v.message === 'string' &&
        keys.every((k) => ['success', 'scope', 'message', 'result'].includes(k))) return v
  } catch {
    // not an envelope
  }
  return null
}

const enc = encodeURIComponent

export const api = {
  login: (login, password) => json('POST', '/api/action/login', { login, password }),
  userInfo: () => json('GET', '/api/user/info'),
  templates: () => json('GET', '/api/user/template'),
  templateAdd: (t) => json('POST', '/api/user/template', t),
  templateChange: (t) => json('PUT', '/api/user/template', t),
  templateDelete: (id) => json('DELETE', '/api/user/template/' + id),
  customs: () => json('GET', '/api/user/custom'),
  customAdd: (c) => json('POST', '/api/user/custom', c),
  customChange: (c) => json('PUT', '/api/user/custom', c),
  customDelete: (id) => json('DELETE', '/api/user/custom/' + id),
  crons: () => json('GET', '/api/user/crons'),
  cronsSave: (list) => json('POST', '/api/user/crons', list),
  scripts: () => json('GET', '/api/user/scripts'),
  scriptRead: async (name) => text(await fetch('/api/user/scripts/' + enc(name) + '?t=' + stamp(), { credentials: 'same-origin' })),
  scriptUpload: (file) => form('/api/user/scripts', [['file', file]]),
  scriptDelete: (name) => json('DELETE', '/api/user/scripts/' + enc(name)),
  push: () => json('GET', '/api/user/push'),
  pushSave: (p) => json('POST', '/api/user/push', p),
  repos: () => json('GET', '/api/user/repos'),
  repoCreate: (r) => json('POST', '/api/user/repos', r),
  repo: (id) => json('GET', '/api/user/repo/' + id),
  repoDelete: (id) => json('DELETE', '/api/user/repo/' + id),
  repoAction: (id, action) => json('POST', '/api/user/repo/' + id, { id: Number(id), action }),
  repoEnv: (r) => json('PUT', '/api/user/repo/' + r.id, r),
  catalogue: () => json('GET', '/api/available-template'),
  run: (body) => json('POST', '/api/run', body),
  testPush: (content) => json('POST', '/api/push', { content }),
  system: () => json('GET', '/api/system/info'),
  runs: () => json('GET', '/api/x/runs'),
  runDetail: (id) => json('GET', '/api/x/runs/' + id),
  taskStatus: () => json('GET', '/api/x/task-status'),
  nextRun: () => json('GET', '/api/x/next-run'),
  pushDeliveries: () => json('GET', '/api/x/push/deliveries'),
  pushOptions: () => json('GET', '/api/x/push/options'),
  pushOptionsSave: (o) => json('POST', '/api/x/push/options', o),
  // The push test with the settings on screen: { content, push, channels }.
  pushTest: (body) => json('POST', '/api/x/push/test', body),
  runOptions: () => json('GET', '/api/x/run-options'),
  runOptionsSave: (o) => json('POST', '/api/x/run-options', o),
  customRules: (id) => json('GET', '/api/x/custom-rules/' + id),
  customRulesSave: (id, r) => json('POST', '/api/x/custom-rules/' + id, r),
  cookieHelp: () => json('GET', '/api/x/cookie-help'),
  cookieExpiry: () => json('GET', '/api/x/cookie-expiry'),
  cookieCheck: (t) => json('POST', '/api/x/cookie-check', t),
  cookieCheckState: () => json('GET', '/api/x/cookie-check'),
  fileOpen: async (path) => text(await plainJson('/api/file/open?' + stamp(), { path })),
  fileList: async (path) => envelope(await plainJson('/api/file/list', { path })),
  fileSave: (path, content) => {
    const file = new File([content], path, { type: 'text/javascript' })
    return form('/api/file/upload', [['file', file], ['destination', path]])
  },
  // Additions of this service.
  runState: () => json('GET', '/api/x/run'),
  runStop: () => json('POST', '/api/x/run/stop', {}),
  restore: (file) => form('/api/x/restore', [['file', file]]),
  device: () => json('GET', '/api/x/device'),
  deviceFix: (action) => json('POST', '/api/x/device/fix', { action }),
  repoPath: (id, path) => json('POST', '/api/x/repo/path', { id: Number(id), path }),
  channels: () => json('GET', '/api/x/channels'),
  channelsSave: (c) => json('POST', '/api/x/channels', c),
  logout: () => json('POST', '/api/x/logout', {}),
  logoutAll: () => json('POST', '/api/x/logout-all', {}),
}

// Runs one call and shows its outcome: a failed call (network, or an answer
// that is no envelope) as an error toast; a message as a toast of the given
// kind ("warning" after changes, "none" after runs, null to ignore it).
// Resolves to the envelope, or to a failure envelope when the call failed.
export async function attempt(promise, notice = 'warning') {
  try {
    const env = await promise
    if (notice && env.message) toast(notice, String(env.message))
    return env
  } catch (e) {
    toast.error(e && e.message ? e.message : String(e))
    return { success: -1 }
  }
}

// The list loads of most pages ignore refusals: the list stays empty.
export async function load(promise) {
  const env = await attempt(promise, null)
  return ok(env) ? env.result : undefined
}

export const ok = (env) => !!env && env.success === 0
