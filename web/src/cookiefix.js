import { session } from './state.js'

// A dead cookie replaced by one the test found working: until the template
// runs again, its last outcome is the test's, so the "Cookie 失效" badge
// goes at once. Kept in this browser, per account and template: the run
// whose outcome it replaces, and the test's outcome and time. A later run
// of the template ends it.
const PREFIX = 'vennick.cookie-fixed.'

const storageKey = () => PREFIX + (session.user ? session.user.id : 0)

function read() {
  try {
    const v = JSON.parse(localStorage.getItem(storageKey()) || '{}')
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {}
  } catch {
    return {}
  }
}

function write(map) {
  try {
    if (Object.keys(map).length) localStorage.setItem(storageKey(), JSON.stringify(map))
    else localStorage.removeItem(storageKey())
  } catch {
    // storage unavailable: the badge comes back on the next load
  }
}

const clockTime = (d) => {
  const p = (n) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())} ${p(d.getHours())}:${p(d.getMinutes())}:${p(d.getSeconds())}`
}

// Remembers that template id's status (its runId) is replaced by a tested
// outcome.
export function markFixed(id, status, outcome, now = new Date()) {
  const map = read()
  map[String(id)] = { runId: Number(status.runId) || 0, outcome, time: clockTime(now) + ' 测试' }
  write(map)
}

// The task statuses (GET /api/x/task-status) with the replaced ones
// changed to their tested outcome; entries a newer run has passed are
// dropped.
export function withFixes(tasks) {
  const map = read()
  if (!Object.keys(map).length) return tasks
  let changed = false
  const out = tasks.map((t) => {
    const fix = t.kind === 'template' ? map[String(t.id)] : null
    if (!fix) return t
    if (Number(t.runId) > fix.runId) {
      delete map[String(t.id)]
      changed = true
      return t
    }
    return { ...t, outcome: fix.outcome, line: '', time: fix.time }
  })
  if (changed) write(map)
  return out
}
