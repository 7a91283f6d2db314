// A stand-in for every outside service the soak points the service at: the
// sign-in sites (V2EX pages), the targets of custom requests, and the two
// push channels (ServerChan and the DingTalk robot). It listens on
// 127.0.0.1, writes its port to the file given as the first argument and
// counts what it received; GET /__stats answers the counts as JSON.
//
// Usage: node fake_sites.mjs PORT_FILE
import http from 'node:http';
import fs from 'node:fs';

const portFile = process.argv[2];
const stats = {
  requests: 0,
  v2ex: 0,
  custom: 0,
  ftqq: 0,
  dingtalk: 0,
  // ServerChan pushes of scheduled runs (keys starting with "s"), per
  // service-clock minute they arrived in ("HH:MM").
  scheduledPushes: 0,
  scheduledByMinute: {},
  pushBytes: 0,
  // Pushes with a wrong title or signature, and scheduled log pushes whose
  // log did not end with the end marker.
  badPush: 0,
  badPushSamples: [],
};
const END = '\nq===END===d';

function bad(what) {
  stats.badPush++;
  if (stats.badPushSamples.length < 10) stats.badPushSamples.push(what.slice(0, 300));
}

const v2exPage = `<!DOCTYPE html><html><head><title>V2EX › 日常任务</title></head><body>
<div id="Main"><div class="box"><div class="cell">
<input type="button" class="super normal button" value="每日登录奖励已领取" onclick="location.href = '/balance';">
</div><div class="cell"><span class="gray">已连续登录 42 天</span></div></div></div></body></html>`;

function serviceMinute() {
  // The service clock is UTC+8.
  const d = new Date(Date.now() + 8 * 3600 * 1000);
  const hh = String(d.getUTCHours()).padStart(2, '0');
  const mm = String(d.getUTCMinutes()).padStart(2, '0');
  return `${hh}:${mm}`;
}

const server = http.createServer((req, res) => {
  const chunks = [];
  req.on('data', (c) => chunks.push(c));
  req.on('end', () => {
    stats.requests++;
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://127.0.0.1');
    if (url.pathname === '/__stats') {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(stats));
      return;
    }
    if (url.pathname === '/mission/daily') {
      stats.v2ex++;
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(v2exPage);
      return;
    }
    if (url.pathname.startsWith('/custom/')) {
      stats.custom++;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ ok: true, path: url.pathname, method: req.method, got: body.length }));
      return;
    }
    if (req.method === 'POST' && url.pathname.endsWith('.send')) {
      // ServerChan: form body with desp and text.
      const form = new URLSearchParams(body.toString('utf8'));
      if (form.get('text') !== '签到日志') bad(`title ${form.get('text')}`);
      stats.ftqq++;
      stats.pushBytes += body.length;
      if (url.pathname.startsWith('/s')) {
        const desp = form.get('desp') || '';
        if (!desp.endsWith(END)) bad(`${url.pathname}: log without end marker: ...${desp.slice(-120)}`);
        stats.scheduledPushes++;
        const m = serviceMinute();
        stats.scheduledByMinute[m] = (stats.scheduledByMinute[m] || 0) + 1;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"code":0,"message":""}');
      return;
    }
    if (req.method === 'POST' && url.pathname === '/robot/send') {
      const sign = url.searchParams.get('sign') || '';
      const ts = url.searchParams.get('timestamp') || '';
      if (!url.searchParams.get('access_token') || Buffer.from(sign, 'base64').length !== 32 || ts.length !== 13) {
        bad(`dingtalk query ${url.search}`);
      }
      stats.dingtalk++;
      stats.pushBytes += body.length;
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end('{"errcode":0,"errmsg":"ok"}');
      return;
    }
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<html><head><title>ok</title></head><body>ok</body></html>');
  });
});

server.keepAliveTimeout = 5000;
server.listen(0, '127.0.0.1', () => {
  fs.writeFileSync(portFile, String(server.address().port));
});
for (const sig of ['SIGTERM', 'SIGINT']) process.on(sig, () => process.exit(0));
