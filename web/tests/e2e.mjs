// Browser test of the web interface against the real vennick binary.
// Usage: node tests/e2e.mjs <path to vennick> <screenshot folder>
// Starts the binary with --addr 127.0.0.1 --port <free> --store <temp dir>,
// points every outside site at a fake server on 127.0.0.1, drives Debian's
// Chromium headless through playwright-core, and prints "N passed, N failed".
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import http from 'node:http'
import net from 'node:net'
import { spawn } from 'node:child_process'
import { launch } from './browser.mjs'
import { VARIANTS, useVariant, axeFindings, overflowFindings } from './pagecheck.mjs'

const [binary, shotsArg] = process.argv.slice(2)
if (!binary) {
  console.error('usage: node tests/e2e.mjs <vennick binary> <screenshot folder>')
  process.exit(2)
}
const shots = path.resolve(shotsArg || path.join(os.tmpdir(), 'vennick-e2e-shots'))
fs.mkdirSync(shots, { recursive: true })
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vennick-e2e-'))
const SITES = ['V2EX', 'SMZDM', 'SMZDM_USER', 'TIEBA', 'BAIDU_WAP', 'ACFUN', 'BILIBILI_LIVE', 'MUSIC163', 'HAO4K',
  'HAO4KSJ', 'MYDIGIT', 'POJIE52', 'HOSTLOC', 'CHIPHELL', 'NPM_REGISTRY']
const PUSH_SITES = ['SERVERCHAN', 'DINGTALK', 'WECOM', 'TELEGRAM', 'NTFY', 'BARK']

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer()
    s.once('error', reject)
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

// Every outside site: one local page that answers anything, but V2EX's
// daily mission for the cookie "A2=works" (its reward already taken).
const WORKING_MISSION = '<html><body><div class="box"><div class="cell"><input type="button" class="super normal button" ' +
  'value="每日登录奖励已领取"></div><div class="cell"><span class="gray">已连续登录 9 天</span></div></div></body></html>'
const site = http.createServer((req, res) => {
  req.resume()
  site.hits = (site.hits || 0) + 1
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
  const works = req.url.startsWith('/mission/daily') && /(^|;\s*)A2=works(;|$)/.test(req.headers.cookie || '')
  res.end(works ? WORKING_MISSION : '<html><body><p>e2e fake site</p></body></html>')
})
await new Promise((r) => site.listen(0, '127.0.0.1', r))
const siteBase = `http://127.0.0.1:${site.address().port}`

// Every push channel: records each message and answers as the channel
// would. A ServerChan key with "bad" in it is refused; ntfy answers after
// a while, so the page's busy state can be seen.
const pushed = []
const pushSite = http.createServer((req, res) => {
  const chunks = []
  req.on('data', (c) => chunks.push(c))
  req.on('end', () => {
    const url = new URL(req.url, 'http://x')
    pushed.push({ path: url.pathname, body: Buffer.concat(chunks).toString(), auth: req.headers.authorization || '' })
    const answer = (body, delay = 0) => setTimeout(() => {
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify(body))
    }, delay)
    if (url.pathname.endsWith('.send')) return answer(url.pathname.includes('bad') ? { code: 40001, message: 'bad pushtoken' } : { code: 0, message: '' })
    if (url.pathname.includes('/robot/send')) return answer({ errcode: 0, errmsg: 'ok' })
    if (url.pathname.includes('/ntfy/')) return answer({ id: 'e2e' }, 1200)
    answer({ ok: true, errcode: 0, code: 200 })
  })
})
await new Promise((r) => pushSite.listen(0, '127.0.0.1', r))
const pushBase = `http://127.0.0.1:${pushSite.address().port}`

const port = await freePort()
const base = `http://127.0.0.1:${port}`
const store = path.join(work, 'store')
fs.mkdirSync(store)
const env = { ...process.env }
for (const s of SITES) env['VENNICK_BASE_' + s] = siteBase
for (const s of PUSH_SITES) env['VENNICK_BASE_' + s] = pushBase
const server = spawn(path.resolve(binary), ['--addr', '127.0.0.1', '--port', String(port), '--store', store], {
  env,
  cwd: work,
  stdio: ['ignore', 'pipe', 'pipe'],
})
let serverOutput = ''
server.stdout.on('data', (d) => (serverOutput += d))
server.stderr.on('data', (d) => (serverOutput += d))
let serverExited = false
server.on('exit', () => (serverExited = true))

async function waitForServer() {
  for (let i = 0; i < 100; i++) {
    if (serverExited) throw new Error('vennick exited:\n' + serverOutput)
    try {
      const res = await fetch(base + '/')
      if (res.status === 200) return
    } catch {
      // not listening yet
    }
    await sleep(100)
  }
  throw new Error('vennick did not answer on ' + base + '\n' + serverOutput)
}

// A repository on disk for the repository scenario.
const repoDir = path.join(work, 'repo')
fs.mkdirSync(path.join(repoDir, 'lib'), { recursive: true })
fs.writeFileSync(path.join(repoDir, 'index.js'), 'console.log("repo index")\n')
fs.writeFileSync(path.join(repoDir, 'lib', 'util.js'), 'module.exports = 1\n')
fs.writeFileSync(path.join(repoDir, 'package.json'), '{"name":"e2e-repo","version":"1.0.0"}\n')

let passed = 0
let failed = 0
let page
const outside = []
const requests = []

// E2E_ONLY=<regex> runs only the steps whose names match (and the login).
const only = process.env.E2E_ONLY ? new RegExp(process.env.E2E_ONLY) : null
async function step(name, fn) {
  if (only && !only.test(name) && !/login/.test(name)) return
  const started = Date.now()
  try {
    await fn()
    passed++
    console.log(`ok   ${name} (${Date.now() - started} ms)`)
  } catch (e) {
    failed++
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`)
    await page?.screenshot({ path: path.join(shots, 'fail-' + name.replace(/[^\w-]+/g, '_') + '.png') }).catch(() => {})
  }
}

function check(cond, message) {
  if (!cond) throw new Error(message)
}
// Compares as JSON with object keys sorted (the order of keys is not tested).
const canonical = (v) => JSON.stringify(v, (k, x) =>
  x && typeof x === 'object' && !Array.isArray(x) ? Object.fromEntries(Object.entries(x).sort(([p], [q]) => (p < q ? -1 : 1))) : x)
function equal(a, b, message) {
  const ja = canonical(a)
  const jb = canonical(b)
  if (ja !== jb) throw new Error(`${message}: got ${ja}, want ${jb}`)
}

const shot = (name) => page.screenshot({ path: path.join(shots, name + '.png') })
const toast = (text) => page.waitForSelector(`.toast:has-text("${text}")`, { timeout: 5000 })
// Calls the API from the page, with its cookie.
const call = (method, url, body) =>
  page.evaluate(async ([m, u, b]) => {
    const init = { method: m, headers: {} }
    if (b !== undefined) {
      init.headers['Content-Type'] = 'application/json;charset=utf-8'
      init.body = JSON.stringify(b)
    }
    const res = await fetch(u, init)
    const text = await res.text()
    try {
      return JSON.parse(text)
    } catch {
      return text
    }
  }, [method, url, body])
const logCalls = () => requests.filter((r) => r.url.includes('/api/user/logs')).length

async function waitLogEnd() {
  await page.waitForSelector('.log-text')
  await page.waitForFunction(() => document.querySelector('.log-text')?.value.includes('任务已结束'), null, { timeout: 60000 })
  const text = await page.inputValue('.log-text')
  check(!text.includes('q===END===d'), 'end mark removed from the text')
  check(text.trimEnd().endsWith('任务已结束'), 'text ends with 任务已结束')
  const before = logCalls()
  await sleep(2500)
  equal(logCalls(), before, 'no log read after the end mark')
  return text
}

async function closeLog() {
  await page.click('.modal button:has-text("关闭")')
  await page.waitForSelector('.log-text', { state: 'detached' })
}

// Waits until no run of the user goes (and its record is stored).
async function waitIdle() {
  for (let i = 0; i < 100 && (await call('GET', '/api/x/run')).result.running; i++) await sleep(200)
  await sleep(400)
}
const runCount = async () => (await call('GET', '/api/x/runs')).result.runs.length

// A V2EX template named name whose cookie the fake site does not know, run
// once so that its last outcome is Cookie 失效; its id.
async function deadCookieTemplate(name) {
  await waitIdle()
  const added = await call('POST', '/api/user/template', { type: 'v2ex', useName: name, useValue: 'A2=old' })
  const id = added.result.id
  const first = await runCount()
  equal((await call('POST', '/api/run', { action: 'template', id })).success, 0, 'run started')
  for (let i = 0; i < 100 && (await runCount()) === first; i++) await sleep(200)
  await waitIdle()
  return id
}

// Uploads a script on the scripts page and clicks its 运行 button; returns
// the button's selector once the log window says the run goes.
async function startScript(name, source) {
  await page.goto(base + '/#/scripts')
  await page.setInputFiles('input[type=file]', { name, mimeType: 'text/javascript', buffer: Buffer.from(source) })
  const run = `tr:has-text("${name}") button:has-text("运行")`
  await page.waitForSelector(run)
  await page.click(run)
  await page.waitForSelector('.log-live:has-text("运行中")', { timeout: 10000 })
  return run
}

let browser
try {
  await waitForServer()
  browser = await launch()
  page = await browser.context.newPage()
  page.on('request', (r) => {
    if (!r.url().startsWith(base)) outside.push(r.url())
    requests.push({ url: r.url(), method: r.method(), headers: r.headers() })
  })
  page.on('pageerror', (e) => console.log('page error:', e.message))

  await step('without the cookie /#/crons lands on the login page', async () => {
    await page.goto(base + '/#/crons')
    await page.waitForSelector('text=鹭记登陆')
    check(page.url().endsWith('#/login'), 'at #/login, got ' + page.url())
    await shot('01-login')
  })

  await step('first login creates the account and reloads into the home page', async () => {
    await page.fill('input[placeholder=请输入登陆账号]', '  e2e  ')
    await page.fill('input[placeholder=请输入登陆密码]', 'pass-word')
    await Promise.all([page.waitForEvent('load'), page.click('button:has-text("登录")')])
    await page.waitForSelector('.info-row')
    await page.waitForFunction(() => document.querySelector('.info-row dd')?.textContent === '3.1.2')
    // The next run comes with its own answer, after the fixed rows.
    await page.waitForFunction(() => document.querySelectorAll('.info-row').length >= 6)
    const rows = await page.$$eval('.info-row', (els) => els.map((e) => e.querySelector('dt').textContent))
    // The fixed rows first, then the next run (an addition after them).
    equal(rows, ['鹭记版本', '系统时间', '最近运行时间', '用户数量', '定时任务', '下次运行'], 'home rows')
    const cookies = await browser.context.cookies(base)
    check(cookies.some((c) => c.name === 'sessionid' && c.httpOnly), 'sessionid cookie set')
    const info = await call('GET', '/api/user/info')
    equal([info.success, info.result.name, info.result.levle], [0, 'e2e', 9], 'the created account')
    await shot('02-home')
    await page.goto(base + '/#/login')
    await page.waitForSelector('.info-row')
    check(!page.url().includes('login'), 'logged in: /#/login leads to /')
  })

  await step('templates: add, edit, run with the log window, delete', async () => {
    await page.goto(base + '/#/deploy')
    await page.click('button:has-text("添加")')
    const options = await page.$$eval('.modal select option', (els) => els.map((e) => e.textContent))
    equal([options[0], options.length], ['请选择添加到签到模版', 15], 'catalogue options')
    await page.selectOption('.modal select', 'v2ex')
    await page.waitForSelector('.modal a:has-text("查看站点")')
    await page.fill('input[placeholder=别名]', ' 第一个 ')
    await page.fill('input[placeholder="请输入Cookie/Token"]', 'A2=token')
    await shot('03-template-dialog')
    await page.click('.modal button:has-text("保存")')
    await page.waitForSelector('td:has-text("第一个")')
    const list = await call('GET', '/api/user/template')
    equal(list.result.map((t) => [t.type, t.useName, t.useValue]), [['v2ex', '第一个', 'A2=token']], 'stored template')
    check(await page.isVisible('td:has-text("V2EX")'), 'type shown by catalogue name')

    await page.click('button:has-text("编辑")')
    await page.fill('input[placeholder=别名]', '改过的')
    await page.click('.modal button:has-text("保存")')
    await page.waitForSelector('td:has-text("改过的")')

    await page.click('button:has-text("运行")')
    const text = await waitLogEnd()
    check(text.split('\n').filter((l) => l.trim()).length >= 2, 'the log shows lines: ' + JSON.stringify(text))
    await shot('04-template-log')
    await closeLog()

    // Reopened on a finished log (menu entry): shown at once, no second read.
    const before = logCalls()
    await page.click('.sidebar button:has-text("日志记录")')
    await page.waitForFunction(() => document.querySelector('.log-text')?.value.includes('任务已结束'))
    await sleep(2500)
    equal(logCalls() - before, 1, 'reads of a finished log')
    await closeLog()

    // A type missing from the catalogue shows an empty 类型 cell.
    equal((await call('POST', '/api/user/template', { type: 'gone', useName: '无类型', useValue: 'x' })).success, 0, 'adding by API')
    await page.reload()
    await page.waitForSelector('td:has-text("无类型")')
    equal(await page.$eval('tr:has(td:has-text("无类型")) td:nth-child(2)', (td) => td.textContent), '', 'type cell')
    await page.click('tr:has(td:has-text("无类型")) button:has-text("删除")')
    await page.waitForSelector('td:has-text("无类型")', { state: 'detached' })

    await page.click('button:has-text("删除")')
    await page.waitForSelector('td:has-text("改过的")', { state: 'detached' })
    equal((await call('GET', '/api/user/template')).result, null, 'template deleted')
  })

  await step('custom: fetch import refuses bad text and fills the dialog', async () => {
    await page.goto(base + '/#/custom')
    await page.click('button:has-text("fetch 导入")')
    await page.click('.modal button:has-text("确定")')
    await toast('请输入内容')
    await page.fill('.modal textarea', 'curl https://example.invalid/')
    await page.click('.modal button:has-text("确定")')
    await toast('不正确的内容')
    const url = siteBase + '/custom?x=1'
    await page.fill('.modal textarea', `fetch("${url}", {\n  "headers": {\n    "accept": "text/html"\n  },\n  "body": "a=1",\n  "method": "POST"\n});`)
    await page.click('.modal button:has-text("确定")')
    await page.waitForSelector('.modal-title:has-text("自定义配置")')
    equal(await page.inputValue('input[placeholder=目标链接]'), url, 'url')
    equal(await page.inputValue('.modal select'), 'POST', 'method')
    equal(await page.inputValue('textarea[placeholder^="请输入body内容"]'), 'a=1', 'body')
    const keys = await page.$$eval('.pair input[placeholder=key]', (els) => els.map((e) => e.value))
    equal(keys, ['accept', 'user-agent'], 'header rows')
    await shot('05-custom-import')
    await page.click('.modal button:has-text("保存")')
    await page.waitForSelector(`td:has-text("${url}")`)
    const list = await call('GET', '/api/user/custom')
    equal(list.result.map((c) => [c.url, c.method, c.body, c.header.length]), [[url, 'POST', 'a=1', 2]], 'stored custom request')
    await page.click('button:has-text("运行")')
    await waitLogEnd()
    await closeLog()
  })

  await step('scripts: a.JS refused, upload, edit and save, run', async () => {
    await page.goto(base + '/#/scripts')
    await page.setInputFiles('input[type=file]', { name: 'a.JS', mimeType: 'text/javascript', buffer: Buffer.from('1') })
    await toast('请上传js文件')
    equal((await call('GET', '/api/user/scripts')).result, null, 'nothing uploaded')
    await page.setInputFiles('input[type=file]', { name: 'hello.js', mimeType: 'text/javascript', buffer: Buffer.from('console.log("first")\n') })
    await page.waitForSelector('td:has-text("hello.js")')
    await page.click('button:has-text("编辑")')
    await page.waitForSelector('.editor')
    equal(await page.inputValue('.editor textarea'), 'console.log("first")', 'editor text (trimmed)')
    await page.fill('.editor textarea', 'console.log("hello-from-e2e")\n')
    await page.click('.editor button:has-text("保存")')
    await toast('保存成功')
    await shot('06-script-editor')
    await page.click('.editor button:has-text("关闭")')
    const saved = await call('GET', '/api/user/scripts/hello.js?t=1')
    equal(saved, 'console.log("hello-from-e2e")', 'saved script')
    await page.click('button:has-text("运行")')
    const text = await waitLogEnd()
    check(text.includes('hello-from-e2e'), 'script output in the log: ' + JSON.stringify(text))
    await closeLog()
  })

  await step('repositories: add, browse, open and save a file, environment variables', async () => {
    await page.goto(base + '/#/repos')
    await page.click('button:has-text("添加仓库")')
    await page.fill('input[placeholder=仓库名称]', 'e2e 仓库')
    await page.fill('input[placeholder=仓库路径]', repoDir)
    await page.click('.modal button:has-text("添加")')
    await page.waitForSelector(`td:has-text("${repoDir}")`)
    await page.click('button:has-text("管理")')
    await page.waitForSelector('.tree-entry:has-text("index.js")')
    const top = await page.$$eval('.tree.root > li > .tree-entry', (els) => els.map((e) => e.textContent.trim()))
    equal(top, ['lib', 'index.js', 'package.json'], 'top-level listing')
    await page.click('.tree-entry:has-text("lib")')
    await page.waitForSelector('.tree-entry:has-text("util.js")')
    await page.click('.tree-entry:has-text("lib")')
    await page.waitForSelector('.tree-entry:has-text("util.js")', { state: 'detached' })
    await page.click('.tree-entry:has-text("lib")')
    await page.waitForSelector('.tree-entry:has-text("util.js")')
    await shot('07-repo-tree')
    await page.click('.tree-entry:has-text("index.js")')
    await page.waitForSelector('.editor')
    equal(await page.inputValue('.editor textarea'), 'console.log("repo index")', 'opened file')
    await page.fill('.editor textarea', 'console.log("edited in e2e")')
    await page.click('.editor button:has-text("保存")')
    await toast('保存成功')
    await page.click('.editor button:has-text("关闭")')
    equal(fs.readFileSync(path.join(repoDir, 'index.js'), 'utf8'), 'console.log("edited in e2e")', 'file on disk')

    await page.click('button:has-text("环境变量")')
    await page.click('.modal button:has-text("添加")')
    await page.fill('input[placeholder=变量名称]', ' TOKEN ')
    await page.fill('input[placeholder=变量值]', 'abc')
    await page.click('.modal button:has-text("保存")')
    await toast('更新成功')
    const repos = await call('GET', '/api/user/repos')
    equal(repos.result.map((r) => [r.name, r.path, r.value]), [['e2e 仓库', repoDir, [{ name: 'TOKEN', value: 'abc' }]]], 'stored repository')
    await shot('08-repo-env')
  })

  await step('schedules: kinds sent as numbers, 本地仓库 saved as 4', async () => {
    await page.goto(base + '/#/crons')
    await page.click('button:has-text("添加")')
    await page.click('button:has-text("添加")')
    const kinds = await page.$$eval('select[aria-label=type] option', (els) => els.slice(0, 5).map((e) => [e.value, e.textContent]))
    equal(kinds, [['0', '全部'], ['1', '签到模版'], ['2', '自动义模版'], ['3', '自定义脚本'], ['4', '本地仓库']], 'kind choices')
    await page.locator('select[aria-label=hours]').nth(1).selectOption({ label: '8时' })
    await page.locator('select[aria-label=minute]').nth(1).selectOption({ label: '30分' })
    await page.locator('select[aria-label=type]').nth(1).selectOption({ label: '本地仓库' })
    await page.click('button:has-text("保存")')
    await toast('保存成功')
    await shot('09-crons')
    equal((await call('GET', '/api/user/crons')).result, [{ hours: 0, minute: 0, type: 0 }, { hours: 8, minute: 30, type: 4 }], 'stored schedules')
  })

  await step('push: shown sections saved, the others kept as loaded', async () => {
    const seeded = {
      workWechat: { status: true, accessToken: 'ww-token', chatId: 'ww-chat' },
      dingtalk: { status: false, accessToken: '', secret: '' },
      telegram: { status: true, chatId: 42, token: 'tg-token' },
      ftqq: { status: false, key: '' },
    }
    equal((await call('POST', '/api/user/push', seeded)).success, 0, 'seeding push settings')
    await page.goto(base + '/#/push')
    await page.waitForTimeout(300)
    await page.locator('select').nth(0).selectOption({ label: '启用' })
    await page.fill('input[placeholder=请输入你的sendkey]', ' SCT123 ')
    await page.locator('select').nth(1).selectOption({ label: '启用' })
    await page.fill('input[placeholder=请输入你的accessToken]', 'dt-token')
    await page.fill('input[placeholder=使用安全设置加签的secret]', 'dt-secret')
    await page.click('button:has-text("保存")')
    await toast('保存成功')
    await shot('10-push')
    const push = (await call('GET', '/api/user/push')).result
    equal(push, {
      workWechat: seeded.workWechat,
      dingtalk: { status: true, accessToken: 'dt-token', secret: 'dt-secret' },
      telegram: seeded.telegram,
      ftqq: { status: true, key: 'SCT123' },
    }, 'stored push settings')
  })

  await step('cookie expiry warning and the per-site cookie help', async () => {
    const day = 86400 * 1000
    const date = (ms) => new Date(ms).toUTCString()
    const soon = await call('POST', '/api/user/template', { type: 'v2ex', useName: '快过期', useValue: 'A2=x; expires=' + date(Date.now() + day) })
    const late = await call('POST', '/api/user/template', { type: 'chiphell', useName: '还早', useValue: 'v_auth=x; expires=' + date(Date.now() + 60 * day) })
    equal([soon.success, late.success], [0, 0], 'templates with dated cookies added')
    const before = page.viewportSize()
    try {
      for (const [width, height, name] of [[1280, 800, 'desktop'], [390, 844, 'phone']]) {
        await page.setViewportSize({ width, height })
        await page.goto(base + '/#/deploy')
        await page.waitForSelector('th:has-text("Cookie 到期")')
        await page.waitForSelector('tr:has(td:has-text("快过期")) .badge-cookie-soon:has-text("即将过期")')
        check(!(await page.isVisible('tr:has(td:has-text("还早")) .badge-cookie-soon')), 'no warning 60 days ahead')
        const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth)
        check(over <= 0, `/#/deploy scrolls sideways by ${over}px at ${width}x${height}`)
        await shot('18-cookie-expiry-' + name)
        await page.click('tr:has(td:has-text("快过期")) button:has-text("编辑")')
        await page.click('.modal button:has-text("如何获取 Cookie")')
        await page.waitForSelector('.cookie-help-body code:has-text("A2")')
        await page.selectOption('.modal select', 'music163')
        await page.waitForSelector('.cookie-help-body code:has-text("MUSIC_U")')
        await page.selectOption('.modal select', 'v2ex')
        await page.waitForSelector('.cookie-help-body code:has-text("A2")')
        await shot('19-cookie-help-' + name)
        await page.click('.modal .modal-close')
        await page.goto(base + '/#/')
        await page.waitForSelector('.info-row:has-text("快过期") .badge-cookie-soon')
        check(!(await page.isVisible('.info-row:has-text("还早")')), 'home page quiet about a cookie far from expiry')
        await shot('20-home-cookie-' + name)
      }
    } finally {
      if (before) await page.setViewportSize(before)
      await call('DELETE', '/api/user/template/' + soon.result.id)
      await call('DELETE', '/api/user/template/' + late.result.id)
    }
  })

  await step('run history page and last-result columns fit a desktop and a phone', async () => {
    const before = page.viewportSize()
    try {
      for (const [width, height, name] of [[1280, 800, 'desktop'], [390, 844, 'phone']]) {
        await page.setViewportSize({ width, height })
        for (const [route, selector] of [['/#/runs', 'h2:has-text("运行记录")'], ['/#/deploy', 'th:has-text("上次结果")'],
          ['/#/custom', 'th:has-text("上次结果")'], ['/#/scripts', 'th:has-text("上次结果")'], ['/#/repos', 'th:has-text("上次结果")']]) {
          await page.goto(base + route)
          await page.waitForSelector(selector, { timeout: 5000 })
          await page.waitForTimeout(200)
          const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth)
          check(over <= 0, `${route} scrolls sideways by ${over}px at ${width}x${height}`)
          if (route === '/#/runs') await shot('11-runs-' + name)
        }
        await shot('12-deploy-' + name)
      }
      const runs = (await call('GET', '/api/x/runs')).result.runs
      check(runs.length > 0, 'runs recorded')
      check(runs.every((r, i) => i === 0 || r.id < runs[i - 1].id), 'newest first')
    } finally {
      if (before) await page.setViewportSize(before)
    }
  })

  await step('push channels: fill, save, reload shows them, turned off again', async () => {
    await page.goto(base + '/#/push')
    await page.waitForSelector('select[name=ntfy-status]')
    const form = page.locator('form.push-form')
    await form.locator('select[name=ntfy-status]').selectOption({ label: '启用' })
    await form.locator('input[name=ntfy-topic]').fill('e2e-topic')
    await form.locator('input[name=ntfy-server]').fill(' http://127.0.0.1:9/ntfy ')
    await form.locator('input[name=ntfy-token]').fill('tk_e2e')
    await form.locator('select[name=bark-status]').selectOption({ label: '启用' })
    await form.locator('input[name=bark-key]').fill('bark-key')
    await form.locator('select[name=webhook-status]').selectOption({ label: '启用' })
    await form.locator('input[name=webhook-url]').fill('http://127.0.0.1:9/hook')
    await form.locator('textarea[name=webhook-body]').fill('{"text":"{{title}}: {{content}}"}')
    await form.locator('select[name=wecom-status]').selectOption({ label: '启用' })
    await form.locator('button[type=submit]:has-text("保存")').click()
    await toast('保存成功')
    const want = {
      wecom: true,
      telegram: false,
      ntfy: { status: true, topic: 'e2e-topic', server: 'http://127.0.0.1:9/ntfy', token: 'tk_e2e' },
      bark: { status: true, key: 'bark-key', server: '' },
      webhook: { status: true, url: 'http://127.0.0.1:9/hook', body: '{"text":"{{title}}: {{content}}"}' },
    }
    equal((await call('GET', '/api/x/channels')).result, want, 'stored channels')
    check((await call('GET', '/api/user/push')).result.workWechat.status, 'one switch turns the WeCom group on too')
    await page.reload()
    await page.waitForFunction(() => document.querySelector('input[name=ntfy-topic]')?.value === 'e2e-topic')
    equal(await form.locator('input[name=bark-key]').inputValue(), 'bark-key', 'reloaded bark key')
    equal(await form.locator('input[name=ntfy-server]').inputValue(), want.ntfy.server, 'reloaded ntfy server')
    equal(await form.locator('input[name=webhook-url]').inputValue(), 'http://127.0.0.1:9/hook', 'reloaded webhook url')
    equal(await form.locator('textarea[name=webhook-body]').inputValue(), want.webhook.body, 'reloaded webhook body')
    equal(await form.locator('select[name=wecom-status]').inputValue(), 'true', 'reloaded wecom switch')
    equal(await form.locator('select[name=telegram-status]').inputValue(), 'false', 'reloaded telegram switch')
    await page.screenshot({ path: path.join(shots, '13-push-channels.png'), fullPage: true })
    for (const name of ['serverchan', 'dingtalk', 'wecom', 'ntfy', 'bark', 'webhook']) {
      await form.locator(`select[name=${name}-status]`).selectOption({ label: '关闭' })
    }
    await form.locator('button[type=submit]:has-text("保存")').click()
    await toast('保存成功')
    const off = (await call('GET', '/api/x/channels')).result
    equal([off.wecom, off.telegram, off.ntfy.status, off.bark.status, off.webhook.status], [false, false, false, false, false], 'all off')
    equal(off.ntfy.topic, 'e2e-topic', 'values kept while off')
    // With nothing on, the test sends nothing and says so.
    const sent = pushed.length
    await page.click('button:has-text("推送测试")')
    await page.click('.modal button:has-text("确定")')
    await page.waitForSelector('.test-summary:has-text("没有启用的推送渠道")')
    equal(pushed.length, sent, 'nothing sent')
  })

  // The test uses the fields as they are on screen, before any save, and
  // shows each channel's answer under it; nothing typed is stored.
  await step('push: 推送测试 sends the unsaved fields and answers per channel, desktop and phone', async () => {
    const before = page.viewportSize()
    const storedPush = (await call('GET', '/api/user/push')).result
    const storedChannels = (await call('GET', '/api/x/channels')).result
    try {
      for (const [width, height, key] of [[1280, 800, 'unsaved-desktop'], [390, 844, 'bad-phone']]) {
        await page.setViewportSize({ width, height })
        await page.goto(base + '/#/push')
        await page.reload()
        await page.waitForSelector('select[name=serverchan-status]')
        const form = page.locator('form.push-form')
        await form.locator('select[name=serverchan-status]').selectOption({ label: '启用' })
        await form.locator('input[placeholder=请输入你的sendkey]').fill(key)
        await form.locator('select[name=ntfy-status]').selectOption({ label: '启用' })
        await form.locator('input[name=ntfy-topic]').fill('typed')
        await form.locator('input[name=ntfy-server]').fill(pushBase + '/ntfy')
        await form.locator('input[name=ntfy-token]').fill('tk_typed')
        pushed.length = 0
        await page.click('button:has-text("推送测试")')
        await page.fill('.modal textarea, .modal input', 'e2e 测试内容')
        await page.click('.modal button:has-text("确定")')
        // Busy while the slow channel answers.
        await page.waitForSelector('button[aria-busy=true]:has-text("推送测试")')
        await page.waitForSelector('[role=status]:has-text("测试中...")')
        await page.waitForSelector('fieldset[data-channel=ntfy] .channel-answer:has-text("成功")', { timeout: 10000 })
        check(!(await page.isVisible('text=测试中...')), 'busy state ends')
        const chan = (name) => page.locator(`fieldset[data-channel=${name}] .channel-answer`).innerText()
        if (key.includes('bad')) {
          check((await chan('serverchan')).includes('SendKey 无效'), 'a refused key in plain words: ' + (await chan('serverchan')))
          await page.waitForSelector('.test-summary:has-text("1 个失败")')
        } else {
          check((await chan('serverchan')).includes('成功'), 'ServerChan took it: ' + (await chan('serverchan')))
          await page.waitForSelector('.test-summary:has-text("2 个成功")')
        }
        check((await chan('dingtalk')).includes('未启用'), 'DingTalk not on: ' + (await chan('dingtalk')))
        const paths = pushed.map((p) => p.path).sort()
        equal(paths, ['/' + key + '.send', '/ntfy/typed'].sort(), 'what the channels got')
        const sc = pushed.find((p) => p.path.endsWith('.send'))
        check(decodeURIComponent(sc.body.replace(/\+/g, ' ')).includes('desp=e2e 测试内容'), 'the typed text: ' + sc.body)
        equal(pushed.find((p) => p.path === '/ntfy/typed').auth, 'Bearer tk_typed', 'the typed token')
        const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth)
        check(over <= 0, `/#/push scrolls sideways by ${over}px at ${width}x${height}`)
        await page.waitForSelector('.deliveries li:has-text("测试")')
        await shot('23-push-test-' + (width > 900 ? 'desktop' : 'phone'))
        equal((await call('GET', '/api/user/push')).result, storedPush, 'push settings not stored by a test')
        equal((await call('GET', '/api/x/channels')).result, storedChannels, 'channels not stored by a test')
      }
    } finally {
      if (before) await page.setViewportSize(before)
      await page.goto(base + '/#/') // the typed, unsaved values go with the page
    }
  })

  await step('device page renders its checks', async () => {
    await page.goto(base + '/#/device')
    await page.waitForSelector('.check-item', { timeout: 10000 })
    const names = await page.$$eval('.check-item .check-name', (els) => els.map((e) => e.textContent.trim()))
    check(names.length >= 3, 'checks shown: ' + JSON.stringify(names))
    const badges = await page.$$eval('.check-item .badge', (els) => els.map((e) => e.textContent.trim()))
    check(badges.every((b) => b.length > 0), 'every check has a result: ' + JSON.stringify(badges))
    for (const [width, height, name] of [[1280, 800, 'desktop'], [390, 844, 'phone']]) {
      await page.setViewportSize({ width, height })
      await page.waitForTimeout(200)
      const over = await page.evaluate(() => document.documentElement.scrollWidth - document.documentElement.clientWidth)
      check(over <= 0, `device page scrolls sideways by ${over}px at ${width}x${height}`)
      await shot('14-device-' + name)
    }
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  await step('log window of a running script: 运行中, 停止, run buttons disabled until the end', async () => {
    const loop = 'let i = 0\nsetInterval(() => console.log("tick " + i++), 300)\n'
    const run = await startScript('loop.js', loop)
    await page.waitForSelector('.modal button:has-text("停止")')
    await page.waitForFunction(() => document.querySelector('.log-text')?.value.includes('tick 2'), null, { timeout: 10000 })
    check(await page.locator(run).isDisabled(), 'run button disabled while the run goes')
    await shot('15-log-running-desktop')
    await page.setViewportSize({ width: 390, height: 844 })
    await page.waitForTimeout(300)
    await shot('15-log-running-phone')
    await page.setViewportSize({ width: 1280, height: 800 })
    await page.click('.modal button:has-text("停止")')
    await waitLogEnd()
    await page.waitForSelector('.modal button:has-text("停止")', { state: 'detached' })
    check(!(await page.locator(run).isDisabled()), 'run button enabled after the end')
    await shot('16-log-stopped')
    await closeLog()
  })

  await step('log window follows the newest line after each poll, not once the user scrolls up', async () => {
    const flood = 'let i = 0\nsetInterval(() => { for (let k = 0; k < 6; k++) console.log("line " + i++) }, 250)\n'
    const run = await startScript('flood.js', flood)
    // Past the window's height first.
    await page.waitForFunction(() => {
      const el = document.querySelector('.log-text')
      return el && el.value.includes('line 60') && el.scrollHeight > el.clientHeight * 1.5
    }, null, { timeout: 15000 })
    // Distance from the bottom each time the text grew (sampled between polls).
    const watch = (ms) => page.evaluate(async (ms) => {
      const el = document.querySelector('.log-text')
      const seen = []
      let last = el.value.length
      for (const end = Date.now() + ms; Date.now() < end;) {
        await new Promise((r) => setTimeout(r, 50))
        if (el.value.length !== last) {
          last = el.value.length
          seen.push({ gap: el.scrollHeight - el.scrollTop - el.clientHeight, top: el.scrollTop })
        }
      }
      return seen
    }, ms)
    const following = await watch(3500)
    check(following.length >= 2, 'the text grew on several polls: ' + following.length)
    check(following.every((s) => s.gap <= 2), 'at the bottom after every poll: ' + JSON.stringify(following))
    await shot('18-log-follows')

    // A scroll that a poll overtakes in its first pixels is followed again,
    // as it would be for a user: scroll once more then.
    await page.hover('.log-text')
    let up = false
    for (let i = 0; i < 3 && !up; i++) {
      await page.mouse.wheel(0, -400)
      up = await page.waitForFunction(() => {
        const el = document.querySelector('.log-text')
        return el.scrollHeight - el.scrollTop - el.clientHeight > 100
      }, null, { timeout: 1500 }).then(() => true, () => false)
    }
    check(up, 'scrolled up')
    const held = await page.$eval('.log-text', (el) => el.scrollTop)
    const scrolledUp = await watch(3000)
    check(scrolledUp.length >= 2, 'the text kept growing: ' + scrolledUp.length)
    check(scrolledUp.every((s) => s.top === held && s.gap > 100), 'stays where the user scrolled: ' + JSON.stringify(scrolledUp))
    await shot('18-log-scrolled-up')

    // Back at the bottom, it follows again.
    await page.mouse.wheel(0, 1e6)
    const again = await watch(2500)
    check(again.length >= 1 && again.every((s) => s.gap <= 2), 'follows again at the bottom: ' + JSON.stringify(again))

    await page.click('.modal button:has-text("停止")')
    await waitLogEnd()
    await closeLog()
  })

  await step('run buttons stay disabled with the log window closed until the run ends', async () => {
    const short = 'console.log("short start")\nsetTimeout(() => console.log("short done"), 8000)\n'
    const run = await startScript('short.js', short)
    await closeLog()
    const started = Date.now()
    check(await page.locator(run).isDisabled(), 'run button disabled after closing the window')
    check(await page.locator('button:has-text("检测环境")').isDisabled(), 'environment check disabled too')
    await shot('19-run-closed-window')
    // Other pages (leaving closes the window again) know it too.
    await page.evaluate(() => (location.hash = '#/device'))
    await page.waitForSelector('.check-item', { timeout: 10000 })
    const fixes = page.locator('.check-item button:has-text("修复")')
    for (let i = 0; i < (await fixes.count()); i++) check(await fixes.nth(i).isDisabled(), 'device fix disabled during the run')
    await page.evaluate(() => (location.hash = '#/repos'))
    const check_env = '.actions button:has-text("检测环境")'
    await page.waitForSelector(check_env)
    await page.click('button:has-text("下载仓库")')
    const clone = '.modal button:has-text("下载该仓库")'
    await page.waitForSelector(clone)
    check(await page.locator(clone).isDisabled(), 'clone button disabled on another page during the run')
    check(await page.locator(check_env).isDisabled(), 'environment check disabled on another page during the run')
    equal((await call('GET', '/api/x/run')).result.running, true, 'the run is still going')
    await page.waitForSelector(clone + ':not([disabled])', { timeout: 20000 })
    equal((await call('GET', '/api/x/run')).result.running, false, 'enabled only once the run ended')
    check(Date.now() - started >= 2000, 'not enabled before the run could end')
    check(!(await page.locator(check_env).isDisabled()), 'environment check enabled again')
    // No more asking once the run ended.
    const asks = () => requests.filter((r) => new URL(r.url).pathname === '/api/x/run').length
    const before = asks()
    await sleep(5000)
    equal(asks(), before, 'run state requests after the end')
    const log = await call('GET', '/api/user/logs?t=' + Math.floor(Date.now() / 1000) * 1000)
    check(String(log).includes('short done'), 'the run went to its end: ' + log)
  })

  // Every page in the four variants, with its dialogs open: no serious or
  // critical axe-core finding, and nothing reaching past the viewport.
  await step('every page passes axe-core and fits the viewport, light and dark, desktop and phone', async () => {
    const problems = []
    const look = async (label) => {
      await page.waitForTimeout(150)
      for (const f of await axeFindings(page)) problems.push(`${label}: ${f}`)
      for (const f of await overflowFindings(page)) problems.push(`${label}: ${f}`)
    }
    // Something on every list.
    await call('POST', '/api/user/template', { type: 'v2ex', useName: '检查用', useValue: 'A2=x' })
    await call('POST', '/api/user/custom', { id: 0, name: '检查请求', url: siteBase + '/a11y/a/very/long/path/that/goes/on/and/on/for/a/while?with=a&long=query', method: 'GET', header: [], body: '' })
    await page.goto(base + '/#/scripts')
    await page.setInputFiles('input[type=file]', { name: 'a11y-with-a-long-name.js', mimeType: 'text/javascript', buffer: Buffer.from('console.log(1)\n') })
    await page.waitForSelector('text=a11y-with-a-long-name.js')
    await page.setInputFiles('input[type=file]', { name: 'fails.js', mimeType: 'text/javascript', buffer: Buffer.from('console.log("about to fail")\nprocess.exit(3)\n') })
    await page.waitForSelector('text=fails.js')
    // A run with a failure in the history.
    const idle = waitIdle
    await idle()
    const before = (await call('GET', '/api/x/runs')).result.runs.length
    equal((await call('POST', '/api/run', { action: 'script', filename: 'fails.js' })).success, 0, 'failing run started')
    for (let i = 0; i < 100 && (await call('GET', '/api/x/runs')).result.runs.length === before; i++) await sleep(200)
    await idle()
    let repos = (await call('GET', '/api/user/repos')).result || []
    if (!repos.length) {
      await call('POST', '/api/user/repos', { name: 'a11y 仓库', path: repoDir, action: 'add' })
      repos = (await call('GET', '/api/user/repos')).result
    }
    const modal = (button) => ({ open: async () => { await page.click(button); await page.waitForSelector('.modal') }, close: () => page.keyboard.press('Escape') })
    const editor = (button) => ({ open: async () => { await page.click(button); await page.waitForSelector('.editor') }, close: () => page.click('.editor button:has-text("关闭")') })
    const states = [
      { route: '/#/', ready: '.health-fail', expand: '.raw summary' },
      { route: '/#/deploy', ready: 'text=检查用', dialogs: { 模版配置: modal('.actions button:has-text("添加")') } },
      { route: '/#/custom', ready: 'text=检查请求', dialogs: { 自定义配置: modal('.actions button:has-text("添加")'), 导入: modal('button:has-text("fetch 导入")') } },
      { route: '/#/scripts', ready: 'text=a11y-with-a-long-name.js', dialogs: { 编辑: editor(':is(tr, li):has-text("a11y-with-a-long-name.js") button:has-text("编辑")') } },
      { route: '/#/repos', ready: 'text=' + repos[0].name, dialogs: { 添加仓库: modal('button:has-text("添加仓库")'), 下载仓库: modal('button:has-text("下载仓库")') } },
      { route: '/#/repo/' + repos[0].id, ready: '.tree-entry', dialogs: { 环境变量: modal('button:has-text("环境变量")') } },
      { route: '/#/crons', ready: 'h2:has-text("定时签到")' },
      { route: '/#/push', ready: 'h2:has-text("消息推送")', dialogs: { 测试推送: modal('button:has-text("推送测试")') } },
      { route: '/#/runs', ready: '.run-reason', expand: '.raw summary', dialogs: { 日志: modal('button:has-text("查看日志")') } },
      { route: '/#/device', ready: '.check-item' },
      { route: '/#/updare', ready: 'iframe' },
    ]
    const saved = await browser.context.cookies(base)
    try {
      for (const v of VARIANTS) {
        await useVariant(page, v)
        // The login page and its help, logged out.
        await browser.context.clearCookies()
        await page.goto(base + '/#/login')
        await page.reload()
        await page.waitForSelector('.login-card')
        await look(`${v.name} login`)
        await page.click('text=忘记密码?')
        await page.waitForSelector('.modal')
        await look(`${v.name} login help`)
        await page.keyboard.press('Escape')
        await browser.context.addCookies(saved)
        await page.goto(base + '/#/')
        await page.reload()
        for (const s of states) {
          await page.goto(base + s.route)
          await page.waitForSelector(s.ready, { timeout: 10000 })
          if (s.expand) for (const d of await page.$$(s.expand)) await d.click()
          await look(`${v.name} ${s.route}`)
          for (const [name, d] of Object.entries(s.dialogs || {})) {
            await d.open()
            await look(`${v.name} ${s.route} ${name}`)
            await d.close()
            await page.waitForSelector('.modal, .editor', { state: 'detached' })
          }
        }
        // The log window, and on a phone the menu.
        if (v.width < 900) {
          await page.click('.menu-button')
          await page.waitForSelector('.drawer.open')
          await look(`${v.name} menu`)
          await page.click('.drawer button:has-text("日志记录")')
        } else {
          await page.click('.sidebar button:has-text("日志记录")')
        }
        await page.waitForSelector('.log-text')
        await look(`${v.name} log window`)
        await closeLog()
      }
    } finally {
      await browser.context.addCookies(saved)
      await useVariant(page, VARIANTS[0])
    }
    check(!problems.length, problems.length + ' findings:\n' + problems.join('\n'))
  })

  await step('dialogs take the focus and give it back; a favicon without /favicon.ico', async () => {
    await page.goto(base + '/#/deploy')
    const add = page.locator('.actions button:has-text("添加")')
    await add.focus()
    await add.press('Enter')
    await page.waitForSelector('.modal')
    check(await page.evaluate(() => !!document.activeElement.closest('.modal')), 'focus in the dialog')
    await page.keyboard.press('Escape')
    await page.waitForSelector('.modal', { state: 'detached' })
    check(await page.evaluate(() => document.activeElement.textContent.trim() === '添加'), 'focus back on 添加')
    // Tab stays inside.
    await add.press('Enter')
    await page.waitForSelector('.modal')
    for (let i = 0; i < 12; i++) await page.keyboard.press('Tab')
    check(await page.evaluate(() => !!document.activeElement.closest('.modal')), 'Tab stays in the dialog')
    await page.keyboard.press('Escape')
    // The phone menu: out of the tab order while closed, focused when opened,
    // closed by Escape with the focus back on its button.
    await useVariant(page, VARIANTS[2])
    try {
      await page.goto(base + '/#/custom')
      await page.waitForSelector('.menu-button')
      check(await page.$eval('.drawer', (d) => d.inert), 'closed menu is inert')
      await page.click('.menu-button')
      await page.waitForSelector('.drawer.open')
      check(await page.evaluate(() => !!document.activeElement.closest('.drawer')), 'focus in the open menu')
      await page.keyboard.press('Escape')
      await page.waitForSelector('.drawer:not(.open)', { state: 'attached' })
      check(await page.evaluate(() => document.activeElement.classList.contains('menu-button')), 'focus back on the menu button')
    } finally {
      await useVariant(page, VARIANTS[0])
    }
    const icon = await page.$eval('link[rel=icon]', (l) => l.href)
    check(icon.startsWith('data:image/svg+xml'), 'icon link: ' + icon.slice(0, 40))
    check(!requests.some((r) => r.url.endsWith('/favicon.ico')), 'no /favicon.ico request')
  })

  // The home page's health card, the history read on a phone, the last
  // result after a run from the page, the running indicator, schedules'
  // labels and the question before leaving unsaved rows.
  await step('owner view: health card, history on a phone, live run, schedule labels', async () => {
    const idle = waitIdle
    const upload = async (name, source) => {
      await page.goto(base + '/#/scripts')
      await page.setInputFiles('input[type=file]', { name, mimeType: 'text/javascript', buffer: Buffer.from(source) })
      await page.waitForSelector(`td:has-text("${name}")`)
    }
    await idle()
    await upload('owner-ok.js', 'console.log("all good")\n')
    await upload('owner-bad.js', 'console.log("about to fail")\nprocess.exit(3)\n')
    // 上次结果 follows a run started from the page, without a reload.
    const okRow = 'tr:has(td:has-text("owner-ok.js"))'
    equal((await page.textContent(`${okRow} td[data-label="上次结果"]`)).trim(), '—', 'never ran')
    await page.click(`${okRow} button:has-text("运行")`)
    await waitLogEnd()
    await closeLog()
    await page.waitForSelector(`${okRow} .badge-ok:has-text("成功")`, { timeout: 8000 })
    const count = runCount
    for (let i = 0; i < 2; i++) {
      await idle()
      const before = await count()
      equal((await call('POST', '/api/run', { action: 'script', filename: 'owner-bad.js' })).success, 0, 'failing run started')
      for (let k = 0; k < 100 && (await count()) === before; k++) await sleep(200)
    }
    await idle()

    // Home: the failing script first with its reason and two ways to it.
    await page.goto(base + '/#/')
    const fail = '.health-fail:has-text("owner-bad.js")'
    await page.waitForSelector(fail)
    const first = await page.$eval('.content > .card', (el) => el.querySelector('h2').textContent)
    equal(first, '运行概况', 'the health card comes first')
    check((await page.textContent(`${fail} .run-reason`)).includes('about to fail'), 'the script\'s last line as the reason under the task')
    check(!(await page.isVisible('.health-ok')), 'no 全部正常 with a failure')
    await page.click(`${fail} summary:has-text("详情")`)
    equal((await page.textContent(`${fail} .raw-text`)).trim(), 'about to fail', 'raw line in 详情')
    await page.click(`${fail} a:has-text("查看日志")`)
    await page.waitForSelector('.modal .run-log:has-text("about to fail")')
    const box = await page.$eval('.modal', (el) => { const r = el.getBoundingClientRect(); return [r.top, innerHeight] })
    check(box[0] >= 0 && box[0] < box[1] / 2, 'the log opens in view: ' + box)
    await page.keyboard.press('Escape')

    // History on a phone: reason in sight, 只看失败, a streak, words in Chinese.
    await useVariant(page, VARIANTS[3])
    try {
      await page.goto(base + '/#/runs')
      await page.waitForSelector('.run-row')
      const kinds = await page.$$eval('.run-kind', (els) => els.map((e) => e.textContent))
      check(kinds.every((k) => !/[a-z]/.test(k)), 'kinds in Chinese: ' + kinds)
      const reasonBox = await page.$eval('.run-task:has-text("owner-bad.js") .run-reason', (el) => [el.textContent, el.getBoundingClientRect().width])
      check(reasonBox[0].includes('about to fail') && reasonBox[1] > 0, 'reason visible: ' + reasonBox)
      equal(await page.$$eval('.run-row:first-child .run-task:has-text("owner-bad.js") .dot', (els) => els.map((e) => e.className)), ['dot dot-bad', 'dot dot-bad'], 'streak of the failing script')
      const all = await page.$$eval('.run-row', (els) => els.length)
      await page.check('input[name=only-failing]')
      const failingRuns = await page.$$eval('.run-row', (els) => els.map((e) => e.textContent))
      check(failingRuns.length < all && failingRuns.every((t) => !t.includes('owner-ok.js')), 'only failing runs: ' + failingRuns.length + ' of ' + all)
      await page.click('.run-row:first-child button:has-text("查看日志")')
      await page.waitForSelector('.modal .run-log:has-text("about to fail")')
      const colors = await page.$eval('.run-log', (el) => [getComputedStyle(el).color, getComputedStyle(el).backgroundColor])
      check(colors[0] !== colors[1], 'log readable in the dark: ' + colors)
      check((await overflowFindings(page)).length === 0, 'the log fits the phone')
      await shot('21-runs-log-phone-dark')
      await page.keyboard.press('Escape')
    } finally {
      await useVariant(page, VARIANTS[0])
    }

    // A run going: 运行中 · mm:ss · task with 停止 on the home page, and the
    // header's indicator on another page.
    await upload('owner-loop.js', 'setInterval(() => console.log("tick"), 300)\n')
    equal((await call('POST', '/api/run', { action: 'script', filename: 'owner-loop.js' })).success, 0, 'loop started')
    await page.goto(base + '/#/')
    await page.waitForSelector('.health-live:has-text("运行中 · 00:0")', { timeout: 8000 })
    // The step shows once the run has begun it (the page polls).
    await page.waitForSelector('.health-live:has-text("node owner-loop.js")', { timeout: 8000 })
    const liveText = await page.textContent('.health-live')
    check(liveText.includes('node owner-loop.js') && !liveText.includes('/'), 'the task named: ' + liveText)
    await page.goto(base + '/#/crons')
    await page.waitForSelector('.header-run:has-text("运行中")')
    await page.goto(base + '/#/')
    await page.click('.health-live button:has-text("停止")')
    await page.waitForSelector('.health-live', { state: 'detached', timeout: 10000 })
    await idle()

    // Schedules: the label follows an unsaved edit; leaving asks first.
    await page.goto(base + '/#/crons')
    await page.waitForSelector('h2:has-text("定时签到")')
    await sleep(600) // the saved rows arrive
    const rows = await page.$$eval('.cron-row', (els) => els.length)
    await page.click('.actions button:has-text("添加")')
    const last = page.locator('.cron-row').nth(rows)
    await last.locator('select[aria-label=hours]').selectOption({ label: '23时' })
    await last.locator('select[aria-label=minute]').selectOption({ label: '59分' })
    check((await last.locator('.next-run').textContent()).includes('23:59 (UTC+8) · 未保存'), 'label of the unsaved row')
    const asked = []
    const answer = (accept) => (d) => { asked.push(d.message()); return accept ? d.accept() : d.dismiss() }
    let handler = answer(false)
    page.on('dialog', handler)
    await page.click('.sidebar a:has-text("首页")')
    await sleep(300)
    check(page.url().endsWith('#/crons'), 'stayed after saying no: ' + page.url())
    page.off('dialog', handler)
    handler = answer(true)
    page.on('dialog', handler)
    await page.click('.sidebar a:has-text("首页")')
    await page.waitForSelector('.health')
    page.off('dialog', handler)
    equal(asked.length, 2, 'asked twice')
    check(asked[0].includes('没有保存'), 'the question: ' + asked[0])

    // Once the failing script is gone: 全部正常.
    for (const t of (await call('GET', '/api/user/template')).result || []) await call('DELETE', '/api/user/template/' + t.id)
    for (const c of (await call('GET', '/api/user/custom')).result || []) await call('DELETE', '/api/user/custom/' + c.id)
    for (const name of (await call('GET', '/api/user/scripts')).result || []) {
      if (name !== 'owner-ok.js') await call('DELETE', '/api/user/scripts/' + encodeURIComponent(name))
    }
    for (const r of (await call('GET', '/api/user/repos')).result || []) await call('DELETE', '/api/user/repo/' + r.id)
    await page.reload()
    await page.waitForSelector('.health-ok:has-text("全部正常")')
    await shot('22-home-all-well')
  })

  await step('push: the WeCom and Telegram settings are entered on the page', async () => {
    const before = (await call('GET', '/api/user/push')).result
    await page.goto(base + '/#/push')
    await page.waitForSelector('select[name=wecom-status]')
    await page.selectOption('select[name=wecom-status]', { label: '启用' })
    await page.fill('input[name=wecom-token]', ' ww-new ')
    await page.fill('input[name=wecom-chat]', 'chat-1')
    await page.selectOption('select[name=telegram-status]', { label: '启用' })
    await page.fill('input[name=telegram-token]', '123:abc')
    await page.fill('input[name=telegram-chat]', '-1001')
    await page.click('form.push-form button[type=submit]:has-text("保存")')
    await toast('保存成功')
    const push = (await call('GET', '/api/user/push')).result
    equal([push.workWechat, push.telegram], [{ status: true, accessToken: 'ww-new', chatId: 'chat-1' }, { status: true, chatId: -1001, token: '123:abc' }], 'stored sections')
    equal([push.ftqq, push.dingtalk], [before.ftqq, before.dingtalk], 'the others kept')
  })

  await step('a dead cookie: the home link and the badge open its dialog, the field shows, 保存并运行 checks it', async () => {
    const id = await deadCookieTemplate('旧 Cookie')
    const runsBefore = await runCount()
    // From the home page's link.
    await page.goto(base + '/#/')
    await page.reload()
    await page.click(`.health-fail:has-text("旧 Cookie") a:has-text("更新 Cookie")`)
    await page.waitForSelector('.modal-title:has-text("模版配置")')
    equal(await page.inputValue('input[placeholder=别名]'), '旧 Cookie', 'the template opened')
    await page.keyboard.press('Escape')
    // From the list's badge.
    await page.click(`tr:has(td:has-text("旧 Cookie")) .badge-button:has-text("Cookie 失效")`)
    await page.waitForSelector('.modal .warn:has-text("已失效")')
    const field = 'input[placeholder="请输入Cookie/Token"]'
    equal(await page.getAttribute(field, 'type'), 'password', 'hidden at first')
    await page.click('.modal button:has-text("显示")')
    equal([await page.getAttribute(field, 'type'), await page.inputValue(field)], ['text', 'A2=old'], 'shown')
    await page.fill(field, 'A2=new')
    await page.click('.modal button:has-text("保存并运行")')
    await waitLogEnd()
    await closeLog()
    check(page.url().includes('edit=' + id), 'still on the link from the home page')
    check(!(await page.isVisible('.modal-title:has-text("模版配置")')), 'the dialog stays closed after saving')
    const stored = (await call('GET', '/api/user/template')).result.find((t) => t.id === id)
    equal(stored.useValue, 'A2=new', 'saved before the run')
    await waitIdle()
    const runs = (await call('GET', '/api/x/runs')).result.runs
    equal(runs.length, runsBefore + 1, 'one more run')
    equal(runs[0].tasks.map((t) => t.id), [id], 'the saved template ran')
    await call('DELETE', '/api/user/template/' + id)
  })

  await step('the cookie test: the unsaved cookie tried, nothing stored, a working one saved clears the badge', async () => {
    const id = await deadCookieTemplate('待测 Cookie')
    const runsBefore = await runCount()
    const readLog = () => call('GET', '/api/user/logs?t=' + Math.floor(Date.now() / 1000) * 1000)
    const logBefore = await readLog()
    const row = `tr:has(td:has-text("待测 Cookie"))`
    const field = 'input[placeholder="请输入Cookie/Token"]'
    const verdict = '.modal .cookie-check-verdict'
    const tryCookie = async (cookie, badge) => {
      await page.fill(field, cookie)
      await page.click('.modal button:has-text("测试")')
      await page.waitForSelector(`${verdict} .badge-${badge}`, { timeout: 30000 })
      check(!(await page.isDisabled('.modal button:has-text("测试")')), 'the button is back')
    }
    const before = page.viewportSize()
    try {
      // The home page's badge opens the template's dialog.
      await page.goto(base + '/#/')
      await page.click(`.health-fail:has-text("待测 Cookie") a.badge-link:has-text("Cookie 失效")`)
      await page.waitForSelector('.modal-title:has-text("模版配置")')
      equal(await page.inputValue('input[placeholder=别名]'), '待测 Cookie', 'the template opened from the badge')
      await page.keyboard.press('Escape')
      for (const v of [VARIANTS[0], VARIANTS[3]]) {
        await useVariant(page, v)
        await page.goto(base + '/#/deploy')
        await page.click(`${row} .badge-button:has-text("Cookie 失效")`)
        await page.waitForSelector('.modal-title:has-text("模版配置")')
        await page.click('.modal button:has-text("显示")')
        equal(await page.getAttribute(field, 'type'), 'text', 'the cookie shown')
        await tryCookie('A2=still-dead', 'logged_out')
        check((await page.textContent(verdict)).includes('Cookie 失效'), 'a dead cookie said so: ' + await page.textContent(verdict))
        await tryCookie('A2=works', 'already')
        check((await page.textContent(verdict)).includes('Cookie 有效'), 'a working cookie said so')
        await page.click(`${verdict} summary:has-text("详情")`)
        check((await page.textContent(`${verdict} .raw-text`)).includes('每日登录奖励已领取'), 'the driver\'s lines under 详情')
        const findings = [...await axeFindings(page), ...await overflowFindings(page)]
        equal(findings, [], 'the dialog with its verdict at ' + v.name)
        await shot('23-cookie-test-' + v.name)
        // Nothing was stored: the template, the runs, the log.
        equal((await call('GET', '/api/user/template')).result.find((t) => t.id === id).useValue, 'A2=old', 'the stored cookie')
        equal(await runCount(), runsBefore, 'no run recorded')
        equal(await readLog(), logBefore, 'the log as it was')
        if (v === VARIANTS[0]) {
          await page.keyboard.press('Escape')
          continue
        }
        // Saved: the badge goes at once, here and on the home page.
        await page.click('.modal button[type=submit]:has-text("保存")')
        await page.waitForSelector('.modal-title:has-text("模版配置")', { state: 'detached' })
        await page.waitForSelector(`${row} .badge-already`)
        check(!(await page.isVisible(`${row} .badge-button:has-text("Cookie 失效")`)), 'no Cookie 失效 badge')
        await page.goto(base + '/#/')
        await page.waitForSelector('.health')
        await sleep(800)
        check(!(await page.isVisible('.health-fail:has-text("待测 Cookie")')), 'the home page no longer lists it')
        equal((await call('GET', '/api/user/template')).result.find((t) => t.id === id).useValue, 'A2=works', 'saved')
      }
    } finally {
      await useVariant(page, VARIANTS[0])
      if (before) await page.setViewportSize(before)
      await call('DELETE', '/api/user/template/' + id)
    }
  })

  await step('a library text in a toast: plain words first, the text itself under 详情', async () => {
    await page.goto(base + '/#/device')
    await page.waitForSelector('text=备份与恢复')
    page.once('dialog', (d) => d.accept())
    await page.setInputFiles('input[type=file]', { name: 'backup.gz', mimeType: 'application/gzip', buffer: Buffer.from('not gzip at all') })
    const t = await page.waitForSelector('.toast:has-text("不是有效的备份文件")', { timeout: 10000 })
    await (await t.$('summary')).click()
    equal((await (await t.$('.toast-detail code')).textContent()).trim(), 'not a gzip archive', 'the raw text')
    check(await t.isVisible(), 'opening 详情 keeps the toast')
  })

  await step('dark mode home page', async () => {
    await page.emulateMedia({ colorScheme: 'dark' })
    try {
      for (const [width, height, name] of [[1280, 800, 'desktop'], [390, 844, 'phone']]) {
        await page.setViewportSize({ width, height })
        await page.goto(base + '/#/')
        await page.waitForSelector('.card')
        await page.waitForTimeout(300)
        const bg = await page.evaluate(() => getComputedStyle(document.body).backgroundColor)
        const [r, g, b] = bg.match(/\d+/g).map(Number)
        check(r + g + b < 200, 'dark background: ' + bg)
        await shot('17-home-dark-' + name)
      }
    } finally {
      await page.emulateMedia({ colorScheme: 'light' })
      await page.setViewportSize({ width: 1280, height: 800 })
    }
  })

  await step('request headers, cache-buster and no outside request', async () => {
    const jsonBodies = requests.filter((r) => r.url.startsWith(base + '/api/') && ['POST', 'PUT'].includes(r.method) &&
      !/\/api\/(file\/|user\/scripts$|x\/restore$)/.test(r.url.slice(base.length).split('?')[0]))
    check(jsonBodies.length > 0, 'JSON calls seen')
    for (const r of jsonBodies) {
      equal(r.headers['content-type'], 'application/json;charset=utf-8', 'content type of ' + r.method + ' ' + r.url)
    }
    const fileCalls = requests.filter((r) => /\/api\/file\/(open|list)/.test(r.url))
    check(fileCalls.length >= 2, 'file calls seen')
    for (const r of fileCalls) check(/^text\/plain/.test(r.headers['content-type'] || ''), 'default type for ' + r.url)
    const logs = requests.filter((r) => r.url.includes('/api/user/logs'))
    for (const r of logs) check(/\?t=\d+000$/.test(r.url), 'cache-buster on ' + r.url)
    equal(outside, [], 'requests outside the server')
  })
} catch (e) {
  failed++
  console.log('FAIL setup: ' + (e && e.stack ? e.stack : e))
} finally {
  await browser?.close()
  server.kill('SIGTERM')
  site.close()
  fs.rmSync(work, { recursive: true, force: true })
}
console.log(`screenshots in ${shots}`)
console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
