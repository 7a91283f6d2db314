import { ref } from 'vue'
import { api, load } from './api.js'

// The last outcome of each task (GET /api/x/task-status), for the column
// "上次结果" of the list pages: a badge text and the time of that run.
export const OUTCOMES = {
  ok: '成功',
  already: '已签到',
  unconfirmed: '无法确认',
  logged_out: 'Cookie 失效',
  network: '网络错误',
  site_changed: '页面变化',
  failed: '失败',
  timeout: '超时',
  stopped: '已停止',
  skipped: '已跳过',
}

export function useLastResults(kind) {
  const byKey = ref({})
  async function refresh() {
    const result = await load(api.taskStatus())
    const map = {}
    for (const t of (result && result.tasks) || []) {
      if (t.kind === kind) map[t.id ? String(t.id) : 'name:' + t.name] = t
    }
    byKey.value = map
  }
  const find = (key) => byKey.value[typeof key === 'number' ? String(key) : key]
  // A DataTable column: the badge and the time ("" when the task never ran).
  const column = (keyOf) => ({
    label: '上次结果',
    value: (row) => {
      const t = find(keyOf(row))
      return t ? `${OUTCOMES[t.outcome] || t.outcome} · ${t.time}` : '—'
    },
    cls: (row) => {
      const t = find(keyOf(row))
      return t ? 'badge badge-' + t.outcome : ''
    },
    title: (row) => (find(keyOf(row)) || {}).line || '',
  })
  return { refresh, column }
}
