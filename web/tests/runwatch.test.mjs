// The run buttons' state with the log window closed: a run known to go is
// asked about every WATCH_MS until it ends, and nothing is asked when no
// run goes or while the window (which asks itself) is open.
// Run: node --test tests/
import test from 'node:test'
import assert from 'node:assert/strict'
import { logWindow, openLog, closeLog, lookForRun, WATCH_MS } from '../src/state.js'

// GET /api/x/run answering running for the first `runs` calls.
function fakeRunState(runs) {
  const calls = []
  globalThis.fetch = async (url, init = {}) => {
    calls.push(`${init.method || 'GET'} ${url}`)
    const running = calls.length <= runs
    return new Response(JSON.stringify({ success: 0, result: { running, task: '', step: '', seconds: 1 } }))
  }
  return calls
}

// Lets the answered fetches settle.
const settle = () => new Promise((r) => setImmediate(r))
// Ends any watch while the test's timers are still the mocked ones.
function quiet() {
  logWindow.running = false
  closeLog()
}
async function advance(t, ms) {
  t.mock.timers.tick(ms)
  for (let i = 0; i < 5; i++) await settle()
}

test('closed during a run: asked until the run ends, then never again', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] })
  const calls = fakeRunState(2)
  openLog()
  closeLog()
  assert.equal(logWindow.running, true, 'still running after closing')
  assert.deepEqual(calls, [], 'nothing asked at once')
  await advance(t, WATCH_MS)
  await advance(t, WATCH_MS)
  assert.deepEqual(calls, ['GET /api/x/run', 'GET /api/x/run'])
  assert.equal(logWindow.running, true, 'two answers said running')
  await advance(t, WATCH_MS)
  assert.equal(logWindow.running, false, 'enabled after the end')
  await advance(t, 10 * WATCH_MS)
  assert.equal(calls.length, 3, 'no poll once ended')
  quiet()
})

test('no run known, or the window open: nothing is asked', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] })
  const calls = fakeRunState(100)
  logWindow.running = false
  closeLog()
  await advance(t, 5 * WATCH_MS)
  assert.deepEqual(calls, [], 'closed with no run')

  openLog()
  closeLog()
  openLog()
  await advance(t, 5 * WATCH_MS)
  assert.deepEqual(calls, [], 'reopened before the first look')
  closeLog()
  await advance(t, WATCH_MS)
  assert.equal(calls.length, 1, 'one poll after closing again')
  logWindow.running = false
  openLog()
  closeLog()
  await advance(t, WATCH_MS)
  assert.equal(calls.length, 2, 'a restarted watch does not run twice')
  quiet()
})

test('a failed call is retried; a refusal ends the wait', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] })
  let answers = 0
  globalThis.fetch = async () => {
    answers++
    if (answers === 1) throw new TypeError('network down')
    return new Response(JSON.stringify({ success: -1, message: '请先登录' }))
  }
  openLog()
  closeLog()
  await advance(t, WATCH_MS)
  assert.equal(logWindow.running, true, 'kept after a failed call')
  await advance(t, WATCH_MS)
  assert.equal(answers, 2)
  assert.equal(logWindow.running, false, 'a refusal is not a run')
  quiet()
})

test('after loading: a run going disables the buttons until it ends', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] })
  logWindow.running = false
  const calls = fakeRunState(2)
  await lookForRun()
  assert.equal(logWindow.running, true)
  await advance(t, WATCH_MS)
  assert.equal(logWindow.running, true)
  await advance(t, WATCH_MS)
  assert.equal(logWindow.running, false)
  assert.equal(calls.length, 3)

  const none = fakeRunState(0)
  await lookForRun()
  await advance(t, 5 * WATCH_MS)
  assert.equal(logWindow.running, false)
  assert.equal(none.length, 1, 'one look, no poll')
})
