import { ref, watch } from 'vue'
import { api, load } from './api.js'
import { logWindow } from './state.js'
import { withFixes } from './cookiefix.js'
import { outcomeLabel, failing, reason } from './words.js'

// The last outcome of each task (GET /api/x/task-status), for the column
// "上次结果" of the list pages: a badge text and the time of that run, and
// under a failure its reason in plain words. Read again when a run ends
// (the run's record is stored just after its log ends, hence the second
// look a little later).
export function useLastResults(kind) {
  const byKey = ref({})
  async function refresh() {
    const result = await load(api.taskStatus())
    const map = {}
    for (const t of withFixes((result && result.tasks) || [])) {
      if (t.kind === kind) map[t.id ? String(t.id) : 'name:' + t.name] = t
    }
    byKey.value = map
  }
  const timers = []
  watch(
    () => logWindow.running,
    (now, was) => {
      if (!was || now) return
      for (const ms of [0, 1200, 4000]) timers.push(setTimeout(refresh, ms))
    },
  )
  const find = (key) => byKey.value[typeof key === 'number' ? String(key) : key]
  // A DataTable column: the badge and the time ("—" when the task never ran).
  const column = (keyOf, onFix) => ({
    label: '上次结果',
    value: (row) => {
      const t = find(keyOf(row))
      return t ? `${outcomeLabel(t.outcome)} · ${t.time}` : '—'
    },
    cls: (row) => {
      const t = find(keyOf(row))
      return t ? 'badge badge-' + t.outcome : ''
    },
    // The tooltip says it in plain words too; the raw line is in the history.
    title: (row) => {
      const t = find(keyOf(row))
      return t && failing(t.outcome) ? reason(t.outcome, t.line).text : ''
    },
    // The reason of a failure, shown under the badge.
    sub: (row) => {
      const t = find(keyOf(row))
      return t && failing(t.outcome) ? reason(t.outcome, t.line).text : ''
    },
    // A dead cookie's badge opens the row's edit dialog.
    click: onFix ? (row) => (find(keyOf(row)) || {}).outcome === 'logged_out' ? () => onFix(row) : null : null,
  })
  return { refresh, column, find }
}
