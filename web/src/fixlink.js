import { KIND_PAGES } from './words.js'

// Where a task is fixed: the edit dialog of a template or custom request
// (its page with ?edit=<id>), the scripts page, or the repository's page.
export function fixLink(t) {
  if (!t) return ''
  if ((t.kind === 'template' || t.kind === 'custom') && t.id) return { path: KIND_PAGES[t.kind], query: { edit: String(t.id) } }
  if (t.kind === 'script') return KIND_PAGES.script
  if (t.kind === 'repo' && t.id) return '/repo/' + t.id
  return ''
}
