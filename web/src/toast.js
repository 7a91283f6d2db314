import { reactive } from 'vue'
import { plainText } from './words.js'

// Toasts: kinds "loading", "success", "error", "warning" and "none" (a
// neutral message). Each disappears after 3000 ms or when clicked; a loading
// toast stays until its owner closes it, an error longer than a line until
// it is clicked. A library's text is shown in plain words, the text itself
// under "详情" (such a toast stays a little longer).
export const toasts = reactive([])
let nextId = 1

function remove(id) {
  const i = toasts.findIndex((t) => t.id === id)
  if (i >= 0) toasts.splice(i, 1)
}

export function toast(kind, text) {
  const id = nextId++
  const loading = kind === 'loading'
  const raw = String(text || '')
  const plain = loading ? '' : plainText(raw)
  toasts.push({ id, kind, text: plain || raw || (loading ? '加载中...' : ''), detail: plain ? raw : '', loading })
  // An error of more than one line stays until clicked: it takes longer to read.
  const long = kind === 'error' && /\n|.{40}/.test(raw)
  if (!loading && !long) setTimeout(() => remove(id), plain ? 6000 : 3000)
  return { close: () => remove(id) }
}

export function clickToast(id, event) {
  if (event && event.target && event.target.closest && event.target.closest('details')) return
  const t = toasts.find((x) => x.id === id)
  if (t && !t.loading) remove(id)
}

toast.success = (text) => toast('success', text)
toast.error = (text) => toast('error', text)
toast.warning = (text) => toast('warning', text)
toast.message = (text) => toast('none', text)
toast.loading = (text) => toast('loading', text)
