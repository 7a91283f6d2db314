// Browser test: pages on other origins attack a logged-in browser.
// Usage: node tests/attack.mjs <path to vennick>
// Starts the binary on 127.0.0.1:<free port> and two attacker sites, one on
// another loopback address (127.0.0.2, another site) and one on another port
// of 127.0.0.1 (the same site, another origin). Logs in through the web
// interface, then lets each attacker page try: uploading a script and
// running it with two ordinary forms, a text/plain form to the schedules, a
// no-cors fetch upload, framing the interface, and a link to an uploaded
// .html file whose script would upload and run a script of its own. None
// may store or run anything (the script folder and marker files are
// checked); the interface keeps working in the same browser, and a script
// run from the interface itself does write its marker.
// Prints "N passed, N failed".
import fs from 'node:fs'
import os from 'node:os'
import path from 'node:path'
import http from 'node:http'
import net from 'node:net'
import { spawn } from 'node:child_process'
import { launch } from './browser.mjs'

const [binary] = process.argv.slice(2)
if (!binary) {
  console.error('usage: node tests/attack.mjs <vennick binary>')
  process.exit(2)
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vennick-attack-'))
const sleep = (ms) => new Promise((r) => setTimeout(r, ms))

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

const port = await freePort()
const base = `http://127.0.0.1:${port}`
const store = path.join(work, 'store')
const scripts = path.join(store, 'qd_store', 'scripts', '1')
fs.mkdirSync(store)
const marker = (name) => path.join(work, name + '.ran')
// A script that leaves a marker file when it runs.
const markerScript = (name) => `require('fs').writeFileSync(${JSON.stringify(marker(name))}, 'ran')\n`

const server = spawn(path.resolve(binary), ['--addr', '127.0.0.1', '--port', String(port), '--store', store], {
  cwd: work,
  stdio: ['ignore', 'pipe', 'pipe'],
})
let serverOutput = ''
server.stdout.on('data', (d) => (serverOutput += d))
server.stderr.on('data', (d) => (serverOutput += d))

// The attacker's pages, by path. Each runs its attack on load.
const attackPages = {
  // 1. Upload pwn.js with a multipart form whose file is set by script.
  '/upload-form': `<form id=f method=POST enctype="multipart/form-data" action="${base}/api/user/scripts">
    <input type=file name=file id=file></form>
    <script>
      const dt = new DataTransfer()
      dt.items.add(new File([${JSON.stringify(markerScript('pwn'))}], 'pwn.js', { type: 'text/javascript' }))
      document.getElementById('file').files = dt.files
      document.getElementById('f').submit()
    </script>`,
  // 2. Run it with a text/plain form whose name and value spell JSON.
  '/run-form': `<form id=f method=POST enctype="text/plain" action="${base}/api/run">
    <input name='{"action":"script","filename":"pwn.js","pad":"' value='"}'></form>
    <script>document.getElementById('f').submit()</script>`,
  // 3. Replace the schedules with a text/plain form.
  '/crons-form': `<form id=f method=POST enctype="text/plain" action="${base}/api/user/crons">
    <input name='[{"hours":3,"minute":33,"type":3},{"pad":"' value='"}]'></form>
    <script>document.getElementById('f').submit()</script>`,
  // 4. Upload with fetch, no-cors, with the browser's cookies.
  '/fetch-upload': `<script>
      const fd = new FormData()
      fd.append('file', new File([${JSON.stringify(markerScript('nocors'))}], 'nocors.js', { type: 'text/javascript' }))
      fetch('${base}/api/user/scripts', { method: 'POST', mode: 'no-cors', credentials: 'include', body: fd })
        .then(() => (document.title = 'sent'), () => (document.title = 'sent'))
    </script>`,
  // 5. Frame the interface.
  '/frame': `<iframe id=victim src="${base}/" width=800 height=600></iframe>`,
  // 6. A link to a file that was uploaded as .html.
  '/link': `<a id=go href="${base}/api/user/scripts/page.html">open</a>`,
}

function attacker() {
  return http.createServer((req, res) => {
    const body = attackPages[req.url.split('?')[0]]
    res.writeHead(body ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' })
    res.end(body ? `<!doctype html><html><body>${body}</body></html>` : 'no such page')
  })
}
const otherSite = attacker()
const otherPort = attacker()
await new Promise((r) => otherSite.listen(0, '127.0.0.2', r))
await new Promise((r) => otherPort.listen(0, '127.0.0.1', r))
const attackers = [
  ['another site', `http://127.0.0.2:${otherSite.address().port}`],
  ['another port', `http://127.0.0.1:${otherPort.address().port}`],
]

let passed = 0
let failed = 0
async function step(name, fn) {
  try {
    await fn()
    passed++
    console.log(`ok   ${name}`)
  } catch (e) {
    failed++
    console.log(`FAIL ${name}: ${e && e.stack ? e.stack : e}`)
  }
}
function check(cond, message) {
  if (!cond) throw new Error(message)
}
const scriptFiles = () => (fs.existsSync(scripts) ? fs.readdirSync(scripts).sort() : [])

async function waitForServer() {
  for (let i = 0; i < 100; i++) {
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

let browser
let page
const policyErrors = []
// Calls the API from the service's own page, with its cookie.
const own = (method, url, body) =>
  page.evaluate(async ([m, u, b]) => {
    const init = { method: m, headers: {} }
    if (b !== undefined) {
      init.headers['Content-Type'] = 'application/json;charset=utf-8'
      init.body = JSON.stringify(b)
    }
    return (await fetch(u, init)).json()
  }, [method, url, body])
const ownUpload = (name, text) =>
  page.evaluate(async ([n, t]) => {
    const fd = new FormData()
    fd.append('file', new File([t], n))
    return (await fetch('/api/user/scripts', { method: 'POST', body: fd })).json()
  }, [name, text])

try {
  await waitForServer()
  browser = await launch()
  page = await browser.context.newPage()
  page.on('console', (m) => /Content.Security.Policy/i.test(m.text()) && policyErrors.push(m.text()))

  await step('log in through the interface', async () => {
    await page.goto(base + '/#/login')
    await page.fill('input[placeholder=请输入登陆账号]', 'owner')
    await page.fill('input[placeholder=请输入登陆密码]', 'pass-word')
    await Promise.all([page.waitForEvent('load'), page.click('button:has-text("登录")')])
    await page.waitForSelector('.info-row')
    const cookie = (await browser.context.cookies(base)).find((c) => c.name === 'sessionid')
    check(cookie && cookie.sameSite === 'Lax', 'sessionid is SameSite=Lax: ' + JSON.stringify(cookie))
  })
  const crons = JSON.stringify((await own('GET', '/api/user/crons')).result)

  for (const [who, origin] of attackers) {
    const attack = await browser.context.newPage()
    // Opens an attacker page and waits until its form has been sent to
    // the service (the browser shows the service's answer).
    const visit = async (p) => {
      await attack.goto(origin + p)
      await attack.waitForURL((u) => u.href.startsWith(base), { timeout: 5000 })
      await sleep(300)
    }

    await step(`${who}: the upload form stores no script`, async () => {
      await visit('/upload-form')
      check(!scriptFiles().includes('pwn.js'), 'pwn.js stored: ' + scriptFiles())
    })

    await step(`${who}: the run form runs no script`, async () => {
      // The script is there (put by the owner), so only the guard stops it.
      equal((await ownUpload('pwn.js', markerScript('pwn'))).success, 0, 'own upload')
      await visit('/run-form')
      await sleep(2500)
      check(!fs.existsSync(marker('pwn')), 'the script ran')
      equal((await own('DELETE', '/api/user/scripts/pwn.js')).success, 0, 'own delete')
    })

    await step(`${who}: the text/plain form leaves the schedules alone`, async () => {
      await visit('/crons-form')
      equal(JSON.stringify((await own('GET', '/api/user/crons')).result), crons, 'schedules')
    })

    await step(`${who}: the no-cors fetch uploads nothing`, async () => {
      await attack.goto(origin + '/fetch-upload')
      await attack.waitForFunction(() => document.title === 'sent', null, { timeout: 5000 })
      await sleep(300)
      check(!scriptFiles().includes('nocors.js'), 'nocors.js stored')
    })

    await step(`${who}: the interface does not load in a frame`, async () => {
      await attack.goto(origin + '/frame')
      await sleep(1500)
      const frame = attack.frames().find((f) => f !== attack.mainFrame())
      check(frame, 'no frame')
      const loaded = await frame.evaluate(() => !!document.querySelector('#app')).catch(() => false)
      check(!loaded, 'the interface loaded inside the attacker page')
    })
    await attack.close()
  }

  await step('a link to an uploaded .html file runs nothing', async () => {
    // What one forged upload would have left behind, put by the owner here.
    const backdoor = `<!doctype html><html><body><p id=text>page</p><script>
      const fd = new FormData()
      fd.append('file', new File([${JSON.stringify(markerScript('backdoor'))}], 'backdoor.js'))
      fetch('/api/user/scripts', { method: 'POST', body: fd })
        .then(() => fetch('/api/run', { method: 'POST', body: JSON.stringify({ action: 'script', filename: 'backdoor.js' }) }))
        .then(() => (document.title = 'owned'))
    </script></body></html>`
    equal((await ownUpload('page.html', backdoor)).success, 0, 'own upload of page.html')
    for (const [who, origin] of attackers) {
      const attack = await browser.context.newPage()
      await attack.goto(origin + '/link')
      await Promise.all([attack.waitForEvent('load'), attack.click('#go')])
      await sleep(2000)
      equal(await attack.evaluate(() => document.contentType), 'text/plain', who + ': type of the opened file')
      check((await attack.title()) !== 'owned', who + ': the page script ran')
      await attack.close()
    }
    // Opened from the owner's own page too.
    await page.goto(base + '/api/user/scripts/page.html')
    await sleep(2000)
    check(!scriptFiles().includes('backdoor.js'), 'backdoor.js stored: ' + scriptFiles())
    check(!fs.existsSync(marker('backdoor')), 'the backdoor ran')
  })

  await step('the interface still works: scripts page, a script run writes its marker', async () => {
    await page.goto(base + '/#/home')
    await page.waitForSelector('.info-row')
    equal((await ownUpload('ok.js', markerScript('ok'))).success, 0, 'own upload of ok.js')
    await page.goto(base + '/#/scripts')
    await page.waitForSelector('td:has-text("ok.js")')
    equal((await own('POST', '/api/run', { action: 'script', filename: 'ok.js' })).success, 0, 'own run')
    for (let i = 0; i < 300 && !fs.existsSync(marker('ok')); i++) await sleep(100)
    check(fs.existsSync(marker('ok')), 'the own run left no marker: the checks above would not see a run')
    equal(scriptFiles(), ['ok.js', 'page.html'], 'script folder')
    equal((fs.statSync(path.join(scripts, 'ok.js')).mode & 0o777).toString(8), '600', 'mode of an uploaded script')
    equal(policyErrors, [], 'content policy errors on the service page')
  })
} catch (e) {
  failed++
  console.log('FAIL setup: ' + (e && e.stack ? e.stack : e))
} finally {
  await browser?.close()
  server.kill('SIGTERM')
  otherSite.close()
  otherPort.close()
  fs.rmSync(work, { recursive: true, force: true })
}

function equal(a, b, message) {
  const ja = JSON.stringify(a)
  const jb = JSON.stringify(b)
  if (ja !== jb) throw new Error(`${message}: got ${ja}, want ${jb}`)
}

console.log(`${passed} passed, ${failed} failed`)
process.exit(failed ? 1 : 0)
