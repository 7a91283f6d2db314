// A small stand-in for the vennick API, for developing and screenshotting the
// pages without the real binary: serves a built bundle (<root>/dist) at / and
// /assets/, and answers the API with canned envelopes kept in memory.
// Usage: node tests/mock-server.mjs <bundle root> [port]
import http from 'node:http'
import fs from 'node:fs'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { spawn } from 'node:child_process'

const TYPES = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.css': 'text/css; charset=utf-8' }

const CATALOGUE = Object.fromEntries([
  ['acfun', 'AcFun弹幕视频网'], ['bilibili', '哔哩哔哩 (゜-゜)つロ 干杯~'], ['chiphell', 'Chiphell'], ['hao4k', '好4K'],
  ['hao4ksj', '4K世界'], ['hostloc', 'HostLoc'], ['music163', '网易云音乐'], ['mydigit', '数码之家'], ['pojie52', '吾爱破解论坛'],
  ['smzdm', '什么值得买（网页版）'], ['tieba', '百度贴吧（wrap）'], ['tieba_web', '百度贴吧（网页版）'],
  ['tieba_webauto', '百度贴吧（网页一键签到）'], ['v2ex', 'V2EX'],
].map(([key, name]) => [key, { name, msg: '', url: 'http://127.0.0.1:9/' + key }]))

function envelope(res, body) {
  const text = JSON.stringify(body).replace(/</g, '\\u003c').replace(/>/g, '\\u003e').replace(/&/g, '\\u0026')
  res.writeHead(200, { 'Content-Type': 'application/json; charset=utf-8' })
  res.end(text)
}
const okay = (res, result) => envelope(res, result === undefined ? { success: 0 } : { success: 0, result })
const refuse = (res, message) => envelope(res, { success: -1, message })

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = []
    req.on('data', (c) => chunks.push(c))
    req.on('end', () => resolve(Buffer.concat(chunks)))
  })
}

// Minimal multipart reader: returns { name: { filename, data } }.
function multipart(req, body) {
  const m = /boundary=(?:"([^"]+)"|([^;]+))/.exec(req.headers['content-type'] || '')
  if (!m) return null
  const boundary = Buffer.from('--' + (m[1] || m[2]))
  const parts = {}
  let pos = body.indexOf(boundary)
  while (pos >= 0) {
    const next = body.indexOf(boundary, pos + boundary.length)
    if (next < 0) break
    const part = body.subarray(pos + boundary.length + 2, next - 2)
    const split = part.indexOf('\r\n\r\n')
    const head = part.subarray(0, split).toString()
    const name = /name="([^"]*)"/.exec(head)?.[1]
    const filename = /filename="([^"]*)"/.exec(head)?.[1]
    if (name) parts[name] = { filename, data: part.subarray(split + 4) }
    pos = next
  }
  return parts
}

export function createMock({ root, log = () => {} }) {
  const state = {
    users: [],
    token: null,
    templates: [],
    customs: [],
    crons: null,
    scripts: new Map(),
    push: {
      workWechat: { status: false, accessToken: 'ww', chatId: 'c1' },
      dingtalk: { status: false, accessToken: '', secret: '' },
      telegram: { status: true, chatId: 42, token: 'tg' },
      ftqq: { status: false, key: '' },
    },
    repos: [],
    log: Buffer.alloc(0),
    lastLoad: '',
    nextId: 1,
    requests: [],
  }

  function appendLog(text) {
    state.log = Buffer.concat([state.log, Buffer.from(text)])
  }
  // A run: empties the log, writes a few lines (or the output of a script
  // run with node), then the end marker.
  function startRun(name, script) {
    state.log = Buffer.alloc(0)
    const lines = [`开始运行 ${name}`, '请求 1 完成', '请求 2 完成', '签到成功']
    if (script !== undefined) {
      const child = spawn(process.execPath, ['-e', script])
      child.stdout.on('data', (d) => appendLog(d.toString()))
      child.on('close', () => appendLog('\nq===END===d'))
      return
    }
    lines.forEach((l, i) => setTimeout(() => appendLog(`2024/03/05 09:07:0${i} ${l}\n`), 300 * (i + 1)))
    setTimeout(() => appendLog('\nq===END===d'), 300 * (lines.length + 1))
  }

  function listDir(dir) {
    const skip = new Set(['.git', '.gitignore', 'node_modules'])
    const out = fs.readdirSync(dir, { withFileTypes: true })
      .filter((e) => !skip.has(e.name))
      .map((e) => ({ name: e.name, path: path.join(dir, e.name), isDir: e.isDirectory() }))
    out.sort((a, b) => (a.isDir === b.isDir ? (a.name < b.name ? -1 : 1) : a.isDir ? -1 : 1))
    return out.length ? out : null
  }
  const inRepo = (p) => state.repos.some((r) => p === r.path || p.startsWith(r.path + '/'))

  function serveStatic(res, file) {
    const full = path.join(root, file)
    if (!full.startsWith(root) || !fs.existsSync(full) || fs.statSync(full).isDirectory()) {
      res.writeHead(404)
      return res.end()
    }
    res.writeHead(200, { 'Content-Type': TYPES[path.extname(full)] || 'application/octet-stream' })
    res.end(fs.readFileSync(full))
  }

  function sendLog(req, res) {
    const data = state.log
    const range = /^bytes=(\d+)-$/.exec(req.headers.range || '')
    if (range) {
      const start = Number(range[1])
      if (start >= data.length) {
        res.writeHead(416, { 'Content-Range': `bytes */${data.length}` })
        return res.end()
      }
      res.writeHead(206, { 'Content-Type': 'text/plain; charset=utf-8', 'Content-Range': `bytes ${start}-${data.length - 1}/${data.length}` })
      return res.end(data.subarray(start))
    }
    res.writeHead(200, { 'Content-Type': 'text/plain; charset=utf-8' })
    res.end(data)
  }

  async function api(req, res, url) {
    const body = await readBody(req)
    const p = url.pathname
    const m = req.method
    state.requests.push({ method: m, path: p, search: url.search, headers: req.headers, body: body.toString() })
    let json
    const parse = () => {
      try {
        json = JSON.parse(body.toString())
        return true
      } catch (e) {
        refuse(res, 'unexpected end of JSON input')
        return false
      }
    }
    if (p === '/api/available-template' && m === 'GET') return okay(res, CATALOGUE)
    if (p === '/api/action/login' && m === 'POST') {
      if (!parse()) return
      const login = String(json.login || '').trim()
      const password = String(json.password || '').trim()
      let user = state.users.find((u) => u.name === login && u.password === password)
      if (!user && state.users.length === 0) {
        user = { id: 1, name: login, password, levle: 9 }
        state.users.push(user)
      }
      if (!user) return refuse(res, '账号或密码错误')
      state.token = 'tok' + Date.now()
      res.setHeader('Set-Cookie', `sessionid=${state.token}; Path=/; Max-Age=2419200; HttpOnly`)
      return okay(res, { token: state.token, user: { id: user.id, name: user.name, levle: 9 } })
    }
    const cookie = /(?:^|;\s*)sessionid=([^;]+)/.exec(req.headers.cookie || '')
    if (!cookie || cookie[1] !== state.token) return envelope(res, { success: -1, scope: -3001, message: '请先登录' })
    const user = state.users[0]
    const seg = p.split('/').slice(1) // api, user, ...
    const id = seg[3]

    switch (`${m} ${seg.slice(0, 3).join('/')}`) {
      case 'GET api/user/info': return okay(res, { id: user.id, name: user.name, levle: 9 })
      case 'GET api/system/info': return okay(res, { systemTime: '2024-3-5 09:07:02', version: '3.1.2', userCount: state.users.length, lastDate: state.lastLoad, cronCount: (state.crons || []).length })
      case 'GET api/user/template': return okay(res, state.templates.length ? state.templates : null)
      case 'POST api/user/template': {
        if (!parse()) return
        const t = { id: state.nextId++, type: json.type, useName: json.useName, useValue: json.useValue }
        state.templates.push(t)
        return okay(res, t)
      }
      case 'PUT api/user/template': {
        if (!parse()) return
        const t = state.templates.find((x) => x.id === json.id)
        if (t) Object.assign(t, { type: json.type, useName: json.useName, useValue: json.useValue })
        return okay(res)
      }
      case 'DELETE api/user/template':
        state.templates = state.templates.filter((x) => String(x.id) !== id)
        return okay(res)
      case 'GET api/user/custom': return okay(res, state.customs)
      case 'POST api/user/custom': {
        if (!parse()) return
        const c = { ...json, id: state.nextId++ }
        state.customs.push(c)
        return okay(res, c)
      }
      case 'PUT api/user/custom': {
        if (!parse()) return
        const i = state.customs.findIndex((x) => x.id === json.id)
        if (i < 0) return refuse(res, 'record not found')
        state.customs[i] = json
        return okay(res)
      }
      case 'DELETE api/user/custom':
        state.customs = state.customs.filter((x) => String(x.id) !== id)
        return okay(res)
      case 'GET api/user/crons': return okay(res, state.crons)
      case 'POST api/user/crons':
        if (!parse()) return
        state.crons = json
        return okay(res)
      case 'GET api/user/scripts':
        if (id) {
          if (!state.scripts.has(decodeURIComponent(id))) {
            res.writeHead(404, { 'Content-Type': 'text/plain' })
            return res.end('404 page not found')
          }
          res.writeHead(200, { 'Content-Type': 'text/javascript; charset=utf-8' })
          return res.end(state.scripts.get(decodeURIComponent(id)))
        }
        return okay(res, state.scripts.size ? [...state.scripts.keys()] : null)
      case 'POST api/user/scripts': {
        const parts = multipart(req, body)
        if (!parts || !parts.file) return refuse(res, 'http: no such file')
        state.scripts.set(path.basename(parts.file.filename), parts.file.data.toString())
        return okay(res)
      }
      case 'DELETE api/user/scripts': {
        const name = decodeURIComponent(id || '')
        if (!state.scripts.delete(name)) return refuse(res, '该文件不存在')
        return okay(res)
      }
      case 'GET api/user/logs': return sendLog(req, res)
      case 'GET api/user/push': return okay(res, state.push)
      case 'POST api/user/push':
        if (!parse()) return
        state.push = json
        return okay(res)
      case 'GET api/user/repos': return okay(res, state.repos)
      case 'POST api/user/repos': {
        if (!parse()) return
        if (json.action === 'clone') {
          startRun('clone')
          return okay(res, null)
        }
        if (!json.path || !json.path.startsWith('/')) return refuse(res, '请使用绝对路径')
        if (!fs.existsSync(json.path)) return refuse(res, 'stat ' + json.path + ': no such file or directory')
        const r = { id: state.nextId++, action: '', name: json.name.trim(), path: json.path.trim(), value: null }
        state.repos.push(r)
        return okay(res, r)
      }
      case 'GET api/user/repo': {
        const r = state.repos.find((x) => String(x.id) === id)
        if (!r) return refuse(res, 'record not found')
        return okay(res, { repoInfo: r, files: listDir(r.path) })
      }
      case 'POST api/user/repo':
        if (!parse()) return
        if (!['run', 'pull', 'install'].includes(json.action)) return refuse(res, 'not found action')
        startRun('repo ' + json.action)
        return okay(res)
      case 'PUT api/user/repo': {
        if (!parse()) return
        const r = state.repos.find((x) => x.id === json.id)
        if (r) r.value = json.value ?? null
        return okay(res)
      }
      case 'DELETE api/user/repo':
        state.repos = state.repos.filter((x) => String(x.id) !== id)
        return okay(res)
      case 'POST api/run':
        if (!parse()) return
        state.lastLoad = '2024-3-5 09:07:02'
        if (!['custom', 'script', 'template', 'load-node', 'init-script'].includes(json.action)) return refuse(res, 'not found action')
        if (json.action === 'script') {
          if (!state.scripts.has(json.filename)) return refuse(res, 'not found index')
          startRun('script', state.scripts.get(json.filename))
        } else {
          startRun(json.action)
        }
        return okay(res)
      case 'POST api/push': return okay(res)
      case 'POST api/file/open': {
        if (!parse()) return
        if (!json.path || json.path === '/' || json.path === './') return refuse(res, 'path is empty')
        if (!inRepo(json.path)) return refuse(res, '不在仓库内的路径')
        const type = json.path.endsWith('.json') ? 'application/json' : 'text/javascript; charset=utf-8'
        res.writeHead(200, { 'Content-Type': type })
        return res.end(fs.readFileSync(json.path))
      }
      case 'POST api/file/list':
        if (!parse()) return
        if (!inRepo(json.path)) return refuse(res, '不在仓库内的路径')
        return okay(res, { files: listDir(json.path) })
      case 'POST api/file/upload': {
        const parts = multipart(req, body)
        if (!parts || !parts.file) return refuse(res, 'http: no such file')
        const dest = parts.destination?.data.toString()
        if (dest === undefined) return refuse(res, 'not found destination')
        if (!inRepo(dest)) return refuse(res, '不在仓库内的路径')
        fs.writeFileSync(dest, parts.file.data)
        return okay(res)
      }
    }
    res.writeHead(404, { 'Content-Type': 'text/plain' })
    res.end('404 page not found')
  }

  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x')
    log(req.method, url.pathname)
    if (url.pathname === '/') return serveStatic(res, 'dist/index.html')
    if (url.pathname.startsWith('/assets/')) return serveStatic(res, decodeURIComponent(url.pathname.slice(8)))
    if (url.pathname.startsWith('/api/')) return api(req, res, url)
    res.writeHead(404, { 'Content-Type': 'text/plain' })
    res.end('404 page not found')
  })
  return { server, state, appendLog, startRun }
}

// Run directly: node tests/mock-server.mjs <bundle root> [port], or with the
// binary's options (--addr A --port P --store S) and the bundle root in
// MOCK_BUNDLE, so tests/e2e.mjs can be tried against it.
if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const args = process.argv.slice(2)
  const opt = (name) => (args.indexOf(name) >= 0 ? args[args.indexOf(name) + 1] : undefined)
  const root = path.resolve(process.env.MOCK_BUNDLE || (args[0] && !args[0].startsWith('--') ? args[0] : 'dist/..'))
  const port = Number(opt('--port') ?? args[1] ?? 0)
  const { server } = createMock({ root })
  server.listen(port, opt('--addr') || '127.0.0.1', () => console.log(`mock at http://127.0.0.1:${server.address().port}/`))
}
