import { reactive } from 'vue'
import { api, attempt, ok } from './api.js'

// Trying the cookie of the template dialog before it is saved: POST
// /api/x/cookie-check starts the site's driver with it on the server (which
// stores nothing), then GET /api/x/cookie-check is asked every POLL_MS until
// that check has ended. `tried` is what the verdict is about.
export const POLL_MS = 1000
// Verdicts that show the cookie works.
export const WORKING = ['ok', 'already']

export function useCookieCheck() {
  const state = reactive({ busy: false, seconds: 0, result: null, tried: null })
  let timer = null
  let generation = 0

  function reset() {
    generation++
    clearTimeout(timer)
    timer = null
    Object.assign(state, { busy: false, seconds: 0, result: null, tried: null })
  }

  async function start(tpl) {
    reset()
    const mine = generation
    const tried = { type: tpl.type, cookie: tpl.useValue }
    state.busy = true
    const env = await attempt(api.cookieCheck({ id: tpl.id || 0, type: tpl.type, useName: tpl.useName || '', useValue: tpl.useValue }))
    if (mine !== generation) return
    if (!ok(env) || !env.result) {
      state.busy = false
      return
    }
    const id = env.result.id
    const tick = async () => {
      timer = null
      const now = await api.cookieCheckState().catch(() => null)
      if (mine !== generation) return
      const r = ok(now) && now.result
      if (r && r.id === id && !r.running) {
        Object.assign(state, { busy: false, result: r, tried })
        return
      }
      // Another check of this account (another tab) took its place.
      if (r && r.id > id) {
        state.busy = false
        return
      }
      if (r && r.id === id) state.seconds = r.seconds
      timer = setTimeout(tick, POLL_MS)
    }
    timer = setTimeout(tick, POLL_MS / 2)
  }

  // Whether the last verdict says this very cookie works for this type.
  const works = (type, cookie) =>
    !state.busy && !!state.result && !!state.tried && state.tried.type === type && state.tried.cookie === cookie &&
    WORKING.includes(state.result.outcome)

  return { state, start, reset, works }
}
