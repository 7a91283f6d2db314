// The push page's channel table, over every row: each place its switch and
// fields name exists in the settings the page sends (a typo would send a
// field the server ignores), a shared switch shows on only when all its
// places are on, and what is sent is trimmed. Run: node --test tests/
import test from 'node:test'
import assert from 'node:assert/strict'
import { CHANNELS, read, isOn, setOn, normalise, zeroSettings, withLoaded } from '../src/pushchannels.js'

// The settings as the server's zero records give them.
const zero = () => ({
  push: {
    workWechat: { status: false, accessToken: '', chatId: '' },
    dingtalk: { status: false, accessToken: '', secret: '' },
    telegram: { status: false, chatId: 0, token: '' },
    ftqq: { status: false, key: '' },
  },
  channels: {
    wecom: false,
    telegram: false,
    ntfy: { status: false, topic: '', server: '', token: '' },
    bark: { status: false, key: '', server: '' },
    webhook: { status: false, url: '', body: '' },
  },
})

test('every row names places that exist, and starts off', () => {
  const names = new Set()
  for (const row of CHANNELS) {
    assert.ok(!names.has(row.name), row.name + ' once')
    names.add(row.name)
    const s = zero()
    assert.equal(isOn(s, row), false, row.name + ' off by default')
    for (const at of row.status) assert.equal(typeof read(s, at), 'boolean', `${row.name} switch ${at.join('.')}`)
    for (const f of row.fields) assert.notEqual(read(s, f.at), undefined, `${row.name} field ${f.at.join('.')}`)
    setOn(s, row, true)
    assert.equal(isOn(s, row), true, row.name + ' turned on')
  }
  // The page's starting settings, made from the rows, are the zero records.
  const want = zero()
  want.channels.webhook.body = '{"title":"{{title}}","content":"{{content}}"}'
  assert.deepEqual(zeroSettings(), want)
  // The two channels whose settings are fixed come first, in this order.
  assert.deepEqual(CHANNELS.slice(0, 2).map((r) => r.name), ['serverchan', 'dingtalk'])
})

test('a shared switch is on only when every place is, and sets them all', () => {
  const wecom = CHANNELS.find((r) => r.name === 'wecom')
  const s = zero()
  s.push.workWechat.status = true // stored earlier, never sent by itself
  assert.equal(isOn(s, wecom), false)
  setOn(s, wecom, true)
  assert.deepEqual([s.push.workWechat.status, s.channels.wecom], [true, true])
  setOn(s, wecom, false)
  assert.deepEqual([s.push.workWechat.status, s.channels.wecom], [false, false])
})

test('what is sent is trimmed, numbers are numbers, a JSON body stays as typed', () => {
  const s = zero()
  s.push.ftqq.key = ' SCT1 '
  s.push.telegram.chatId = '-1001'
  s.channels.ntfy.server = ' https://ntfy.example '
  s.channels.webhook.body = ' {"a":1} '
  normalise(s)
  assert.deepEqual([s.push.ftqq.key, s.push.telegram.chatId, s.channels.ntfy.server, s.channels.webhook.body],
    ['SCT1', -1001, 'https://ntfy.example', ' {"a":1} '])
})

test('loaded settings fill the zero ones group by group, unknown keys kept', () => {
  const z = zeroSettings().push
  const got = withLoaded(z, { ftqq: { status: true }, telegram: null, extra: { a: 1 } })
  assert.deepEqual(got.ftqq, { status: true, key: '' })
  assert.deepEqual(got.telegram, z.telegram)
  assert.deepEqual(got.extra, { a: 1 })
  assert.deepEqual(withLoaded(z, undefined), z)
})
