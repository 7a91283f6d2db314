// Soak load: many concurrent clients on every endpoint of a running service
// for a bounded time. Each client logs in as one of the client users and
// loops over a weighted mix of operations: profile, template and custom
// CRUD, schedules, scripts (list, read, upload, delete), log polling, push
// settings and test pushes, repositories and their files, system info and
// the catalogue, logins. One client per user also starts runs (a script that
// prints fast, a template, a custom request) and follows the log until the
// end marker, as the web interface does.
//
// Every answer is checked: an envelope must say "success" 0, a file answer
// must be status 200. Anything else counts as an error and is written to the
// errors file. Counts are written to the stats file every few seconds and at
// the end.
//
// Usage: node clients.mjs CONFIG_JSON
//   {"base":"http://127.0.0.1:PORT","seconds":180,"clients":64,
//    "users":[{"name":"c1","password":"...","repo":"/abs/dir"}, ...],
//    "password":"...","fake":"http://127.0.0.1:PORT2",
//    "stats":"/path/stats.json","errors":"/path/errors.txt"}
import http from 'node:http';
import fs from 'node:fs';
import { monitorEventLoopDelay } from 'node:perf_hooks';
import { AsyncLocalStorage } from 'node:async_hooks';

const config = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const base = new URL(config.base);
// Idle kept-alive sockets are dropped after 3 s, before the service's 5 s
// keep-alive time-out closes them, as a browser does, so that no request is
// sent on a socket the service is closing at that moment.
const agent = new http.Agent({ keepAlive: true, maxSockets: Infinity, timeout: 3000 });
const END = '\nq===END===d';
// The service keeps at most 16 connections per client address, as from one
// browser; the clients share out 16 loopback addresses (127.0.0.2 to
// 127.0.0.17), four clients to an address.
const ADDRESSES = 16;
const clientAddress = new AsyncLocalStorage();
const deadline = Date.now() + config.seconds * 1000;

const stats = {
  requests: 0,
  errors: 0,
  byOp: {},
  // Log downloads cut short because a run of the same user emptied the log
  // while it was being sent (the log is shared by all runs of a user; a
  // static file server cuts the answer the same way). Counted apart.
  logReadsCut: 0,
  // Requests sent again because the service had closed the kept-alive
  // socket they went out on: when this process is starved of CPU it can
  // take a socket from its idle pool after the service's 5 s keep-alive
  // time has run out, before it sees the close. The service never saw
  // those requests; browsers send them again the same way.
  resent: 0,
  // The longest this process's event loop was held up, in ms.
  loopDelayMax: 0,
  runsStarted: 0,
  runsEnded: 0,
  logins: 0,
  latency: { p50: 0, p90: 0, p99: 0, max: 0 },
  // The slowest answer per operation, in ms, and when it was asked for
  // (ISO time of the request's start).
  slowest: {},
  slowestAt: {},
  // Per 5-second window of request starts: [window start (ms since the
  // epoch), requests, slowest ms, its operation, logins]; answered requests
  // only.
  windows: [],
  finished: false,
};
// Latency histogram in 1 ms buckets up to 60 s.
const buckets = new Uint32Array(60001);
let errorLines = 0;

function recordError(op, detail) {
  stats.errors++;
  if (errorLines < 200) {
    errorLines++;
    fs.appendFileSync(config.errors, `${new Date().toISOString()} ${op}: ${detail}\n`);
  }
}

// After a long stall several idle sockets may have been closed: each is
// tried and dropped in turn, up to seven.
async function request(method, path, options = {}) {
  for (let attempt = 1; ; attempt++) {
    const res = await send(method, path, options, attempt < 8);
    if (!res.resend) return res;
    stats.resent++;
  }
}

function send(method, path, { body, headers = {}, cookie, op = '' } = {}, mayResend = false) {
  return new Promise((resolve) => {
    const h = { ...headers };
    if (cookie) h.Cookie = `sessionid=${cookie}`;
    if (body !== undefined) h['Content-Length'] = Buffer.byteLength(body);
    const started = Date.now();
    const req = http.request(
      // The request's own time-out is given here, not with setTimeout():
      // this way it replaces the agent's 3 s idle time-out as soon as the
      // socket is handed out, not only once a new socket's connect event
      // is seen, which can come after 3 s when this process is starved.
      {
        host: base.hostname,
        port: base.port,
        localAddress: clientAddress.getStore(),
        method,
        path,
        headers: h,
        agent,
        timeout: 120000,
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          if (req.socket) req.socket.lastAnswer = Date.now();
          const ms = Date.now() - started;
          buckets[Math.min(ms, buckets.length - 1)]++;
          if (!(stats.slowest[op] >= ms)) {
            stats.slowest[op] = ms;
            stats.slowestAt[op] = new Date(started).toISOString();
          }
          recordWindow(started, ms, op);
          stats.requests++;
          resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) });
        });
        res.on('error', (e) => resolve({ status: 0, error: e.message, body: Buffer.alloc(0) }));
      },
    );
    req.on('timeout', () => req.destroy(new Error(`no answer after ${Date.now() - started} ms`)));
    req.on('error', (e) => {
      // Closed before any answer, on a socket kept from an earlier request:
      // reset, or the close seen while the request was being written.
      if (mayResend && req.reusedSocket && (e.code === 'ECONNRESET' || e.code === 'EPIPE') && !req.res) {
        resolve({ resend: true });
        return;
      }
      stats.requests++;
      // Whether the socket was a kept-alive one, and how long it had been
      // idle: tells a connection the service closed while the request was
      // on its way from one it refused.
      const s = req.socket;
      const idle = s && s.lastAnswer ? `, idle ${started - s.lastAnswer} ms` : '';
      const port = s && s.localPort ? `, port ${s.localPort}` : '';
      const how = `${e.code || 'error'}, ${req.reusedSocket ? 'reused socket' : 'new socket'}${idle}${port}`;
      resolve({ status: 0, error: `${e.message} (${how})`, body: Buffer.alloc(0) });
    });
    if (body !== undefined) req.write(body);
    req.end();
  });
}

const WINDOW_MS = 5000;
const windowsByStart = new Map();
function recordWindow(started, ms, op) {
  const at = started - (started % WINDOW_MS);
  let w = windowsByStart.get(at);
  if (!w) {
    w = [at, 0, 0, '', 0];
    windowsByStart.set(at, w);
  }
  w[1]++;
  if (ms > w[2]) {
    w[2] = ms;
    w[3] = op;
  }
  if (op === 'login') w[4]++;
}

function count(op) {
  stats.byOp[op] = (stats.byOp[op] || 0) + 1;
}

// An envelope call; returns the result, or undefined after recording an error.
async function api(op, method, path, cookie, payload) {
  count(op);
  const body = payload === undefined ? undefined : JSON.stringify(payload);
  const res = await request(method, path, {
    body,
    cookie,
    op,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
  });
  if (res.status !== 200) {
    recordError(op, `${method} ${path}: status ${res.status} ${res.error || res.body.toString().slice(0, 200)}`);
    return undefined;
  }
  let env;
  try {
    env = JSON.parse(res.body.toString('utf8'));
  } catch (e) {
    recordError(op, `${method} ${path}: not JSON: ${res.body.toString().slice(0, 200)}`);
    return undefined;
  }
  if (env.success !== 0) {
    recordError(op, `${method} ${path}: ${JSON.stringify(env).slice(0, 300)}`);
    return undefined;
  }
  return { result: env.result };
}

// A file answer (log, script, repository file). runs, when given, is the
// user's run window {since, until} for telling cut log reads apart.
async function file(op, method, path, cookie, payload, runs) {
  count(op);
  const body = payload === undefined ? undefined : JSON.stringify(payload);
  const res = await request(method, path, {
    body,
    cookie,
    op,
    headers: body === undefined ? {} : { 'Content-Type': 'application/json' },
  });
  if (res.status !== 200) {
    const now = Date.now();
    if (runs && res.status === 0 && res.error === 'aborted' && now >= runs.since && now <= runs.until + 2000) {
      stats.logReadsCut++;
      return undefined;
    }
    recordError(op, `${method} ${path}: status ${res.status} ${res.error || res.body.toString().slice(0, 200)}`);
    return undefined;
  }
  return res.body;
}

function multipart(fields, fileName, content) {
  const boundary = `----soak${Math.random().toString(16).slice(2)}`;
  let text = '';
  for (const [k, v] of Object.entries(fields)) {
    text += `--${boundary}\r\nContent-Disposition: form-data; name="${k}"\r\n\r\n${v}\r\n`;
  }
  text += `--${boundary}\r\nContent-Disposition: form-data; name="file"; filename="${fileName}"\r\n`;
  text += `Content-Type: application/octet-stream\r\n\r\n${content}\r\n--${boundary}--\r\n`;
  return { body: text, type: `multipart/form-data; boundary=${boundary}` };
}

async function upload(op, path, cookie, fields, fileName, content) {
  count(op);
  const m = multipart(fields, fileName, content);
  const res = await request('POST', path, { body: m.body, cookie, op, headers: { 'Content-Type': m.type } });
  if (res.status !== 200) return recordError(op, `POST ${path}: status ${res.status} ${res.error || ''}`);
  let env;
  try {
    env = JSON.parse(res.body.toString('utf8'));
  } catch {
    return recordError(op, `POST ${path}: not JSON`);
  }
  if (env.success !== 0) recordError(op, `POST ${path}: ${JSON.stringify(env).slice(0, 300)}`);
}

async function login(user) {
  const r = await api('login', 'POST', '/api/action/login', undefined, { login: user.name, password: config.password });
  stats.logins++;
  return r && r.result && r.result.token;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Per-user shared state, set up by the user's first client.
const userState = new Map();

async function setupUser(user, cookie) {
  const repo = await api('repos.add', 'POST', '/api/user/repos', cookie, { action: 'add', name: 'soak', path: user.repo });
  const t = await api('template.add', 'POST', '/api/user/template', cookie, {
    type: 'v2ex',
    useName: 'run-me',
    useValue: 'A2=soak',
  });
  const c = await api('custom.add', 'POST', '/api/user/custom', cookie, {
    name: 'run-me',
    url: `${config.fake}/custom/run`,
    method: 'GET',
    header: [{ key: 'x-soak', value: '1' }],
    body: '',
  });
  await api('push.save', 'POST', '/api/user/push', cookie, {
    workWechat: { status: false, accessToken: '', chatId: '' },
    dingtalk: { status: true, accessToken: `c-${user.name}`, secret: 'sec' },
    telegram: { status: false, chatId: 0, token: '' },
    ftqq: { status: true, key: `c-${user.name}` },
  });
  return {
    repoId: repo && repo.result ? repo.result.id : 0,
    templateId: t && t.result ? t.result.id : 0,
    customId: c && c.result ? c.result.id : 0,
    runs: { since: Infinity, until: 0 },
  };
}

const fastScript = [
  'for (let i = 0; i < 4000; i++) console.log(`line ${i} ` + "x".repeat(60));',
  'console.log("done 4000");',
].join('\n');

// Starts one run and follows the log until the end marker.
async function runAndFollow(kind, cookie, state) {
  let payload;
  if (kind === 'script') payload = { action: 'script', filename: 'fast.js' };
  else if (kind === 'template') payload = { action: 'template', id: state.templateId };
  else payload = { action: 'custom', id: state.customId };
  state.runs.since = Date.now();
  state.runs.until = Infinity;
  const r = await api(`run.${kind}`, 'POST', '/api/run', cookie, payload);
  if (!r) {
    state.runs.until = Date.now();
    return;
  }
  stats.runsStarted++;
  const until = Date.now() + 90000;
  await sleep(150);
  for (;;) {
    const body = await file('logs.follow', 'GET', `/api/user/logs?t=${Date.now()}`, cookie, undefined, state.runs);
    if (body) {
      const text = body.toString('utf8');
      if (text.endsWith(END)) {
        if (kind === 'script' && !text.includes('done 4000')) {
          recordError('run.script', 'log ended without the script\'s last line');
        }
        stats.runsEnded++;
        state.runs.until = Date.now();
        return;
      }
    }
    if (Date.now() > until) {
      recordError(`run.${kind}`, 'no end marker in the log after 90 s');
      state.runs.until = Date.now();
      return;
    }
    await sleep(250);
  }
}

async function client(index) {
  const user = config.users[index % config.users.length];
  const runner = index < config.users.length;
  let cookie = await login(user);
  if (!cookie) return;
  let lastLogin = Date.now();
  if (runner) {
    await upload('scripts.upload', '/api/user/scripts', cookie, {}, 'fast.js', fastScript);
    userState.set(user.name, await setupUser(user, cookie));
  }
  while (!userState.has(user.name)) {
    if (Date.now() > deadline) return;
    await sleep(100);
  }
  const state = userState.get(user.name);
  const runKinds = ['script', 'template', 'custom'];
  let runTurn = 0;
  let iteration = 0;

  const ops = [
    [10, async () => api('info', 'GET', '/api/user/info', cookie)],
    [10, async () => api('template.list', 'GET', '/api/user/template', cookie)],
    [5, async () => {
      const r = await api('template.add', 'POST', '/api/user/template', cookie, {
        type: 'v2ex', useName: `t${index}`, useValue: 'A2=x',
      });
      if (!r) return;
      const id = r.result.id;
      await api('template.put', 'PUT', '/api/user/template', cookie, { id, type: 'v2ex', useName: `t${index}b`, useValue: 'A2=y' });
      await api('template.delete', 'DELETE', `/api/user/template/${id}`, cookie);
    }],
    [5, async () => api('custom.list', 'GET', '/api/user/custom', cookie)],
    [4, async () => {
      const r = await api('custom.add', 'POST', '/api/user/custom', cookie, {
        name: `c${index}`, url: `${config.fake}/custom/${index}`, method: 'POST',
        header: [{ key: 'content-type', value: 'application/json' }], body: '{"a":1}',
      });
      if (!r) return;
      const id = r.result.id;
      await api('custom.put', 'PUT', '/api/user/custom', cookie, {
        id, name: `c${index}b`, url: `${config.fake}/custom/${index}`, method: 'GET', header: [], body: '',
      });
      await api('custom.delete', 'DELETE', `/api/user/custom/${id}`, cookie);
    }],
    [3, async () => api('crons.get', 'GET', '/api/user/crons', cookie)],
    [2, async () => {
      // Far from now, so that client users' schedules never fire here.
      const h = (new Date(Date.now() + 8 * 3600e3).getUTCHours() + 12) % 24;
      await api('crons.save', 'POST', '/api/user/crons', cookie, [
        { hours: h, minute: index % 60, type: 1 }, { hours: h, minute: (index + 7) % 60, type: 2 },
      ]);
    }],
    [3, async () => api('scripts.list', 'GET', '/api/user/scripts', cookie)],
    [3, async () => file('scripts.read', 'GET', '/api/user/scripts/fast.js', cookie)],
    [2, async () => {
      await upload('scripts.upload', '/api/user/scripts', cookie, {}, `u${index}.js`, `console.log(${index});\n`);
      await api('scripts.delete', 'DELETE', `/api/user/scripts/u${index}.js`, cookie);
    }],
    [10, async () => file('logs', 'GET', `/api/user/logs?t=${Date.now()}`, cookie, undefined, state.runs)],
    [3, async () => api('push.get', 'GET', '/api/user/push', cookie)],
    [1, async () => api('push.test', 'POST', '/api/push', cookie, { content: `soak ${index}` })],
    [3, async () => api('repos.list', 'GET', '/api/user/repos', cookie)],
    [2, async () => api('repo.get', 'GET', `/api/user/repo/${state.repoId}`, cookie)],
    [1, async () => api('repo.put', 'PUT', `/api/user/repo/${state.repoId}`, cookie, {
      id: state.repoId, value: [{ name: 'SOAK', value: String(index) }],
    })],
    [1, async () => {
      const r = await api('repos.add', 'POST', '/api/user/repos', cookie, { action: 'add', name: `r${index}`, path: user.repo });
      if (r) await api('repo.delete', 'DELETE', `/api/user/repo/${r.result.id}`, cookie);
    }],
    [3, async () => api('file.list', 'POST', '/api/file/list', cookie, { path: user.repo })],
    [3, async () => file('file.open', 'POST', '/api/file/open', cookie, { path: `${user.repo}/README.md` })],
    [1, async () => upload('file.upload', '/api/file/upload', cookie, { destination: `${user.repo}/up${index}.txt` },
      'x.txt', `upload ${index} ${Date.now()}\n`)],
    [3, async () => api('system.info', 'GET', '/api/system/info', cookie)],
    [2, async () => api('catalogue', 'GET', '/api/available-template', undefined)],
  ];
  const total = ops.reduce((s, [w]) => s + w, 0);

  while (Date.now() < deadline) {
    iteration++;
    if (Date.now() - lastLogin > 20000) {
      const fresh = await login(user);
      if (fresh) cookie = fresh;
      lastLogin = Date.now();
      continue;
    }
    if (runner && iteration % 25 === 0) {
      await runAndFollow(runKinds[runTurn++ % runKinds.length], cookie, state);
      continue;
    }
    let pick = Math.random() * total;
    for (const [w, fn] of ops) {
      pick -= w;
      if (pick < 0) {
        await fn();
        break;
      }
    }
  }
}

function writeStats() {
  let seen = 0;
  const n = stats.requests;
  const marks = { p50: n * 0.5, p90: n * 0.9, p99: n * 0.99 };
  const out = { p50: 0, p90: 0, p99: 0, max: 0 };
  for (let ms = 0; ms < buckets.length; ms++) {
    if (!buckets[ms]) continue;
    for (const k of Object.keys(marks)) if (!out[k] && seen + buckets[ms] >= marks[k]) out[k] = ms;
    seen += buckets[ms];
    out.max = ms;
  }
  stats.latency = out;
  stats.loopDelayMax = Math.round(loopDelay.max / 1e6);
  stats.windows = [...windowsByStart.values()].sort((a, b) => a[0] - b[0]);
  fs.writeFileSync(config.stats + '.tmp', JSON.stringify(stats));
  fs.renameSync(config.stats + '.tmp', config.stats);
}

fs.writeFileSync(config.errors, '');
const loopDelay = monitorEventLoopDelay({ resolution: 20 });
loopDelay.enable();
const timer = setInterval(writeStats, 2000);
const clients = [];
for (let i = 0; i < config.clients; i++) {
  const address = `127.0.0.${2 + (i % ADDRESSES)}`;
  clients.push(clientAddress.run(address, () => client(i)).catch((e) => recordError('client', e.stack || String(e))));
}
await Promise.all(clients);
clearInterval(timer);
stats.finished = true;
writeStats();
agent.destroy();
