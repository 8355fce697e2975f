'use strict';
// A real browser as the page: Debian's chromium, headless, driven by
// playwright-core, loads a small page from a server this test runs on
// 127.0.0.1 and talks to the agent the way a page of the service does:
// "initialize" over wss on the TLS server, a video stream over ws on the
// plain server (the test host renders frames that ffmpeg made), engine
// events on the control connection, and a join: a second test host with the
// recording media engine joins channel "demo" through the loopback service
// for the page.
//
//   node browser_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE
//
// The agent's certificate is self-signed and made for this run; the browser
// is told to accept it with --ignore-certificate-errors, in this test only.
// Skipped, saying so, only when /usr/bin/chromium is missing
// (scripts/install-deps installs it).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const {
  makeSandbox, startAgent, stopAgent, withTimeout, startLoopbackService, waitUntil,
} = require('./e2e_helpers');

const [testHost, genCert, loopbackService] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService) {
  console.error('usage: node browser_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE');
  process.exit(2);
}

const CHROMIUM = '/usr/bin/chromium';
const HAVE_CHROMIUM = fs.existsSync(CHROMIUM);
const APP_ID = '0123456789abcdef0123456789abcdef';
const WIDTH = 320;
const HEIGHT = 240;
const SOURCE_FRAMES = 5;

// The page: its script keeps the control connection and reports what the
// agent says on the page itself (#log) as well as to the caller.
const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>kovrant test page</title>
<pre id="log"></pre>
<script>
'use strict';
function show(line) { document.getElementById('log').textContent += line + '\\n'; }
function open(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.queue = [];
    ws.waiting = null;
    ws.onmessage = (event) => {
      ws.queue.push(event.data);
      if (ws.waiting) ws.waiting();
    };
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error('connection to ' + url + ' failed'));
  });
}
// The next n messages.
function next(ws, n) {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (ws.queue.length >= n) {
        ws.waiting = null;
        resolve(ws.queue.splice(0, n));
      }
    };
    ws.waiting = check;
    ws.onclose = (event) => reject(new Error('closed with ' + event.code));
    check();
  });
}
async function digest(buffer) {
  const bytes = new Uint8Array(await crypto.subtle.digest('SHA-256', buffer));
  return Array.from(bytes, (b) => b.toString(16).padStart(2, '0')).join('');
}
window.kovrant = {
  control: null,
  async initialize(url, appID) {
    const ws = await open(url);
    this.control = ws;
    ws.send(JSON.stringify({ command: 'initialize', appID }));
    const [reply] = await next(ws, 1);
    show(reply);
    return reply;
  },
  // Sends a command on the control connection; the next n texts.
  async command(command, n) {
    this.control.send(JSON.stringify(command));
    const texts = await next(this.control, n);
    texts.forEach(show);
    return texts;
  },
  // Sends a command and shows every text until the one that answers it (a
  // deferred reply may follow events); returns that answer.
  async answer(command) {
    this.control.send(JSON.stringify(command));
    for (;;) {
      const [text] = await next(this.control, 1);
      show(text);
      if (JSON.parse(text).command === command.command) return text;
    }
  },
  async closeControl() {
    const ws = this.control;
    this.control = null;
    await new Promise((resolve) => { ws.onclose = resolve; ws.close(1000); });
  },
  // Opens a video connection, previews and returns the reply and the first
  // frame: header bytes, message sizes and the planes' SHA-256.
  async firstFrame(url) {
    const ws = await open(url);
    ws.send(JSON.stringify({ command: 'preview', viewWidth: 320, viewHeight: 240 }));
    const [reply] = await next(ws, 1);
    show(reply);
    const [header, y, u, v] = await next(ws, 4);
    ws.close();
    show('frame ' + new DataView(header).getUint16(2) + 'x' + new DataView(header).getUint16(4));
    return {
      reply,
      header: Array.from(new Uint8Array(header)),
      sizes: [header, y, u, v].map((m) => m.byteLength),
      digests: [await digest(y), await digest(u), await digest(v)],
    };
  },
};
</script>
`;

let sandbox;
let host;
let service;
let joinHost;
let pageServer;
let pageUrl;
let pageOrigin;
let browser;
let sourceDigests;

const sha256 = (data) => crypto.createHash('sha256').update(data).digest('hex');

before(async () => {
  if (!HAVE_CHROMIUM) return;
  const { chromium } = require('playwright-core');
  sandbox = makeSandbox(genCert, 'kovrant-browser-e2e-');

  const file = path.join(sandbox.tmp, 'testsrc.yuv');
  const run = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi',
    '-i', `testsrc=size=${WIDTH}x${HEIGHT}:rate=30`, '-frames:v', String(SOURCE_FRAMES),
    '-pix_fmt', 'yuv420p', '-f', 'rawvideo', '-y', file], { encoding: 'utf8' });
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
  // 320 is a multiple of 16: each plane goes on the wire exactly as ffmpeg
  // wrote it.
  const data = fs.readFileSync(file);
  const ySize = WIDTH * HEIGHT;
  const cSize = ySize / 4;
  sourceDigests = [];
  for (let k = 0; k < SOURCE_FRAMES; k++) {
    const base = k * (ySize + 2 * cSize);
    sourceDigests.push([
      sha256(data.subarray(base, base + ySize)),
      sha256(data.subarray(base + ySize, base + ySize + cSize)),
      sha256(data.subarray(base + ySize + cSize, base + ySize + 2 * cSize)),
    ]);
  }

  pageServer = http.createServer((req, res) => {
    if (req.url === '/' || req.url === '/index.html') {
      res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
      res.end(PAGE);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;

  // The agents answer this page's origin only (the page server's port).
  pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
  const allow = ['--allow-origin', pageOrigin];
  host = await startAgent(testHost, sandbox, ['--test-frames', file,
    '--test-frame-size', `${WIDTH}x${HEIGHT}`, '--test-fps', '30', '--test-in-call', ...allow]);
  service = await startLoopbackService(loopbackService);
  joinHost = await startAgent(testHost, sandbox,
    ['--test-media-engine', '--test-zelk', `127.0.0.1:${service.controlPort}`, ...allow]);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-chromium-'));
  sandbox.profile = profile;
  browser = await withTimeout(chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--ignore-certificate-errors',
      // Nothing may leave the machine: no name is looked up, and anything
      // not for 127.0.0.1 goes to a proxy port where nothing listens.
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--proxy-server=http://127.0.0.1:9'],
  }), 'chromium to start', 60000);
});

after(async () => {
  if (browser) await browser.close().catch(() => {});
  if (pageServer) pageServer.close();
  for (const h of [host, joinHost]) {
    if (!h) continue;
    const { code } = await stopAgent(h, 'SIGTERM');
    assert.equal(code, 0, h.stderr);
  }
  if (service) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  if (sandbox) {
    if (sandbox.profile) fs.rmSync(sandbox.profile, { recursive: true, force: true });
    sandbox.remove();
  }
});

const skip = HAVE_CHROMIUM ? false : `${CHROMIUM} is missing: scripts/install-deps installs chromium`;

// "initialize" until acknowledged: a control connection just closed
// releases the engine on the server's thread a moment later, and until then
// the agent answers "already initialized" (19).
async function initialize(page, url) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const ack = await page.evaluate(([u, appID]) => window.kovrant.initialize(u, appID), [url, APP_ID]);
    if (ack !== '{"command":"initialize","code":19}' || Date.now() > deadline) return ack;
    await page.evaluate(() => window.kovrant.closeControl());
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

test('chromium: initialize over ws and wss, a video stream, engine events on the page', { skip }, async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl);

  // "initialize" on the plain server, then, with that control connection
  // closed, on the TLS server; the page shows each acknowledgement.
  assert.equal(await initialize(page, `ws://127.0.0.1:${host.plainPort}/`),
    '{"command":"initialize","code":true}');
  await page.evaluate(() => window.kovrant.closeControl());
  assert.equal(await initialize(page, `wss://127.0.0.1:${host.tlsPort}/`),
    '{"command":"initialize","code":true}');
  const log = await page.textContent('#log');
  assert.equal(log.match(/\{"command":"initialize","code":true\}/g).length, 2, log);

  // A video connection of the same page on the plain server: real frames.
  const frame = await page.evaluate((url) => window.kovrant.firstFrame(url),
    `ws://127.0.0.1:${host.plainPort}/`);
  assert.equal(frame.reply, '{"command":"preview","code":true}');
  assert.deepEqual(frame.sizes, [20, WIDTH * HEIGHT, WIDTH * HEIGHT / 4, WIDTH * HEIGHT / 4]);
  const h = Buffer.from(frame.header);
  assert.deepEqual([h[0], h[1], h.readUInt16BE(2), h.readUInt16BE(4), h.readUInt16BE(6),
    h.readUInt16BE(8), h.readUInt16BE(10), h.readUInt16BE(12), h.readUInt16BE(14)],
  [0, 0, WIDTH, HEIGHT, 0, 0, 0, 0, 0]);
  const k = sourceDigests.findIndex((d) => d[0] === frame.digests[0]);
  assert.ok(k >= 0, 'the Y plane is one of the source frames');
  assert.deepEqual(frame.digests, sourceDigests[k], 'U and V of the same source frame');
  assert.match(await page.textContent('#log'), /frame 320x240/);

  // Events the engine raises reach the page as the agent words them: a
  // leave without a call is an engine error (18, not in a call) while not
  // joining, then the leave's own answer with the same code.
  const events = await page.evaluate(() => window.kovrant.command({ command: 'leaveChannel' }, 2));
  assert.deepEqual(events, ['{"event":"error","code":18}', '{"command":"leaveChannel","code":18}']);
  // A key renewal is answered by the engine's report of the call.
  const renewed = await page.evaluate(
    () => window.kovrant.command({ command: 'renewChannelKey', channelKey: 'key' }, 1));
  assert.deepEqual(renewed, ['{"command":"renewChannelKey","code":true}']);
  await page.close();
});

test('chromium: a page joins "demo" over wss through the loopback service and shows the reply', { skip }, async () => {
  const page = await browser.newPage();
  await page.goto(pageUrl);
  assert.equal(await initialize(page, `wss://127.0.0.1:${joinHost.tlsPort}/`),
    '{"command":"initialize","code":true}');

  const reply = await page.evaluate((key) => window.kovrant.answer(
    { command: 'joinChannel', channelKey: key, channelName: 'demo' }), APP_ID);
  const m = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/.exec(reply);
  assert.ok(m, reply);
  const uid = Number(m[1]);
  assert.ok(uid > 0);
  // The page shows it, and the media edge saw that uid log in.
  assert.ok((await page.textContent('#log')).split('\n').includes(reply));
  const login = new RegExp(`login cid \\d+ uid ${uid} `);
  await waitUntil(() => login.test(service.stdout), `the login of ${uid} at the service`);

  const left = await page.evaluate(() => window.kovrant.answer({ command: 'leaveChannel' }));
  assert.equal(left, '{"command":"leaveChannel","code":true}');
  assert.ok((await page.textContent('#log')).includes(left));
  await page.close();
});
