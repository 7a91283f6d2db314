// Unit tests of the two pieces of the interface with logic of their own: the
// log follower (ranged reads must show what a whole-file read shows) and the
// fetch import parser. Run: node --test tests/
import test from 'node:test'
import assert from 'node:assert/strict'
import { LogReader, present } from '../src/logpoll.js'
import { parseFetch } from '../src/fetchimport.js'
import { isAdmin, offersFix } from '../src/device.js'

// A log endpoint over a changeable file; honours "Range: bytes=N-" like a
// static file server, or ignores it when `ranges` is false.
function fakeLog({ ranges = true } = {}) {
  const file = { data: Buffer.alloc(0), calls: [] }
  file.fetch = async (url, init = {}) => {
    const range = init.headers && init.headers.Range
    file.calls.push(range || 'whole')
    const m = ranges && /^bytes=(\d+)-$/.exec(range || '')
    if (m) {
      const start = Number(m[1])
      if (start >= file.data.length) return new Response(null, { status: 416 })
      return new Response(file.data.subarray(start), {
        status: 206,
        headers: { 'Content-Range': `bytes ${start}-${file.data.length - 1}/${file.data.length}` },
      })
    }
    return new Response(file.data, { status: 200 })
  }
  return file
}

test('present: end marks', () => {
  const cases = [
    ['a\n', { text: 'a\n', done: false }],
    ['a\n\nq===END===d', { text: 'a\n\n\n任务已结束', done: true }],
    ['q===END===dx\nq===END===d', { text: 'x\n\n任务已结束', done: true }],
    ['a===END===b===END===', { text: 'ab', done: true }],
    ['', { text: '', done: false }],
  ]
  for (const [input, want] of cases) assert.deepEqual(present(input), want, input)
})

test('ranged reads show exactly what whole reads show', async (t) => {
  // Each step changes the file, then one read must equal the whole file.
  const line = (i) => `2024/03/05 09:07:${String(i % 60).padStart(2, '0')} 第${i}行 ✓ output\n`
  const steps = [
    ['grow', (d) => Buffer.concat([d, Buffer.from(line(1) + line(2) + line(3))])],
    ['unchanged', (d) => d],
    ['grow', (d) => Buffer.concat([d, Buffer.from(line(4))])],
    ['emptied', () => Buffer.alloc(0)],
    ['new run, shorter', () => Buffer.from(line(9))],
    ['grow past overlap', (d) => Buffer.concat([d, Buffer.from(line(10) + line(11))])],
    ['rewritten, same length, different tail', (d) => Buffer.from(d.toString().replace(/行 ✓ output\n$/, '行 ✗ output\n'))],
    ['rewritten longer, different start', (d) => Buffer.from('X' + d.toString() + line(12))],
    ['multibyte split across reads', (d) => Buffer.concat([d, Buffer.from('尾')]).subarray(0, d.length + 2)],
    ['rest of the character', (d) => Buffer.concat([d, Buffer.from('尾').subarray(2), Buffer.from('\nq===END===d')])],
  ]
  for (const ranges of [true, false]) {
    await t.test(ranges ? 'server honours ranges' : 'server ignores ranges', async () => {
      const log = fakeLog({ ranges })
      const reader = new LogReader({ fetch: log.fetch, overlap: 16 })
      for (const [name, change] of steps) {
        log.data = change(log.data)
        assert.equal(await reader.read(), new TextDecoder().decode(log.data), name)
      }
      if (ranges) assert.ok(log.calls.some((c) => c.startsWith('bytes=')), 'ranged reads were used')
    })
  }
})

test('a grown log is read by its new bytes only', async () => {
  const log = fakeLog()
  const reader = new LogReader({ fetch: log.fetch, overlap: 8 })
  log.data = Buffer.from('x'.repeat(1000))
  await reader.read()
  log.data = Buffer.concat([log.data, Buffer.from('new')])
  log.calls.length = 0
  assert.equal(await reader.read(), 'x'.repeat(1000) + 'new')
  assert.deepEqual(log.calls, ['bytes=992-'])
})

test('a failed read rejects and the next read recovers', async () => {
  const log = fakeLog()
  const reader = new LogReader({ fetch: log.fetch, overlap: 4 })
  log.data = Buffer.from('0123456789')
  await reader.read()
  const good = log.fetch
  log.fetch = async () => new Response('boom', { status: 500 })
  reader.fetch = log.fetch
  await assert.rejects(reader.read())
  reader.fetch = good
  log.data = Buffer.from('0123456789abc')
  assert.equal(await reader.read(), '0123456789abc')
})

test('read log address carries t rounded down to seconds', async () => {
  const seen = []
  const reader = new LogReader({ fetch: async (u) => (seen.push(u), new Response('')), now: () => 1700000001999 })
  await reader.read()
  assert.deepEqual(seen, ['/api/user/logs?t=1700000001000'])
})

test('parseFetch builds a custom request', () => {
  const ua = 'TestAgent/1.0'
  const cases = [
    {
      name: 'browser export with headers and body',
      input: 'fetch("https://h.example/p?q=1", {\n  "headers": {\n    "accept": "*/*",\n    "x-n": 5\n  },\n  "referrer": "https://h.example/",\n  "body": "a=1&b=}",\n  "method": "POST",\n  "mode": "cors"\n});',
      want: { id: 0, name: '', url: 'https://h.example/p?q=1', method: 'POST', body: 'a=1&b=}', header: [{ key: 'accept', value: '*/*' }, { key: 'x-n', value: '5' }, { key: 'user-agent', value: ua }] },
    },
    {
      name: 'no headers: no user-agent row',
      input: "fetch('https://h.example/', {\"method\": \"GET\", \"body\": null})",
      want: { id: 0, name: '', url: 'https://h.example/', method: 'GET', body: '', header: [] },
    },
    {
      name: 'own User-Agent kept, none added',
      input: 'fetch("https://h.example/", {"headers": {"User-Agent": "mine"}, "method": "PUT"});',
      want: { id: 0, name: '', url: 'https://h.example/', method: 'PUT', body: '', header: [{ key: 'User-Agent', value: 'mine' }] },
    },
    {
      name: 'escapes in the url literal',
      input: 'fetch("https://h.example/\\u4e2d?a=\\"b\\"", {"method": "GET"})',
      want: { id: 0, name: '', url: 'https://h.example/中?a="b"', method: 'GET', body: '', header: [] },
    },
  ]
  for (const c of cases) assert.deepEqual(parseFetch(c.input, ua), c.want, c.name)
})

test('parseFetch refuses anything but one literal call', () => {
  const bad = [
    'fetch(url, {})',
    'fetch(`https://h/${location}`, {})',
    'fetch("https://h/")',
    'fetch("https://h/", {method: "GET"})',
    'fetch("https://h/", {"method": "GET"}); fetch("https://x/", {})',
    'fetch("https://h/", {"method": "GET"}).then(r => r.text())',
    'fetch("https://h/", {"headers": "x"})',
    'fetch("https://h/", {"method": "GET"',
    'alert(1); fetch("https://h/", {})',
  ]
  for (const input of bad) assert.throws(() => parseFetch(input, 'ua'), Error, input)
})

test('device page: the backup card follows "levle", fixes only for failed checks', () => {
  assert.equal(isAdmin({ id: 1, name: 'a', levle: 9 }), true)
  assert.equal(isAdmin({ id: 1, name: 'a', levle: '9' }), true)
  assert.equal(isAdmin({ id: 1, name: 'a', level: 9 }), false)
  assert.equal(isAdmin({ id: 2, name: 'b', levle: 0 }), false)
  assert.equal(isAdmin(null), false)
  const fix = { fix: 'script-packages', fixText: '将在后台运行 npm i -g axios' }
  assert.equal(offersFix({ key: 'packages', level: 'warn', ...fix }), true)
  assert.equal(offersFix({ key: 'packages', level: 'bad', ...fix }), true)
  assert.equal(offersFix({ key: 'npm', level: 'ok', ...fix }), false)
  assert.equal(offersFix({ key: 'npm', level: 'bad', fix: 'init-script', fixText: '' }), false)
  assert.equal(offersFix({ key: 'git', level: 'bad', fix: '', fixText: '' }), false)
})
