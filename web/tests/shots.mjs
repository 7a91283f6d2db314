// Screenshots of every page, its dialogs and the log window in the four
// variants (1280x800 and 390x844, light and dark), taken from the real
// binary with some data in it: a failing and a passing script, a template
// against a fake site, a custom request, a repository and schedules. Each
// shot is also checked with axe-core and for elements past the viewport;
// the findings are printed (the browser tests fail on them).
// Usage: node tests/shots.mjs <vennick binary> <out dir>  (keep out of the repository)
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import http from 'node:http'
import net from 'node:net'
import { spawn } from 'node:child_process'
import { launch } from './browser.mjs'
import { VARIANTS, useVariant, axeFindings, overflowFindings } from './pagecheck.mjs'

const [binary, outArg] = process.argv.slice(2)
if (!binary) {
  console.error('usage: node tests/shots.mjs <vennick binary> <out dir>')
  process.exit(2)
}
const out = path.resolve(outArg || path.join(os.tmpdir(), 'vennick-shots'))
fs.mkdirSync(out, { recursive: true })
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vennick-shots-'))
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

const site = http.createServer((req, res) => {
  req.resume()
  res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' })
  res.end('<html><body><p>fake site</p></body></html>')
})
await new Promise((r) => site.listen(0, '127.0.0.1', r))
const siteBase = `http://127.0.0.1:${site.address().port}`
const port = await new Promise((resolve) => {
  const s = net.createServer().listen(0, '127.0.0.1', () => {
    const { port: free } = s.address()
    s.close(() => resolve(free))
  })
})
const base = `http://127.0.0.1:${port}`
const store = path.join(work, 'store')
fs.mkdirSync(store)
const env = { ...process.env }
for (const s of ['V2EX', 'SMZDM', 'SMZDM_USER', 'TIEBA', 'BAIDU_WAP', 'ACFUN', 'BILIBILI_LIVE', 'MUSIC163', 'HAO4K', 'HAO4KSJ',
  'MYDIGIT', 'POJIE52', 'HOSTLOC', 'CHIPHELL', 'SERVERCHAN', 'DINGTALK', 'NPM_REGISTRY']) env['VENNICK_BASE_' + s] = siteBase
const server = spawn(path.resolve(binary), ['--addr', '127.0.0.1', '--port', String(port), '--store', store], { env, cwd: work, stdio: 'ignore' })
for (let i = 0; i < 100; i++) {
  if (await fetch(base + '/').then((r) => r.ok, () => false)) break
  await sleep(100)
}
const repoDir = path.join(work, 'repo')
fs.mkdirSync(path.join(repoDir, 'lib'), { recursive: true })
fs.writeFileSync(path.join(repoDir, 'index.js'), 'console.log("repo")\n')
fs.writeFileSync(path.join(repoDir, 'lib', 'util.js'), 'module.exports = 1\n')
fs.writeFileSync(path.join(repoDir, 'package.json'), '{"name":"demo"}\n')

const { context, close } = await launch()
const page = await context.newPage()
const call = (method, url, body) => page.evaluate(async ([m, u, b]) => {
  const init = { method: m, headers: b === undefined ? {} : { 'Content-Type': 'application/json;charset=utf-8' } }
  if (b !== undefined) init.body = JSON.stringify(b)
  return (await fetch(u, init)).json().catch(() => null)
}, [method, url, body])
const idle = async () => {
  for (let i = 0; i < 150 && (await call('GET', '/api/x/run'))?.result?.running; i++) await sleep(200)
  await sleep(400)
}
const findings = []
let n = 0
async function shot(variant, name) {
  await sleep(200)
  const file = `${String(++n).padStart(3, '0')}-${variant.name}-${name}.png`
  await page.screenshot({ path: path.join(out, file), fullPage: true })
  for (const f of [...(await axeFindings(page)), ...(await overflowFindings(page))]) findings.push(`${file}: ${f}`)
}

try {
  // Log in (the first login creates the account) and fill the store.
  await page.goto(base + '/#/login')
  await page.fill('input[placeholder=请输入登陆账号]', 'owner')
  await page.fill('input[placeholder=请输入登陆密码]', 'owner-pass')
  await Promise.all([page.waitForEvent('load'), page.click('button:has-text("登录")')])
  await page.waitForSelector('.info-row')
  await call('POST', '/api/user/template', { type: 'v2ex', useName: '我的 V2EX', useValue: 'A2=x' })
  await call('POST', '/api/user/custom', { id: 0, name: '每日请求', url: siteBase + '/daily/check-in?with=a-long-query-string', method: 'GET', header: [], body: '' })
  await call('POST', '/api/user/custom', { id: 0, name: '连不上的站点', url: 'http://127.0.0.1:9/never', method: 'GET', header: [], body: '' })
  await call('POST', '/api/user/repos', { name: '示例仓库', path: repoDir, action: 'add' })
  await call('POST', '/api/user/crons', [{ hours: 8, minute: 30, type: 0 }, { hours: 21, minute: 5, type: 1 }])
  await page.goto(base + '/#/scripts')
  for (const [name, source] of [['good.js', 'console.log("ok")\n'], ['broken.js', 'console.log("boom")\nprocess.exit(2)\n']]) {
    await page.setInputFiles('input[type=file]', { name, mimeType: 'text/javascript', buffer: Buffer.from(source) })
    await page.waitForSelector(`td:has-text("${name}")`)
  }
  const customs = (await call('GET', '/api/user/custom')).result
  const templates = (await call('GET', '/api/user/template')).result
  for (const body of [{ action: 'script', filename: 'good.js' }, { action: 'script', filename: 'broken.js' },
    { action: 'template', id: templates[0].id }, ...customs.map((c) => ({ action: 'custom', id: c.id })), { action: 'script', filename: 'broken.js' }]) {
    await idle()
    await call('POST', '/api/run', body)
  }
  await idle()
  const repo = (await call('GET', '/api/user/repos')).result[0]
  const runs = (await call('GET', '/api/x/runs')).result.runs

  const modal = (button) => async () => { await page.click(button); await page.waitForSelector('.modal') }
  const pages = [
    { name: 'home', route: '/#/', ready: '.health' },
    { name: 'deploy', route: '/#/deploy', ready: 'td', dialogs: { 'template-dialog': modal('tr button:has-text("编辑")') } },
    { name: 'custom', route: '/#/custom', ready: 'td', dialogs: { 'custom-dialog': modal('.actions button:has-text("添加")'), 'fetch-import': modal('button:has-text("fetch 导入")') } },
    { name: 'scripts', route: '/#/scripts', ready: 'td', dialogs: { editor: async () => { await page.click('tr button:has-text("编辑")'); await page.waitForSelector('.editor') } } },
    { name: 'repos', route: '/#/repos', ready: 'td', dialogs: { 'add-repo': modal('button:has-text("添加仓库")'), 'clone-repo': modal('button:has-text("下载仓库")') } },
    { name: 'repo', route: '/#/repo/' + repo.id, ready: '.tree-entry', dialogs: { env: modal('button:has-text("环境变量")') } },
    { name: 'crons', route: '/#/crons', ready: '.cron-row' },
    { name: 'push', route: '/#/push', ready: 'form.push-form', dialogs: { 'test-push': modal('button:has-text("推送测试")') } },
    { name: 'runs', route: '/#/runs', ready: '.run-row', dialogs: { log: modal('.run-row button:has-text("查看日志")') } },
    { name: 'runs-failing', route: '/#/runs', ready: '.run-row', before: () => page.check('input[name=only-failing]') },
    { name: 'device', route: '/#/device', ready: '.check-item' },
    { name: 'updare', route: '/#/updare', ready: 'iframe' },
  ]
  for (const v of VARIANTS) {
    await useVariant(page, v)
    for (const p of pages) {
      await page.goto(base + p.route)
      await page.waitForSelector(p.ready, { timeout: 10000 })
      if (p.before) await p.before()
      await shot(v, p.name)
      for (const [name, open] of Object.entries(p.dialogs || {})) {
        await open()
        await shot(v, `${p.name}-${name}`)
        if (await page.isVisible('.editor')) await page.click('.editor button:has-text("关闭")')
        else await page.keyboard.press('Escape')
        await page.waitForSelector('.modal, .editor', { state: 'detached' })
      }
    }
    await page.goto(base + '/#/')
    await page.waitForSelector('.health')
    if (v.width < 900) {
      await page.click('.menu-button')
      await page.waitForSelector('.drawer.open')
      await shot(v, 'menu')
      await page.click('.drawer button:has-text("日志记录")')
    } else {
      await page.click('.sidebar button:has-text("日志记录")')
    }
    await page.waitForSelector('.log-text')
    await shot(v, 'log-window')
    await page.click('.modal button:has-text("关闭")')
    // The login page, logged out.
    const cookies = await context.cookies(base)
    await context.clearCookies()
    await page.goto(base + '/#/login')
    await page.reload()
    await page.waitForSelector('.login-card')
    await shot(v, 'login')
    await context.addCookies(cookies)
    await page.goto(base + '/#/')
    await page.reload()
  }
  console.log(`${n} screenshots in ${out} (runs recorded: ${runs.length})`)
  console.log(findings.length ? findings.join('\n') : 'no axe-core or viewport findings')
} finally {
  await close()
  server.kill('SIGTERM')
  site.close()
  fs.rmSync(work, { recursive: true, force: true })
}
process.exit(findings.length ? 1 : 0)
