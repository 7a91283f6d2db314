import { ref } from 'vue'
import { api, load } from './api.js'

// The expiry dates the stored cookies carry (GET /api/x/cookie-expiry):
// a badge per template whose cookie expires within three days or has
// expired, and the date for the others.
export const EXPIRY_BADGES = { soon: '即将过期', expired: '已过期', ok: '有效' }

export function useCookieExpiry() {
  const byId = ref({})
  const list = ref([])
  async function refresh() {
    const result = await load(api.cookieExpiry())
    const map = {}
    for (const t of (result && result.templates) || []) map[String(t.id)] = t
    byId.value = map
    list.value = (result && result.templates) || []
  }
  // Templates the home page warns about.
  const warnings = () => list.value.filter((t) => t.state === 'soon' || t.state === 'expired')
  // A DataTable column "Cookie 到期" ("—" for a cookie without a date).
  // onFix(row), when given, makes a warning badge open the row's dialog.
  const column = (idOf, onFix) => ({
    label: 'Cookie 到期',
    value: (row) => {
      const t = byId.value[String(idOf(row))]
      if (!t) return '—'
      return t.state === 'ok' ? t.expires.split(' ')[0] : `${EXPIRY_BADGES[t.state]} · ${t.expires.split(' ')[0]}`
    },
    cls: (row) => {
      const t = byId.value[String(idOf(row))]
      return t && t.state !== 'ok' ? 'badge badge-cookie-' + t.state : ''
    },
    title: (row) => (byId.value[String(idOf(row))] || {}).text || '',
    click: onFix
      ? (row) => {
          const t = byId.value[String(idOf(row))]
          return t && t.state !== 'ok' ? () => onFix(row) : null
        }
      : null,
  })
  const any = () => list.value.length > 0
  return { refresh, column, warnings, any }
}
