// The plain words shown for library and transport texts, and the reasons
// under failed tasks. Run: node --test tests/
import test from 'node:test'
import assert from 'node:assert/strict'
import { plainText, reason, kindLabel, outcomeLabel, failing, clock, badRun } from '../src/words.js'

test('library texts become short Chinese sentences with a next step', () => {
  const cases = [
    ['Get "https://www.v2ex.com/mission/daily": Couldn\'t connect to server', '无法连接站点'],
    ['Post "http://x/": Failed to connect to 127.0.0.1 port 9: Connection refused', '无法连接站点'],
    ['Get "https://x/": Operation too slow. Less than 1 bytes/sec transferred the last 120 seconds', '站点 120 秒无响应'],
    ['Get "https://x/": Operation timed out', '站点 120 秒无响应'],
    ['Get "https://nowhere.invalid/": Could not resolve host: nowhere.invalid', '域名解析失败,请检查路由器 DNS'],
    ['exit status 1', '退出码 1'],
    ['signal: killed', '强制结束'],
    ['signal: segmentation fault', '异常退出'],
    ['{"code":40001,"message":"bad pushtoken"}', 'SendKey 无效'],
    ['archive truncated', '不是有效的备份文件'],
    ['not a gzip archive', '不是有效的备份文件'],
    ['not a vennick backup: manifest.json missing', '不是有效的备份文件'],
    ['open /mnt/usb/repo/index.js: no such file or directory', '文件或目录不存在'],
    ['stopped by user', '手动停止'],
  ]
  for (const [raw, want] of cases) assert.ok(plainText(raw).includes(want), `${raw} -> ${plainText(raw)}`)
})

test('texts that are already plain are left alone', () => {
  for (const raw of ['保存成功', '请上传js文件', 'not found index', 'path is empty', '', undefined]) assert.equal(plainText(raw), '', String(raw))
})

test('a failed task always gets a reason, the raw line kept', () => {
  assert.deepEqual(reason('network', 'Get "https://x/": Couldn\'t connect to server'), {
    text: '无法连接站点,请检查网络或稍后再试',
    raw: 'Get "https://x/": Couldn\'t connect to server',
  })
  // A dead login says what to do, whatever the driver wrote.
  assert.equal(reason('logged_out', '您可能未登录').text, 'Cookie 失效,请更新 Cookie')
  // No rule and no line: the outcome's own sentence.
  assert.equal(reason('site_changed', '').text, '站点页面变了,等待更新')
  assert.equal(reason('timeout', '').text, '运行超时')
  // An unknown line with no sentence for its outcome shows as it is.
  assert.equal(reason('whatever', 'odd line').text, 'odd line')
})

test('kinds, outcomes and clocks in Chinese', () => {
  assert.equal(kindLabel('all'), '全部')
  assert.equal(kindLabel('template,custom'), '签到配置、自定义签到')
  assert.deepEqual(['stopped', 'timeout', 'unconfirmed', 'skipped', 'ok', 'new_one'].map(outcomeLabel), ['已停止', '超时', '无法确认', '已跳过', '成功', 'new_one'])
  assert.deepEqual(['ok', 'already', 'failed', 'skipped', ''].map(failing), [false, false, true, true, false])
  assert.equal(clock(187), '03:07')
})

test('a skipped or timed-out run is a bad run, by its own outcome or its counts', () => {
  const cases = [
    [{ outcome: 'skipped', counts: {} }, true],
    [{ state: 'timeout' }, true],
    [{ counts: { ok: 3, timeout: 1 } }, true],
    [{ counts: { ok: 3, failed: 1 } }, false],
    [{ outcome: 'ok', counts: { ok: 1 } }, false],
    [null, false],
  ]
  for (const [run, want] of cases) assert.equal(badRun(run), want, JSON.stringify(run))
})
