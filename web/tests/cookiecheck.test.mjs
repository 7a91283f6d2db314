// The template dialog's cookie test: one start, then reads until that
// check has ended; the verdict belongs to the cookie tried. And the memory
// of a working cookie saved: its template's failed outcome is replaced
// until a later run.
// Run: node --test tests/
import test from 'node:test'
import assert from 'node:assert/strict'
import { useCookieCheck, POLL_MS } from '../src/cookiecheck.js'
import { markFixed, withFixes } from '../src/cookiefix.js'
import { session } from '../src/state.js'

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setImmediate(r))
}

// The server: POST starts check 7; GET answers running `polls` times, then
// the verdict.
function fakeServer(polls, verdict) {
  const calls = []
  globalThis.fetch = async (url, init = {}) => {
    calls.push({ method: init.method || 'GET', url, body: init.body ? JSON.parse(init.body) : undefined })
    if (init.method === 'POST') return new Response(JSON.stringify({ success: 0, result: { id: 7, running: true, type: 'v2ex' } }))
    const gets = calls.filter((c) => c.method === 'GET').length
    const running = gets <= polls
    return new Response(JSON.stringify({ success: 0, result: running ? { id: 7, running, seconds: gets } : { id: 7, running: false, ...verdict } }))
  }
  return calls
}

test('a check: started once with the dialog\'s template, read until it ends', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] })
  const calls = fakeServer(2, { outcome: 'ok', line: '', log: '[V2EX]a,开始签到:\n' })
  const check = useCookieCheck()
  const started = check.start({ id: 3, type: 'v2ex', useName: 'a', useValue: 'A2=new' })
  assert.equal(check.state.busy, true)
  await started
  assert.deepEqual(calls[0], { method: 'POST', url: '/api/x/cookie-check', body: { id: 3, type: 'v2ex', useName: 'a', useValue: 'A2=new' } })
  for (let i = 0; i < 3; i++) {
    t.mock.timers.tick(POLL_MS)
    await settle()
  }
  assert.equal(check.state.busy, false)
  assert.equal(check.state.result.outcome, 'ok')
  assert.equal(check.works('v2ex', 'A2=new'), true)
  assert.equal(check.works('v2ex', 'A2=edited'), false, 'a verdict is about the cookie tried')
  assert.equal(check.works('smzdm', 'A2=new'), false)
  const reads = calls.length
  t.mock.timers.tick(10 * POLL_MS)
  await settle()
  assert.equal(calls.length, reads, 'no read after the end')
})

test('a dead cookie does not count as working; closing the dialog stops reading', async (t) => {
  t.mock.timers.enable({ apis: ['setTimeout'] })
  fakeServer(0, { outcome: 'logged_out', line: '未登录' })
  const check = useCookieCheck()
  await check.start({ type: 'v2ex', useValue: 'A2=dead' })
  t.mock.timers.tick(POLL_MS)
  await settle()
  assert.equal(check.state.result.outcome, 'logged_out')
  assert.equal(check.works('v2ex', 'A2=dead'), false)

  const calls = fakeServer(100, {})
  await check.start({ type: 'v2ex', useValue: 'A2=slow' })
  check.reset()
  const before = calls.length
  assert.equal(before, 1, 'started')
  t.mock.timers.tick(10 * POLL_MS)
  await settle()
  assert.equal(check.state.busy, false)
  assert.equal(check.state.result, null)
  assert.equal(calls.length, before)
})

test('a working cookie saved replaces the failed outcome until a later run', () => {
  const store = new Map()
  globalThis.localStorage = {
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => store.set(k, String(v)),
    removeItem: (k) => store.delete(k),
  }
  session.user = { id: 5 }
  const dead = { kind: 'template', id: 3, name: 'a', outcome: 'logged_out', line: '未登录', time: 't1', runId: 10 }
  const other = { kind: 'custom', id: 3, name: 'c', outcome: 'failed', line: 'x', time: 't1', runId: 10 }
  markFixed(3, dead, 'ok', new Date(2026, 11, 16, 8, 5, 9))
  const [fixed, untouched] = withFixes([dead, other])
  assert.deepEqual([fixed.outcome, fixed.line, fixed.time], ['ok', '', '2026-12-16 08:05:09 测试'])
  assert.equal(untouched, other, 'another kind with the same id stays')
  // Another account in the same browser sees its own outcomes.
  session.user = { id: 6 }
  assert.equal(withFixes([dead])[0], dead)
  session.user = { id: 5 }
  // A newer run of the template shows as it is, and the memory ends.
  const newer = { ...dead, runId: 11, outcome: 'logged_out' }
  assert.equal(withFixes([newer])[0], newer)
  assert.equal(withFixes([dead])[0], dead)
  assert.equal(store.size, 0)
  session.user = null
  delete globalThis.localStorage
})
