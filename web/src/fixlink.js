// Where a task is fixed: the edit dialog of a template or custom request,
// the scripts page, or the repository's page.
export function fixLink(t) {
  if (!t) return ''
  if (t.kind === 'template' && t.id) return { path: '/deploy', query: { edit: String(t.id) } }
  if (t.kind === 'custom' && t.id) return { path: '/custom', query: { edit: String(t.id) } }
  if (t.kind === 'script') return '/scripts'
  if (t.kind === 'repo' && t.id) return '/repo/' + t.id
  return ''
}
