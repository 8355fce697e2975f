'use strict';
// Captured video in a real page: Debian's chromium, headless, opens the
// local preview of a test host whose preview comes from a real capture
// device through the input manager and its capturer: the synthetic camera
// (NV12 frames ffmpeg made, padded and split as a camera gives them) and the
// X screen of an Xvfb this test starts. The page's frames are checked
// against ffmpeg's own conversions: in order, and PSNR of at least 40 dB.
//
//   node capture_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT
//
// Skipped, saying so, only when /usr/bin/chromium or Xvfb is missing
// (scripts/install-deps installs both).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const { makeSandbox, startAgent, stopAgent, withTimeout, stopProcess } = require('./e2e_helpers');

const [testHost, genCert] = process.argv.slice(2);
if (!testHost || !genCert) {
  console.error('usage: node capture_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT');
  process.exit(2);
}

const CHROMIUM = '/usr/bin/chromium';
const HAVE_TOOLS = fs.existsSync(CHROMIUM) &&
  spawnSync('sh', ['-c', 'command -v Xvfb && command -v xwd']).status === 0;
const APP_ID = '0123456789abcdef0123456789abcdef';
const W = 320;
const H = 240;
const CAMERA_FRAMES = 12;
const FRAME_BYTES = W * H * 3 / 2;

const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>kovrant capture page</title>
<script>
'use strict';
function open(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.queue = [];
    ws.waiting = null;
    ws.onmessage = (event) => { ws.queue.push(event.data); if (ws.waiting) ws.waiting(); };
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error('connection to ' + url + ' failed'));
  });
}
function next(ws, n) {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (ws.queue.length >= n) { ws.waiting = null; resolve(ws.queue.splice(0, n)); }
    };
    ws.waiting = check;
    ws.onclose = (event) => reject(new Error('closed with ' + event.code));
    check();
  });
}
function b64(buffer) {
  let s = '';
  const bytes = new Uint8Array(buffer);
  for (let i = 0; i < bytes.length; i += 8192) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
  return btoa(s);
}
window.kovrant = {
  control: null,
  async initialize(url, appID) {
    const ws = await open(url);
    this.control = ws;
    ws.send(JSON.stringify({ command: 'initialize', appID }));
    const [reply] = await next(ws, 1);
    return reply;
  },
  // The preview's next n frames: size and the three planes.
  async previewFrames(url, n) {
    const ws = await open(url);
    ws.send(JSON.stringify({ command: 'preview', viewWidth: ${W}, viewHeight: ${H} }));
    const [reply] = await next(ws, 1);
    const frames = [];
    for (let i = 0; i < n; i++) {
      const [header, y, u, v] = await next(ws, 4);
      const view = new DataView(header);
      frames.push({ width: view.getUint16(2), height: view.getUint16(4), y: b64(y), u: b64(u), v: b64(v) });
    }
    ws.close();
    return { reply, frames };
  },
};
</script>
`;

let sandbox;
let pageServer;
let pageUrl;
let browser;
let xvfb;
let display;
let cameraReference;

function psnr(a, b) {
  let sse = 0;
  for (let i = 0; i < a.length; i++) { const d = a[i] - b[i]; sse += d * d; }
  return sse === 0 ? 99 : 10 * Math.log10((255 * 255 * a.length) / sse);
}

// The synthetic camera stamps every frame (index and capture time) into
// luma rows 0-31 and the chroma rows under them; the picture below is the
// source's.
function psnrBelowStamp(planes, ref) {
  const ySize = W * H;
  const cSize = (W / 2) * (H / 2);
  const parts = (b) => [b.subarray(32 * W, ySize), b.subarray(ySize + 16 * (W / 2), ySize + cSize),
    b.subarray(ySize + cSize + 16 * (W / 2), ySize + 2 * cSize)];
  return psnr(Buffer.concat(parts(planes)), Buffer.concat(parts(ref)));
}

function planesOf(frame) {
  return Buffer.concat([Buffer.from(frame.y, 'base64'), Buffer.from(frame.u, 'base64'),
    Buffer.from(frame.v, 'base64')]);
}

function ffmpeg(args) {
  const run = spawnSync('ffmpeg', ['-v', 'error', '-y', ...args], { encoding: 'utf8' });
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
}

// A private Xvfb on a free display number, its number from -displayfd.
function startXvfb() {
  return withTimeout(new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', `${W}x${H}x24`, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let out = '';
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ proc, display: `:${out.trim()}` });
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  }), 'Xvfb to start', 20000);
}

async function initialize(page, url) {
  const deadline = Date.now() + 20000;
  for (;;) {
    const ack = await page.evaluate(([u, appID]) => window.kovrant.initialize(u, appID), [url, APP_ID]);
    if (ack !== '{"command":"initialize","code":19}' || Date.now() > deadline) return ack;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

before(async () => {
  if (!HAVE_TOOLS) return;
  const { chromium } = require('playwright-core');
  sandbox = makeSandbox(genCert, 'kovrant-capture-e2e-');

  // The camera's frames (NV12) and ffmpeg's I420 of them.
  const nv12 = path.join(sandbox.tmp, 'camera.nv12');
  const i420 = path.join(sandbox.tmp, 'camera.i420');
  ffmpeg(['-f', 'lavfi', '-i', `testsrc2=size=${W}x${H}:rate=30`, '-frames:v', String(CAMERA_FRAMES),
    '-pix_fmt', 'nv12', '-f', 'rawvideo', nv12]);
  ffmpeg(['-f', 'rawvideo', '-pix_fmt', 'nv12', '-s', `${W}x${H}`, '-i', nv12, '-pix_fmt', 'yuv420p',
    '-f', 'rawvideo', i420]);
  const data = fs.readFileSync(i420);
  cameraReference = [];
  for (let k = 0; k < CAMERA_FRAMES; k++) cameraReference.push(data.subarray(k * FRAME_BYTES, (k + 1) * FRAME_BYTES));
  sandbox.env.KOVRANT_SYNTHETIC_CAMERA = `${nv12}@${W}x${H}`;

  ({ proc: xvfb, display } = await startXvfb());

  pageServer = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(PAGE);
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-chromium-'));
  sandbox.profile = profile;
  browser = await withTimeout(chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
      '--proxy-server=http://127.0.0.1:9'],
  }), 'chromium to start', 60000);
});

after(async () => {
  if (browser) await browser.close().catch(() => {});
  if (pageServer) pageServer.close();
  await stopProcess(xvfb);
  if (sandbox) {
    if (sandbox.profile) fs.rmSync(sandbox.profile, { recursive: true, force: true });
    sandbox.remove();
  }
});

const skip = HAVE_TOOLS ? false : 'chromium, Xvfb or xwd is missing: scripts/install-deps installs them';

async function previewOf(hostArgs, env, n) {
  const origin = pageUrl.replace(/\/$/, '');
  const box = { ...sandbox, env: { ...sandbox.env, ...env } };
  const host = await startAgent(testHost, box, ['--test-in-call', '--allow-origin', origin, ...hostArgs]);
  try {
    const page = await browser.newPage();
    await page.goto(pageUrl);
    assert.equal(await initialize(page, `ws://127.0.0.1:${host.plainPort}/`),
      '{"command":"initialize","code":true}');
    const result = await withTimeout(page.evaluate(([url, count]) => window.kovrant.previewFrames(url, count),
      [`ws://127.0.0.1:${host.plainPort}/`, n]), 'preview frames', 60000);
    await page.close();
    assert.equal(result.reply, '{"command":"preview","code":true}');
    return result.frames;
  } finally {
    const { code } = await stopAgent(host, 'SIGTERM');
    assert.equal(code, 0, host.stderr);
  }
}

test('chromium: the synthetic camera in the preview, in order, as ffmpeg converts it', { skip }, async () => {
  const frames = await previewOf(['--test-capture', 'camera'], {}, 10);
  let previous = -1;
  const seen = new Set();
  for (const frame of frames) {
    assert.equal(frame.width, W);
    assert.equal(frame.height, H);
    const planes = planesOf(frame);
    assert.equal(planes.length, FRAME_BYTES);
    let best = -1;
    let bestPsnr = 0;
    cameraReference.forEach((ref, k) => {
      const p = psnrBelowStamp(planes, ref);
      if (p > bestPsnr) { bestPsnr = p; best = k; }
    });
    assert.ok(bestPsnr >= 40, `PSNR ${bestPsnr.toFixed(1)} dB against the nearest source frame`);
    if (previous >= 0) {
      // Later frames come later (the file loops; frames may be thinned).
      const step = (best - previous + CAMERA_FRAMES) % CAMERA_FRAMES;
      assert.ok(step >= 0 && step < CAMERA_FRAMES / 2, `frame ${best} after ${previous}`);
    }
    previous = best;
    seen.add(best);
  }
  assert.ok(seen.size >= 3, `the camera moved on: frames ${[...seen]}`);
});

test('chromium: the Xvfb screen in the preview, as xwd sees it', { skip }, async () => {
  // The root window's stipple (Xvfb's default background) is the picture:
  // one-pixel detail that any misplaced row or column would show.
  const frames = await previewOf(['--test-capture', 'screen'], { DISPLAY: display }, 3);

  const xwdFile = path.join(sandbox.tmp, 'screen.xwd');
  const grab = spawnSync('xwd', ['-root', '-silent', '-display', display, '-out', xwdFile]);
  assert.equal(grab.status, 0);
  const reference = path.join(sandbox.tmp, 'screen.i420');
  ffmpeg(['-i', xwdFile, '-pix_fmt', 'yuv420p', '-f', 'rawvideo', reference]);
  const expected = fs.readFileSync(reference);
  assert.equal(expected.length, FRAME_BYTES);
  for (const frame of frames) {
    assert.equal(frame.width, W);
    assert.equal(frame.height, H);
    const p = psnr(planesOf(frame), expected);
    assert.ok(p >= 40, `PSNR ${p.toFixed(1)} dB against xwd's picture`);
  }
});
