import { reactive } from 'vue'

// The current user, read once per page load (start-up).
export const session = reactive({ user: null })
export const loggedIn = () => !!(session.user && Number(session.user.id) > 0)

// The log window: opened by the runs of every page and by the menu.
export const logWindow = reactive({ open: false, generation: 0 })
export function openLog() {
  logWindow.generation++
  logWindow.open = true
}
export function closeLog() {
  logWindow.open = false
}
