import { ref, onMounted } from 'vue'
import { attempt, load, ok } from './api.js'

// What the list pages share: the rows, read when the page mounts and again
// after each change that succeeds.
//   read: () => the list call (api.templates, api.customs, ...)
export function useList(read) {
  const list = ref([])
  async function reload() {
    list.value = (await load(read())) || []
  }
  onMounted(reload)
  // Runs a change (a delete, an add, a save) with its notices; on success
  // reloads the list. Resolves to whether it succeeded.
  async function change(promise) {
    const done = ok(await attempt(promise))
    if (done) reload()
    return done
  }
  return { list, reload, change }
}
