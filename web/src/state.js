import { reactive } from 'vue'
import { api, attempt, ok } from './api.js'

// The current user, read once per page load (start-up).
export const session = reactive({ user: null })
export const loggedIn = () => !!(session.user && Number(session.user.id) > 0)

// The log window: opened by the runs of every page and by the menu. While
// it is open it follows the user's run; running says whether one is going
// (the buttons that start runs are disabled meanwhile). Opening assumes a
// run until the window's first look at it. Closing the window does not end
// the run: while one is known to go with the window closed, its state is
// asked for every WATCH_MS until it ends; nothing is asked otherwise.
export const WATCH_MS = 2000
export const logWindow = reactive({ open: false, generation: 0, running: false })
let watchTimer = null
let watchGeneration = 0

function unwatch() {
  watchGeneration++
  clearTimeout(watchTimer)
  watchTimer = null
}

// Follows the run state with the window closed until no run goes.
export function watchRun() {
  unwatch()
  if (logWindow.open || !logWindow.running) return
  const mine = watchGeneration
  const tick = async () => {
    watchTimer = null
    const state = await api.runState().catch(() => null)
    if (mine !== watchGeneration || logWindow.open) return
    // An answer that is not "running" ends the wait; a failed call is retried.
    if (state && !(ok(state) && state.result && state.result.running)) logWindow.running = false
    else watchTimer = setTimeout(tick, WATCH_MS)
  }
  watchTimer = setTimeout(tick, WATCH_MS)
}

export function openLog() {
  unwatch()
  logWindow.generation++
  logWindow.open = true
  logWindow.running = true
}
export function closeLog() {
  logWindow.open = false
  watchRun()
}

// Once after loading: a run started before (another tab, a reload) keeps
// the run buttons disabled until it ends.
export async function lookForRun() {
  const state = await api.runState().catch(() => null)
  if (logWindow.open || !(ok(state) && state.result && state.result.running)) return
  logWindow.running = true
  watchRun()
}

// Starts a run (POST /api/run) and opens the log window to follow it.
export async function runAndFollow(body) {
  const env = await attempt(api.run(body), 'none')
  if (ok(env)) openLog()
}
