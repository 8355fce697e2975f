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
  // Video connections kept open, by name: every frame the page gets on one
  // is counted and shown (#log) and kept as its header and its picture
  // packed as yuv420p (the header's padding field gives the row stride).
  streams: {},
  async watch(name, url, command) {
    const ws = await open(url);
    ws.send(JSON.stringify(command));
    const [reply] = await next(ws, 1);
    show(name + ' ' + reply);
    const stream = { ws, reply, frames: [], closed: false };
    this.streams[name] = stream;
    (async () => {
      try {
        for (;;) {
          const [header, y, u, v] = await next(ws, 4);
          const h = new DataView(header);
          const width = h.getUint16(2);
          const height = h.getUint16(4);
          const stride = width + h.getUint16(10);
          const picture = new Uint8Array(width * height + 2 * (width / 2) * (height / 2));
          let at = 0;
          const pack = (plane, rowBytes, rows, rowStride) => {
            const bytes = new Uint8Array(plane);
            for (let r = 0; r < rows; r++, at += rowBytes)
              picture.set(bytes.subarray(r * rowStride, r * rowStride + rowBytes), at);
          };
          pack(y, width, height, stride);
          pack(u, width / 2, height / 2, stride / 2);
          pack(v, width / 2, height / 2, stride / 2);
          stream.frames.push({ header: Array.from(new Uint8Array(header)), picture });
          show(name + ' frame ' + stream.frames.length + ' ' + width + 'x' + height +
               ' mirrored ' + h.getUint8(1));
        }
      } catch (err) {
        stream.closed = true;
      }
    })();
    return reply;
  },
  frameCount(name) { return this.streams[name].frames.length; },
  // The first n frames: headers and pictures (base64).
  frames(name, n) {
    return this.streams[name].frames.slice(0, n).map((f) => {
      let text = '';
      for (let i = 0; i < f.picture.length; i += 0x8000)
        text += String.fromCharCode.apply(null, f.picture.subarray(i, i + 0x8000));
      return { header: f.header, picture: btoa(text) };
    });
  },
  async closeStream(name) {
    const ws = this.streams[name].ws;
    await new Promise((resolve) => { ws.onclose = resolve; ws.close(1000); });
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

// The raw frames of ffmpeg's testsrc2 and each frame's MD5 as ffmpeg's
// framemd5 muxer gives it.
function makeTestsrc2(width, height, frames) {
  const file = path.join(sandbox.tmp, `testsrc2_${width}x${height}.yuv`);
  const src = ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=30`,
    '-frames:v', String(frames), '-pix_fmt', 'yuv420p'];
  const raw = spawnSync('ffmpeg', [...src, '-f', 'rawvideo', '-y', file], { encoding: 'utf8' });
  assert.equal(raw.status, 0, `ffmpeg failed: ${raw.stderr}`);
  const sums = spawnSync('ffmpeg', [...src, '-f', 'framemd5', '-'], { encoding: 'utf8' });
  assert.equal(sums.status, 0, `ffmpeg framemd5 failed: ${sums.stderr}`);
  const md5s = sums.stdout.split('\n').filter((l) => l && !l.startsWith('#'))
    .map((l) => l.split(',').map((f) => f.trim()).pop());
  assert.equal(md5s.length, frames);
  assert.equal(new Set(md5s).size, frames, 'testsrc2 frames differ from each other');
  return { file, md5s };
}

// The agent's own lines ("[wa] ...") of the engine logs in the sandbox, for
// failure messages.
function agentLog() {
  const data = path.join(sandbox.tmp, 'data');
  if (!fs.existsSync(data)) return '';
  return fs.readdirSync(data, { recursive: true }).map((f) => path.join(data, f))
    .filter((f) => fs.statSync(f).isFile())
    .map((f) => fs.readFileSync(f, 'utf8').split('\n').filter((l) => l.includes('[wa]')).slice(-40).join('\n'))
    .join('\n');
}

// Until the (async) condition holds; what may be a function, called for
// the message only when the wait fails.
async function waitFor(cond, what, ms = 30000) {
  const deadline = Date.now() + ms;
  while (!(await cond())) {
    if (Date.now() > deadline) {
      throw new Error(`timed out waiting for ${typeof what === 'function' ? what() : what}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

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

// The engine's own render path behind a page in a call: the host's media
// engine view entries are the real participant table's, and the host starts
// and stops renderers when the recording media engine is asked to.
test('chromium: remote uid 4097 and the preview through the participant table and the render path', { skip }, async () => {
  const FRAMES = 90;  // 3 s at 30 fps: the checked frames never wrap
  const CHECKED = 20;
  const source = makeTestsrc2(WIDTH, HEIGHT, FRAMES);
  const renders = await startAgent(testHost, sandbox, ['--test-frames', source.file,
    '--test-frame-size', `${WIDTH}x${HEIGHT}`, '--test-fps', '30', '--test-media-engine',
    '--test-engine-renders', '--test-mirror', '--test-zelk', `127.0.0.1:${service.controlPort}`,
    '--allow-origin', pageOrigin]);
  const said = (line) => renders.stdout.split('\n').filter((l) => l === `test ${line}`).length;
  let stopped = false;
  try {
    const page = await browser.newPage();
    await page.goto(pageUrl);
    assert.equal(await initialize(page, `wss://127.0.0.1:${renders.tlsPort}/`),
      '{"command":"initialize","code":true}');
    const joined = await page.evaluate((key) => window.kovrant.answer(
      { command: 'joinChannel', channelKey: key, channelName: 'demo' }), APP_ID);
    assert.match(joined, /^\{"command":"joinChannel","uid":\d+,"code":true\}$/);

    const url = `ws://127.0.0.1:${renders.plainPort}/`;
    assert.equal(await page.evaluate(([u]) => window.kovrant.watch('remote', u,
      { command: 'subscribe', uid: 4097, viewWidth: 320, viewHeight: 240 }), [url]),
    '{"command":"subscribe","code":true}');
    assert.equal(await page.evaluate(([u]) => window.kovrant.watch('preview', u,
      { command: 'preview', viewWidth: 320, viewHeight: 240 }), [url]),
    '{"command":"preview","code":true}');
    // The engine asked for both renderers; the host found each user's view
    // bound in the participant table.
    await waitFor(() => said('renderer started 4097') === 1 && said('renderer started 0') === 1,
      () => `both renderers to start:\n${renders.stdout}`);
    const count = (name) => page.evaluate((n) => window.kovrant.frameCount(n), name);
    await waitFor(async () => (await count('remote')) >= CHECKED && (await count('preview')) >= CHECKED,
      'frames on both connections');

    for (const [name, mirrored] of [['remote', 1], ['preview', 0]]) {
      const frames = await page.evaluate(([n, k]) => window.kovrant.frames(n, k), [name, CHECKED]);
      const order = frames.map((f) => {
        const h = Buffer.from(f.header);
        assert.equal(h.readUInt16BE(2), WIDTH);
        assert.equal(h.readUInt16BE(4), HEIGHT);
        assert.equal(h[1], mirrored, `${name}: mirrored flag`);
        const md5 = crypto.createHash('md5').update(Buffer.from(f.picture, 'base64')).digest('hex');
        const index = source.md5s.indexOf(md5);
        assert.notEqual(index, -1, `${name}: frame MD5 ${md5} is one of framemd5's`);
        return index;
      });
      // The stream's first frame only sizes the view, so the page's first
      // is the source's second (a late render pass that finds several
      // frames due shows the newest: a loaded machine may skip some); then
      // the frames in the order the source gave them.
      assert.ok(order[0] >= 1 && order[0] <= 3, `${name}: frames [${order}]`);
      for (let k = 1; k < order.length; k++) assert.ok(order[k] > order[k - 1], `${name}: [${order}]`);
    }
    const log = await page.textContent('#log');
    assert.match(log, /remote frame 1 320x240 mirrored 1/);
    assert.match(log, /preview frame 1 320x240 mirrored 0/);

    // The page closes the remote video connection mid-stream: the agent's
    // renderer tells the bridge its view is gone; the preview goes on and
    // nothing is released yet.
    await page.evaluate(() => window.kovrant.closeStream('remote'));
    try {
      await waitFor(() => said('view destroyed 4097') === 1, 'onViewDestroyed for 4097');
    } catch (err) {
      // Whether frames still flow (the preview) and what the agent did.
      const a = await count('preview');
      await new Promise((resolve) => setTimeout(resolve, 1000));
      const b = await count('preview');
      // The agent writes its log out as it ends.
      await stopAgent(renders, 'SIGTERM');
      stopped = true;
      err.message += `; preview frames ${a} then ${b} a second later\n${renders.stdout}\n${agentLog()}`;
      throw err;
    }
    const previewBefore = await count('preview');
    await waitFor(async () => (await count('preview')) >= previewBefore + 10, 'the preview to go on');
    assert.equal(said('renderer released 4097'), 0);

    // Leaving the call stops the renderers: each is released once.
    assert.equal(await page.evaluate(() => window.kovrant.answer({ command: 'leaveChannel' })),
      '{"command":"leaveChannel","code":true}');
    await waitFor(() => said('renderer released 4097') === 1 && said('renderer released 0') === 1,
      () => `both renderers released:\n${renders.stdout}`);
    await page.close();
    const { code } = await stopAgent(renders, 'SIGTERM');
    stopped = true;
    assert.equal(code, 0, renders.stderr);
    assert.equal(said('renderer released 4097'), 1, renders.stdout);
    assert.equal(said('renderer released 0'), 1, renders.stdout);
    assert.equal(said('view destroyed 4097'), 1, renders.stdout);
    // The preview's view may end too as the page leaves (the agent drops its
    // channels), before or after its renderer stops; once at most.
    assert.ok(said('view destroyed 0') <= 1, renders.stdout);
    assert.doesNotMatch(renders.stdout, /renderer (without view|refused)/);
  } finally {
    if (!stopped) await stopAgent(renders, 'SIGTERM');
  }
});
