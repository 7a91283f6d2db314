import { reactive } from 'vue'
import { api, attempt, ok } from './api.js'

// The current user, read once per page load (start-up).
export const session = reactive({ user: null })
export const loggedIn = () => !!(session.user && Number(session.user.id) > 0)

// The log window: opened by the runs of every page and by the menu. While
// it is open it follows the user's run; running says whether one is going
// (the buttons that start runs are disabled meanwhile). Opening assumes a
// run until the window's first look at it.
export const logWindow = reactive({ open: false, generation: 0, running: false })
export function openLog() {
  logWindow.generation++
  logWindow.open = true
  logWindow.running = true
}
export function closeLog() {
  logWindow.open = false
  logWindow.running = false
}

// Starts a run (POST /api/run) and opens the log window to follow it.
export async function runAndFollow(body) {
  const env = await attempt(api.run(body), 'none')
  if (ok(env)) openLog()
}
