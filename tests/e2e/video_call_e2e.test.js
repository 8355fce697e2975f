'use strict';
// Two agents see each other: two test hosts with the real media engine,
// each with a synthetic camera that plays frames ffmpeg made (testsrc2 at
// 640x480 for A, the same negated for B) and stamps every frame with its
// index and capture time, join "demo" through the loopback service with
// profile "480P_4" and one of the codecs "evp", "e264", "vp8", "h264". Page
// A is the npm `ws` client; page B is a real browser (Debian's chromium,
// headless, driven by playwright-core) loading a small page from a server
// this test runs on 127.0.0.1, or the `ws` client too where chromium is
// missing (said so in the output). Each page subscribes to the other's uid
// and reads the stamps of the frames it is shown: indices strictly
// increasing, most of the frames sent in 10 s arrive (the bars are
// below), and the pictures below the stamp are within 30 dB PSNR (ffmpeg's psnr filter) of
// the source frame of the same index. A also picks its second camera during
// a call ("selectDevice"), and B's page then shows that camera's pattern.
//
//   node video_call_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA
//
// Each agent has a private PulseAudio daemon (a join needs audio devices).
// KOVRA_E2E_CODECS=evp,vp8 runs part of the table, KOVRA_E2E_NO_BROWSER=1
// makes page B the `ws` client, KOVRA_E2E_STRICT=1 asks for 95 % of the
// frames sent both ways (by default of the `ws` page only; below),
// KOVRA_E2E_SAMPLE_EVERY=N keeps every Nth picture. Skips (exit 0 with a
// note) where ffmpeg or pulseaudio is missing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const http = require('node:http');
const { spawn, spawnSync } = require('node:child_process');
const { EventEmitter } = require('node:events');
const {
  WebSocket, makeSandbox, startAgent, stopAgent, connect, expectText, command, texts,
  startLoopbackService, withTimeout, sleep, waitUntil,
} = require('./e2e_helpers');
const {
  startPulse, stopPulse, WIDTH, HEIGHT, makeSource, medianPsnr: psnrOf, stampLatency,
} = require('./call_helpers');
const { makeFrameReader } = require('./video_frame_reader');

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node video_call_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const CHANNEL = 'demo';
const SAMPLE_EVERY = Number(process.env.KOVRA_E2E_SAMPLE_EVERY || 5);  // frames whose pictures are kept for PSNR
const WINDOW_MS = 10000;
const JOIN_REPLY = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/;
const FFMPEG = '/usr/bin/ffmpeg';
const CHROMIUM = '/usr/bin/chromium';
const HAVE_CHROMIUM = fs.existsSync(CHROMIUM) && !process.env.KOVRA_E2E_NO_BROWSER;
const missing = [FFMPEG, '/usr/bin/pulseaudio', '/usr/bin/pactl']
  .filter((tool) => !fs.existsSync(tool)).map((tool) => path.basename(tool));
const CODECS = (process.env.KOVRA_E2E_CODECS || 'evp,e264,vp8,h264').split(',');
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

// Page B's video connection, in a dedicated worker of the page: it reads the
// frames and posts the stamps (with the sampled planes, transferred) every
// 200 ms, and the connection's texts at once. Runs in the browser only.
function videoWorker() {
  let batch = [];
  let planes = [];
  self.onmessage = (start) => {
    const { url, uid, sampleEvery } = start.data;
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    const read = makeFrameReader(sampleEvery, (f) => {
      batch.push(f);
      if (f.plane) planes.push(f.plane.buffer);
    });
    const flush = setInterval(() => {
      if (!batch.length) return;
      self.postMessage({ frames: batch }, planes);
      batch = [];
      planes = [];
    }, 200);
    ws.onmessage = (event) => {
      if (typeof event.data === 'string') { self.postMessage({ text: event.data }); return; }
      read(new Uint8Array(event.data));
    };
    ws.onopen = () => {
      ws.send(JSON.stringify({ command: 'subscribe', uid, viewWidth: 640, viewHeight: 480 }));
      self.postMessage({ open: true });
    };
    ws.onerror = () => { clearInterval(flush); self.postMessage({ error: `connection to ${url} failed` }); };
    ws.onclose = () => clearInterval(flush);
  };
}

// Page B: one control connection and video connections; texts go to the
// test (kovrantReceived), frames are read in the page and their stamps
// (with the sampled pictures, base64) go to the test in batches.
const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>kovrant video test page</title>
<script>
'use strict';
const WORKER_SOURCE = ${JSON.stringify(`'use strict';\n${makeFrameReader.toString()}\n(${videoWorker.toString()})();\n`)};
window.kovrant = {
  ws: null,
  open(url) {
    return new Promise((resolve, reject) => {
      const ws = new WebSocket(url);
      this.ws = ws;
      ws.onmessage = (event) => { if (typeof event.data === 'string') window.kovrantReceived(event.data); };
      ws.onopen = () => resolve();
      ws.onerror = () => reject(new Error('connection to ' + url + ' failed'));
      ws.onclose = (event) => window.kovrantClosed(event.code);
    });
  },
  send(text) { this.ws.send(text); },
  // The video connection and its frame reader run in a dedicated worker, so
  // that the page's own thread (texts, the batches to the test) never holds
  // up the frames; the worker hands each batch over with its sampled planes.
  watch(url, uid, sampleEvery) {
    return new Promise((resolve, reject) => {
      const source = WORKER_SOURCE;
      const worker = new Worker(URL.createObjectURL(new Blob([source], { type: 'text/javascript' })));
      const toBase64 = (bytes) => {
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
        return btoa(s);
      };
      worker.onmessage = (event) => {
        const m = event.data;
        if (m.open) resolve();
        else if (m.error) reject(new Error(m.error));
        else if (m.text !== undefined) window.kovrantReceived(m.text);
        else window.kovrantFrames(JSON.stringify(m.frames.map((f) => ({ ...f, plane: f.plane ? toBase64(f.plane) : null }))));
      };
      worker.postMessage({ url, uid, sampleEvery });
    });
  },
};
</script>
`;

let tmp;
let service;
let pageServer;
let pageUrl;
let browser;
let browserPage;
const sources = {};  // name -> makeSource's { nv12, y, camera }

// A page in the browser that looks to the test like a recorded `ws`
// connection (received, waiters, send, close); its frames go to onFrames.
async function openBrowserPage(agentUrl) {
  const proxy = new EventEmitter();
  proxy.received = [];
  proxy.waiters = [];
  proxy.frames = [];
  const page = await browser.newPage();
  await page.exposeFunction('kovrantReceived', (text) => {
    proxy.received.push({ data: Buffer.from(text), isBinary: false, at: Date.now() });
    for (const w of proxy.waiters.slice()) w();
  });
  await page.exposeFunction('kovrantFrames', (json) => {
    for (const f of JSON.parse(json)) {
      proxy.frames.push({ ...f, plane: f.plane ? Buffer.from(f.plane, 'base64') : null });
    }
  });
  await page.exposeFunction('kovrantClosed', (code) => proxy.emit('close', code));
  await page.goto(pageUrl);
  await page.evaluate((url) => window.kovrant.open(url), agentUrl);
  proxy.send = (text) => { page.evaluate((t) => window.kovrant.send(t), text).catch(() => {}); };
  proxy.close = () => { page.close().catch(() => {}); };
  proxy.watch = async (url, uid) => {
    await page.evaluate(([u, id, every]) => window.kovrant.watch(u, id, every), [url, uid, SAMPLE_EVERY]);
    return proxy.frames;
  };
  return proxy;
}

// Page A's video connection: the `ws` client reading frames in node, on a
// thread of its own. The agent drops the frames a page has not read before
// the next one comes, so the page must read as a page would, whatever else
// this process does meanwhile: it also runs the browser's side (whose
// batches of stamps and pictures come in bursts) and reads the engines'
// logs. The frames are read in place as they come, neither copied nor kept
// (only the sampled pictures are); each one's stamps reach this thread as a
// message, the texts too.
const WS_PAGE = `
const { parentPort, workerData } = require('node:worker_threads');
const WebSocket = require(workerData.wsModule);
const { makeFrameReader } = require(workerData.readerModule);
const ws = new WebSocket(workerData.url, { origin: workerData.origin });
const read = makeFrameReader(workerData.sampleEvery, (f) =>
  parentPort.postMessage({ frame: f }, f.plane ? [f.plane.buffer] : []));
ws.on('message', (data, isBinary) => {
  if (isBinary) read(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
  else parentPort.postMessage({ text: data.toString(), at: Date.now() });
});
ws.once('open', () => {
  ws.on('error', () => {});
  ws.send(JSON.stringify({ command: 'subscribe', uid: workerData.uid, viewWidth: 640, viewHeight: 480 }));
  parentPort.postMessage({ open: true });
});
ws.once('error', (err) => parentPort.postMessage({ error: String(err && err.message) }));
parentPort.on('message', () => { ws.close(); parentPort.close(); });
`;
async function watchWithWs(url, uid) {
  const { Worker } = require('node:worker_threads');
  const worker = new Worker(WS_PAGE, {
    eval: true,
    workerData: {
      url, uid, origin: new URL(pageUrl).origin, sampleEvery: SAMPLE_EVERY,
      wsModule: require.resolve('ws'), readerModule: require.resolve('./video_frame_reader'),
    },
  });
  // A run that fails before it closes the page must still end.
  worker.unref();
  const frames = [];
  const socket = { received: [], close: () => worker.postMessage('close') };
  const opened = new Promise((resolve, reject) => {
    worker.on('message', (m) => {
      if (m.frame) frames.push(m.frame);
      else if (m.text !== undefined) socket.received.push({ data: Buffer.from(m.text), isBinary: false, at: m.at });
      else if (m.open) resolve();
      else if (m.error) reject(new Error(`connection to ${url}: ${m.error}`));
    });
    worker.once('error', reject);
  });
  await withTimeout(opened, `connection to ${url}`);
  frames.socket = socket;
  return frames;
}

async function expectOk(page, message) {
  assert.equal((await command(page, message)).text, `{"command":"${message.command}","code":true}`);
}

// Starts an agent whose camera plays `source` (or whose cameras play the
// sources listed, the first one chosen); page B is the browser.
async function startSide(name, cameras, codec) {
  const list = [].concat(cameras);
  const source = list[0];
  const sandbox = makeSandbox(genCert, `kovrant-video-call-${name}-`);
  const pulse = await startPulse(tmp, fs.readFileSync(testPa, 'utf8'));
  sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir,
    KOVRANT_SYNTHETIC_CAMERA: list.map((s) => sources[s].camera).join(',') };
  const allow = ['--allow-origin', new URL(pageUrl).origin];
  const host = await startAgent(testHost, sandbox, ['--test-zelk', `127.0.0.1:${service.controlPort}`, ...allow]);
  const url = `ws://127.0.0.1:${host.plainPort}/`;
  const page = name === 'B' && browser ? await openBrowserPage(url) : await connect(url, { origin: new URL(pageUrl).origin });
  const side = { name, source, sandbox, pulse, host, page, url, log: path.join(sandbox.tmp, 'data', 'Kovrant', 'Logs') };
  await expectOk(page, { command: 'initialize', appID: APP_ID });
  await expectOk(page, { command: 'setParameters', parameters: JSON.stringify({ 'rtc.video.codec': codec }) });
  await expectOk(page, { command: 'setVideoProfile', profile: '480P_4' });
  return side;
}

async function joinAndSend(side, uid = 0) {
  const from = side.page.received.length;
  const message = { command: 'joinChannel', channelKey: APP_ID, channelName: CHANNEL };
  if (uid) message.uid = uid;
  side.page.send(JSON.stringify(message));
  const reply = await expectText(side.page, (j) => j.command === 'joinChannel', 'the join reply', 20000, from);
  assert.match(reply.text, JOIN_REPLY);
  side.uid = Number(JOIN_REPLY.exec(reply.text)[1]);
  await expectOk(side.page, { command: 'enableLocalVideo', enabled: true });
  await expectOk(side.page, { command: 'enableVideo', streamID: 0 });
}

// The other side's frames as this side's page is shown them.
async function watch(side, uid) {
  await expectText(side.page, (j) => j.command === 'onAddVideoStream' && j.uid === uid,
    `onAddVideoStream for ${uid}`, 30000);
  if (side.page.watch) return side.page.watch(side.url, uid);
  return watchWithWs(side.url, uid);
}

function engineLog(side) {
  let all = '';
  if (!fs.existsSync(side.log)) return all;
  for (const file of fs.readdirSync(side.log)) all += fs.readFileSync(path.join(side.log, file), 'utf8');
  return all;
}

async function stopSide(side) {
  if (!side) return;
  side.page.close();
  const { code } = await stopAgent(side.host, 'SIGTERM');
  await stopPulse(side.pulse);
  assert.equal(code, 0, side.host.stderr);
  // What the engine wrote as it ended (its repair totals) outlives the sandbox.
  side.finalLog = engineLog(side);
  if (!process.env.KOVRA_E2E_KEEP) side.sandbox.remove();
}

// Median PSNR against the source of camera `source` ('A', 'B', 'A2').
function medianPsnr(frames, source, label) {
  return psnrOf(frames, sources[source], tmp, label);
}

// Signed difference of two wall-clock times mod 2^32 (ms), as the stamps
// carry them.
function msBetween(later, earlier) {
  const d = (later - earlier) % 2 ** 32;
  return ((d + 2 ** 32 + 2 ** 31) % 2 ** 32) - 2 ** 31;
}

// The frames a sender really sent, from its engine log: in private packet
// mode every key frame it sends, and every tenth frame, is logged with its
// frame number, which counts the frames sent one by one (the receivers find
// a lost frame by a gap in it); in standard RTP every key frame and every
// tenth frame is logged with the count of frames sent so far. The log gives
// local times of day; nearMs (a page's Date.now() of the run) picks the day.
// Returns [{ atMs: wall-clock ms mod 2^32, number }] in log order.
const FRAME_SENT = new RegExp(String.raw`\(\s*(\d+):\s*(\d+):\s*(\d+):\s*(\d+)\s*\|[^)]*\)[^\n]*` +
  String.raw`RTPSenderVideo::(?:(?:Key frame|Frame) is sent, frame number|Standard frame is sent, frames sent) = (\d+)`, 'g');
function framesSent(log, nearMs) {
  const out = [];
  for (const m of log.matchAll(FRAME_SENT)) {
    const day = new Date(nearMs);
    day.setHours(Number(m[1]), Number(m[2]), Number(m[3]), Number(m[4]));
    let at = day.getTime();
    if (at - nearMs > 12 * 3600e3) at -= 24 * 3600e3;
    if (nearMs - at > 12 * 3600e3) at += 24 * 3600e3;
    out.push({ atMs: at % 2 ** 32, number: Number(m[5]) });
  }
  return out;
}

// Frames shown against frames sent, between the first and the last frame
// the sender logged inside the window: the frame numbers give the
// count sent, the stamps' capture times the frames shown of the same span.
// The log has send times and the stamps capture times, so a frame at either
// edge may fall on one side in one count and on the other in the other: one
// frame of slack (slack below).
function shownOfSent(inWindow, keys, label) {
  const first = inWindow[0];
  const inside = keys.filter((k) => {
    const rel = msBetween(k.atMs, first.captureMs);
    return rel >= 0 && rel < WINDOW_MS;
  });
  assert.ok(inside.length >= 2, `${label}: ${inside.length} frames logged by the sender in the window`);
  const k1 = inside[0];
  const k2 = inside[inside.length - 1];
  const sent = k2.number - k1.number;
  assert.ok(sent > 0, `${label}: frame numbers ${k1.number} .. ${k2.number}`);
  const shown = inWindow.filter((f) => msBetween(f.captureMs, k1.atMs) >= 0 && msBetween(f.captureMs, k2.atMs) < 0)
    .length;
  return { sent, shown, spanMs: msBetween(k2.atMs, k1.atMs) };
}

// The stamps of a 10 s window from the first frame shown.
function judge(frames, label) {
  const stamped = frames.filter((f) => f.index >= 0);
  assert.ok(stamped.length > 0, `${label}: no stamped frame`);
  for (const f of stamped) {
    assert.equal(f.width, WIDTH, `${label}: frame width`);
    assert.equal(f.height, HEIGHT, `${label}: frame height`);
  }
  for (let i = 1; i < stamped.length; i++) {
    assert.ok(stamped[i].index > stamped[i - 1].index,
      `${label}: index ${stamped[i].index} after ${stamped[i - 1].index} (index@capture ms around it: ` +
      `${stamped.slice(Math.max(i - 6, 0), i + 6).map((f) => `${f.index}@${f.captureMs}`).join(' ')})`);
  }
  const first = stamped[0];
  const inWindow = stamped.filter((f) => ((f.captureMs - first.captureMs) >>> 0) < WINDOW_MS);
  const last = inWindow[inWindow.length - 1];
  const captured = last.index - first.index + 1;
  const latency = stampLatency(inWindow);
  // The longest stretch of camera time with nothing shown: a steady stream
  // has no stall, whatever share of the frames a slow page takes.
  let longestGapMs = 0;
  for (let i = 1; i < inWindow.length; i++) {
    longestGapMs = Math.max(longestGapMs, msBetween(inWindow[i].captureMs, inWindow[i - 1].captureMs));
  }
  return {
    received: inWindow.length,
    longestGapMs,
    captured,
    share: inWindow.length / captured,
    latencyP50: latency.p50,
    latencyP95: latency.p95,
    frames: inWindow,
  };
}

before(async () => {
  if (missing.length) return;
  tmp = fs.mkdtempSync('/tmp/kovrant-video-call-e2e-');
  sources.A = makeSource(tmp, 'A', '');
  sources.B = makeSource(tmp, 'B', ',negate');
  sources.A2 = makeSource(tmp, 'A2', ',hflip');
  service = await startLoopbackService(loopbackService);
  pageServer = http.createServer((req, res) => {
    res.writeHead(req.url === '/' ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(req.url === '/' ? PAGE : '');
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;
  if (HAVE_CHROMIUM) {
    const { chromium } = require('playwright-core');
    browser = await withTimeout(chromium.launchPersistentContext(path.join(tmp, 'chromium'), {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
        '--proxy-server=http://127.0.0.1:9'],
    }), 'chromium to start', 60000);
  } else {
    console.log('# chromium is missing: page B is the ws client too');
  }
});

after(async () => {
  if (service && service.proc.exitCode === null) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  // Members the edge let go of other than by quitting (a link replaced by
  // the same user's new login, a login from an address already in use, a
  // silent link dropped): where a call kept rejoining, these say why.
  if (service) {
    const gone = service.stdout.split('\n')
      .filter((l) => /^loopback service: (replaced|left|dropped)/.test(l));
    if (gone.length) console.log(`# edge members let go: ${gone.length}\n${gone.slice(0, 20).map((l) => `#   ${l}`).join('\n')}`);
  }
  if (browser) await browser.close().catch(() => {});
  if (pageServer) pageServer.close();
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});


// What a direction must show of the frames in its 10 s window, besides at
// least 20 frames, indices in order and the PSNR. Every row counts the
// frames the sender really sent from its engine log (shownOfSent): in the
// private packet modes ("evp", "e264") the sender's own frame-rate control
// encodes only part of the camera's 30 frames a second (about 7 to 15), and
// in standard RTP ("vp8", "h264") a sender short of processor time may
// leave captured frames out too. What the page is shown of those is the
// receiving side's doing:
// - The `ws` page (B->A) is shown SENT_SHARE, 95 %, of the frames sent, by
//   default. The agent drops the frames a page has not read before the next
//   one comes, so this measures the page as much as the product: ours reads
//   them on a thread of its own (watchWithWs). On two cores alone the run
//   showed 98-100 % in all four rows. Beside a busy loop at normal priority
//   and one at the lowest on each of the same two cores (ctest's second job
//   and the background builds of scripts/test): 100 % in the private modes
//   and 97-100 % in "vp8" and "h264" in four runs. Read on this test's main
//   thread, between the browser's batches, the same load left "vp8" at
//   94-99 %, one run of four at 93.9 % (the frames missing were the ones
//   the agent dropped for the page).
// - Headless chromium (A->B) takes a 640x480 frame (about 0.5 MB in four
//   WebSocket messages) through its network service and renderer at a rate
//   that depends on the processor time it gets; the page's batches reach
//   this test late when the machine is busy, so the end of the window may
//   be missing. By default it is asked for a steady stream:
//   BROWSER_SENT_SHARE of the frames sent and no stretch of camera time
//   longer than BROWSER_GAP_MS with nothing shown. Measured on two cores
//   alone: 98-100 % and gaps of at most 150 ms; under the load above, down
//   to 44 % ("vp8", a window cut short at 6.8 s) and gaps of up to 3.1 s.
//   The floors leave about half of that as margin.
// KOVRA_E2E_STRICT=1 asks for 95 % of the frames sent both ways, and in
// standard RTP 95 % of those captured as well. The run under loss asks
// only for STEADY_SHARE of the frames captured, since a frame that neither
// the parity nor a retransmission repaired is not shown; every other run
// asks for that as well, and standard RTP rows for half the frames captured
// on the `ws` page.
const STRICT = Boolean(process.env.KOVRA_E2E_STRICT);
// Set by the loss test for its run inside a network namespace whose lo
// drops 5 % of the packets.
const LOSS = Boolean(process.env.KOVRA_E2E_LOSS);
const INTRA_REQUEST = 'Intra request is received from remote';
const REPAIR_ASKED = /\[videostream\] uid\(\d+\) type\(\d+\) repair: requested (\d+)/g;
const PRIVATE_MODES = new Set(['evp', 'e264']);
const SENT_SHARE = 0.95;
const MIN_SHARE = STRICT ? 0.95 : 0.5;
const STEADY_SHARE = 0.1;
const BROWSER_SENT_SHARE = 0.25;
const BROWSER_GAP_MS = 6000;

// Rows that are known not to pass yet (marked todo so they do not fail
// the run); none at present.
const KNOWN_GAPS = {};

for (const codec of CODECS) {
  test(`"${codec}": A and B see each other by the stamped camera`, { skip, todo: KNOWN_GAPS[codec] }, async () => {
    let a;
    let b;
    try {
      a = await startSide('A', 'A', codec);
      b = await startSide('B', 'B', codec);
      await joinAndSend(a);
      await joinAndSend(b);
      const [atA, atB] = await Promise.all([watch(a, b.uid), watch(b, a.uid)]);
      // The first frame shown, then a 10 s window and a margin.
      await waitUntil(() => atA.length > 0 && atB.length > 0, 'the first frames on both pages', 30000)
        .catch((err) => {
          err.message += ` (A shows ${atA.length} frames, B ${atB.length}; A's video connection got ` +
            `${atA.socket ? texts(atA.socket).join(' ') : '?'})`;
          throw err;
        });
      await sleep(WINDOW_MS + 1500);
      const results = [[atB, a, b], [atA, b, a]].map(([frames, from, to]) => {
        const label = `${codec} ${from.name}->${to.name}`;
        const result = judge(frames, label);
        result.label = label;
        result.toBrowser = Boolean(to.page.watch);
        result.sent = shownOfSent(result.frames, framesSent(engineLog(from), result.frames[0].at), label);
        console.log(`# ${label}: ${result.received}/${result.captured} frames, ` +
          `capture->page p50 ${result.latencyP50} ms p95 ${result.latencyP95} ms, longest gap ` +
          `${result.longestGapMs} ms; ${result.sent.shown} shown of ${result.sent.sent} sent in ${result.sent.spanMs} ms`);
        result.psnr = medianPsnr(result.frames, from.source, label.replace(/\W+/g, '_'));
        console.log(`# ${label}: median PSNR ${result.psnr.toFixed(1)} dB`);
        return result;
      });
      for (const r of results) {
        assert.ok(r.received >= 20, `${r.label}: ${r.received} of ${r.captured} frames arrived`);
        const shownOf = `${r.label}: ${r.sent.shown} of the ${r.sent.sent} frames sent were shown`;
        assert.ok(r.share >= STEADY_SHARE, `${r.label}: ${r.received} of ${r.captured} frames arrived`);
        if (LOSS) {
          // only the steady share above
        } else if (r.toBrowser && !STRICT) {
          assert.ok(r.sent.shown >= BROWSER_SENT_SHARE * r.sent.sent - 1, shownOf);
          assert.ok(r.longestGapMs <= BROWSER_GAP_MS, `${r.label}: nothing shown for ${r.longestGapMs} ms`);
        } else {
          assert.ok(r.sent.shown >= SENT_SHARE * r.sent.sent - 1, shownOf);
          if (!PRIVATE_MODES.has(codec)) {
            assert.ok(r.share >= MIN_SHARE, `${r.label}: ${r.received} of ${r.captured} frames arrived`);
          }
        }
        assert.ok(r.psnr >= 30, `${r.label}: median PSNR ${r.psnr} dB`);
      }
      if (atA.socket) atA.socket.close();
    } finally {
      await stopSide(a);
      await stopSide(b);
    }
    if (LOSS) {
      // Losses the parity could not cover are asked for again through the
      // media edge (each engine writes its totals as the call ends) or end
      // in key-frame requests that reach the senders.
      const requests = [a, b].map((side) => side.finalLog.split(INTRA_REQUEST).length - 1);
      const repairs = [a, b].map((side) => [...side.finalLog.matchAll(REPAIR_ASKED)]
        .reduce((sum, m) => sum + Number(m[1]), 0));
      console.log(`# key-frame requests received: A ${requests[0]}, B ${requests[1]}; ` +
        `video packets asked for again: A ${repairs[0]}, B ${repairs[1]}`);
      assert.ok(requests[0] + requests[1] + repairs[0] + repairs[1] > 0,
        'no repair request and no key-frame request under loss');
    }
  });
}

// B joins as uid 4097, the number the local preview's capture device gets
// inside every agent: A's preview still shows A's camera and A's view of
// uid 4097 shows B's.
test('B as uid 4097: A\'s preview and A\'s view of B stay apart', { skip }, async () => {
  let a;
  let b;
  try {
    a = await startSide('A', 'A', 'evp');
    b = await startSide('B', 'B', 'evp');
    await joinAndSend(a);
    await joinAndSend(b, 4097);
    assert.equal(b.uid, 4097);
    const remote = await watch(a, 4097);
    const preview = await connect(a.url, { origin: new URL(pageUrl).origin });
    const own = [];
    const read = makeFrameReader(SAMPLE_EVERY, (f) => own.push(f));
    preview.on('message', (data, isBinary) => { if (isBinary) read(new Uint8Array(data)); });
    preview.send(JSON.stringify({ command: 'preview', viewWidth: 640, viewHeight: 480 }));
    await waitUntil(() => remote.filter((f) => f.plane).length >= 5 && own.filter((f) => f.plane).length >= 5,
      'five sampled frames of each stream', 30000).catch((err) => {
      err.message += ` (remote ${remote.length} frames, preview ${own.length})`;
      throw err;
    });
    for (const [frames, source, other, label] of [[remote, 'B', 'A', 'uid 4097'], [own, 'A', 'B', 'preview']]) {
      const mine = medianPsnr(frames, source, `4097-${label.replace(/\W+/g, '_')}-own`);
      const theirs = medianPsnr(frames, other, `4097-${label.replace(/\W+/g, '_')}-other`);
      console.log(`# ${label}: ${mine.toFixed(1)} dB against camera ${source}, ${theirs.toFixed(1)} dB against ${other}`);
      assert.ok(mine >= 30, `${label}: ${mine} dB against camera ${source}`);
      assert.ok(theirs < 20, `${label}: ${theirs} dB against camera ${other}`);
    }
    preview.close();
    remote.socket.close();
  } finally {
    await stopSide(a);
    await stopSide(b);
  }
});

// A has two cameras (the second plays its source mirrored) and picks
// the second one by "selectDevice" during the call: B's page, which showed
// camera 1's pattern, then shows camera 2's. The new camera counts its
// frames from 0 again, so the first stamp that goes back marks the switch.
test('A picks camera 2 during the call: B sees its pattern', { skip }, async () => {
  let a;
  let b;
  try {
    a = await startSide('A', ['A', 'A2'], 'evp');
    b = await startSide('B', 'B', 'evp');
    await joinAndSend(a);
    await joinAndSend(b);
    const atB = await watch(b, a.uid);
    const compare = (frames, mine, other, label) => {
      const tag = label.replace(/\W+/g, '_');
      const own = medianPsnr(frames, mine, `switch-${tag}-own`);
      const theirs = medianPsnr(frames, other, `switch-${tag}-other`);
      console.log(`# ${label}: ${own.toFixed(1)} dB against its source, ${theirs.toFixed(1)} dB against the other camera's`);
      assert.ok(own >= 30, `${label}: ${own} dB against its source`);
      assert.ok(own > theirs && theirs < 20, `${label}: ${theirs} dB against the other camera's source`);
    };
    await waitUntil(() => atB.filter((f) => f.plane).length >= 5, 'five sampled frames of camera 1 at B', 30000)
      .catch((err) => { err.message += ` (B shows ${atB.length} frames)`; throw err; });
    compare(atB.filter((f) => f.plane), 'A', 'A2', 'camera 1 at B');

    const listed = await command(a.page, { command: 'getDevices' });
    const cameras = listed.json.devices.filter((d) => d.kind === 'videoinput');
    assert.equal(cameras.length, 2, listed.text);
    const from = atB.length;
    const chosen = await command(a.page, { command: 'selectDevice',
      device: { deviceId: cameras[1].deviceId, kind: 'videoinput' } });
    assert.equal(chosen.text, '{"command":"selectDevice","code":true}');
    // The frames after the first stamp that went back are camera 2's.
    const afterSwitch = () => {
      const stamped = atB.slice(Math.max(from - 1, 0)).filter((f) => f.index >= 0);
      const reset = stamped.findIndex((f, i) => i > 0 && f.index < stamped[i - 1].index);
      return reset < 0 ? [] : stamped.slice(reset);
    };
    await waitUntil(() => afterSwitch().filter((f) => f.plane).length >= 5,
      'five sampled frames of camera 2 at B', 30000).catch((err) => {
      const tail = atB.slice(from).map((f) => f.index);
      err.message += ` (B got ${tail.length} frames since the choice, indices ${tail.slice(-10).join(' ')})`;
      throw err;
    });
    const second = afterSwitch();
    for (let i = 1; i < second.length; i++) {
      assert.ok(second[i].index > second[i - 1].index, `camera 2: index ${second[i].index} after ${second[i - 1].index}`);
    }
    compare(second.filter((f) => f.plane), 'A2', 'A', 'camera 2 at B');
  } finally {
    await stopSide(a);
    await stopSide(b);
  }
});

// A sends private packets ("evp"), B standard RTP ("vp8"): each engine drops
// the other's packets with the mode warning and neither page is offered a
// stream.
test('mixed packet modes: each side logs the warning and renders nothing', { skip }, async () => {
  let a;
  let b;
  try {
    a = await startSide('A', 'A', 'evp');
    b = await startSide('B', 'B', 'vp8');
    await joinAndSend(a);
    await joinAndSend(b);
    const warnings = [
      [a, `recv standard codec pkgs from ${b.uid} but engine configured for evp codec`],
      [b, `recv evp pkgs from ${a.uid} but engine configured for standard codec`],
    ];
    await waitUntil(() => warnings.every(([side, line]) => engineLog(side).includes(line)),
      'the packet-mode warnings in both logs', 20000);
    await sleep(3000);
    for (const side of [a, b]) {
      const offered = texts(side.page).filter((t) => t.includes('onAddVideoStream'));
      assert.deepEqual(offered, [], `${side.name} was offered a stream`);
    }
  } finally {
    await stopSide(a);
    await stopSide(b);
  }
});

// Captures the loopback service's edge port on lo with tshark for ms;
// null (with the reason in t's skip) where tshark cannot capture.
async function captureEdge(t, file, ms) {
  const tshark = spawn('/usr/bin/tshark', ['-i', 'lo', '-f', `udp port ${service.edgePort}`, '-w', file],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  tshark.stderr.on('data', (d) => { said += d; });
  const ended = new Promise((resolve) => tshark.on('exit', resolve));
  await waitUntil(() => /Capturing on/.test(said) || tshark.exitCode !== null, 'tshark to capture');
  if (tshark.exitCode !== null) {
    t.skip(`tshark cannot capture on lo: ${said.trim()}`);
    return false;
  }
  await sleep(ms);
  tshark.kill('SIGINT');
  await withTimeout(ended, 'tshark to end');
  return true;
}

const WIRE_TOOLS = ['/usr/bin/tshark', '/usr/bin/text2pcap'].filter((tool) => !fs.existsSync(tool));
const wireSkip = skip || (WIRE_TOOLS.length ? `missing: ${WIRE_TOOLS.join(', ')}` : false);

// The packets A sends, lifted out of the edge frames into a pcap of their
// own (text2pcap) and read by tshark's dissectors; in private mode the
// transport tests' independent GF(256) decoder rebuilds a dropped packet.
// Private packets name their codec by payload type: 36 VP8, 40 H.264.
for (const [codec, mode, payloadType] of [['evp', 'private', 36], ['e264', 'private', 40], ['vp8', 'vp8', 100]]) {
  test(`wire: "${codec}" packets on lo as tshark reads them`, { skip: wireSkip }, async (t) => {
    let a;
    let b;
    try {
      a = await startSide('A', 'A', codec);
      b = await startSide('B', 'B', codec);
      await joinAndSend(a);
      await joinAndSend(b);
      await expectText(b.page, (j) => j.command === 'onAddVideoStream' && j.uid === a.uid,
        `onAddVideoStream for ${a.uid}`, 30000);
      // Parity on every frame, as a lossy network would ask for.
      if (mode === 'private') {
        await expectOk(a.page, { command: 'setParameters',
          parameters: JSON.stringify({ 'che.video.set_send_fec_level': 3 }) });
        await sleep(500);
      }
      const capture = path.join(tmp, `wire-${codec}.pcapng`);
      if (!await captureEdge(t, capture, 4000)) return;
      const work = fs.mkdtempSync(path.join(tmp, `wire-${codec}-`));
      const run = spawnSync('/usr/bin/python3', [path.join(__dirname, 'video_wire_check.py'), mode,
        String(payloadType), capture, String(service.edgePort), String(a.uid), work], { encoding: 'utf8' });
      assert.equal(run.status, 0, run.stderr);
      const r = JSON.parse(run.stdout);
      console.log(`# wire ${codec}: ${run.stdout.trim()}`);
      const label = JSON.stringify(r);
      assert.ok(r.largestDatagram > 0 && r.largestDatagram <= 1500, label);
      assert.ok(r.packets >= 30, label);
      assert.equal(r.dissected, r.packets, label);
      assert.equal(r.wrongPayloadType, 0, label);
      if (mode === 'private') {
        assert.equal(r.markerErrors, 0, label);
        assert.equal(r.framesWithOneTimestamp, r.frames, label);
        assert.equal(r.distinctTimestamps, r.frames, label);
        assert.ok(r.framesWithParity > 0, label);
        assert.ok(r.repairTried > 0, label);
        assert.equal(r.repaired, r.repairTried, label);
      } else {
        assert.equal(r.vp8, r.packets, label);
        assert.equal(r.malformed, 0, label);
      }
    } finally {
      await stopSide(a);
      await stopSide(b);
    }
  });
}

// 5 % loss on lo inside a network namespace of this test's own (nothing
// outside it sees the loss): the same file runs its "evp" row in there,
// where frames must still arrive in order and repaired, and the senders see
// key-frame requests. netem makes the loss where the kernel has it;
// otherwise nftables drops 5 % of lo's UDP datagrams at the input hook (a
// drop at the output hook would fail the sender's sendto with EPERM, a local
// error rather than a loss; each datagram on lo crosses the input hook once).
// Only UDP is dropped there: every packet of ours between the agents and the
// loopback service (control, media, parity, back channel) is UDP, and TCP
// carries only the pages' WebSocket connections, whose losses the kernel
// retransmits after 200 ms or more, which would measure the kernel's timers
// and nothing our repair does. netem drops TCP too, which those connections
// survive. The run prints which way the loss was made and its counters, and
// at least some datagrams must have been dropped. Skipped where neither way
// can be had (the reasons are printed).
const LOSS_METHODS = [
  {
    name: 'netem',
    setup: '/usr/sbin/tc qdisc add dev lo root netem loss 5%',
    counters: '/usr/sbin/tc -s qdisc show dev lo',
    // "Sent B bytes P pkt (dropped D, ...": P got through, D were lost.
    read: (text) => {
      const m = /Sent \d+ bytes (\d+) pkt \(dropped (\d+)/.exec(text);
      return m && { dropped: Number(m[2]), total: Number(m[1]) + Number(m[2]) };
    },
  },
  {
    name: 'nftables',
    setup: ['/usr/sbin/nft add table inet kovraloss',
      "/usr/sbin/nft add chain inet kovraloss in '{ type filter hook input priority 0; }'",
      "/usr/sbin/nft add rule inet kovraloss in meta l4proto udp counter numgen random mod 100 '<' 5 counter drop",
    ].join(' && '),
    counters: '/usr/sbin/nft list table inet kovraloss',
    // The first counter sees every UDP datagram, the second the dropped ones.
    read: (text) => {
      const m = /counter packets (\d+) bytes \d+ numgen random mod 100 < 5 counter packets (\d+) bytes \d+ drop/
        .exec(text);
      return m && { dropped: Number(m[2]), total: Number(m[1]) };
    },
  },
];
const LOSS_COUNTERS = '# loss counters:';

test('loss: 5 % on lo (netem or nftables in a network namespace), frames arrive in order and repaired', { skip: LOSS ? 'inside the loss run' : skip }, (t) => {
  const refused = [];
  const method = LOSS_METHODS.find((m) => {
    const probe = spawnSync('/usr/bin/unshare', ['-n', '/bin/sh', '-c', `/usr/sbin/ip link set lo up && ${m.setup}`],
      { encoding: 'utf8' });
    if (probe.error || probe.status !== 0) {
      refused.push(`${m.name}: ${(probe.stderr || String(probe.error)).trim()}`);
      return false;
    }
    return true;
  });
  if (!method) {
    t.skip(`no network namespace with a packet loss here: ${refused.join('; ')}`);
    return;
  }
  console.log(`# loss made by ${method.name}${refused.length ? ` (${refused.join('; ')})` : ''}`);
  // Fewer frames are shown under loss (a damaged picture waits for the repair),
  // so more of them are kept for the PSNR.
  const env = { ...process.env, KOVRA_E2E_LOSS: '1', KOVRA_E2E_CODECS: 'evp', KOVRA_E2E_SAMPLE_EVERY: '2' };
  const script = `/usr/sbin/ip link set lo up && ${method.setup} && { "$0" "$@"; rc=$?; ` +
    `echo '${LOSS_COUNTERS}'; ${method.counters}; exit $rc; }`;
  const run = spawnSync('/usr/bin/unshare', ['-n', '/bin/sh', '-c', script,
    process.execPath, '--test-name-pattern=^"evp"', __filename, testHost, genCert, loopbackService, testPa],
  { env, encoding: 'utf8', timeout: 240000 });
  console.log(run.stdout.split('\n').filter((l) => /^# (evp|key)/.test(l)).join('\n'));
  const at = run.stdout.lastIndexOf(LOSS_COUNTERS);
  const counters = at < 0 ? '' : run.stdout.slice(at + LOSS_COUNTERS.length);
  const loss = method.read(counters);
  console.log(`# ${method.name}: ${loss ? `dropped ${loss.dropped} of ${loss.total} packets ` +
    `(${(100 * loss.dropped / Math.max(loss.total, 1)).toFixed(1)} %)` : 'no counters'}`);
  assert.equal(run.status, 0, `the run under loss failed:\n${run.stdout}\n${run.stderr}`);
  assert.match(run.stdout, /^# pass 1$/m, run.stdout);
  assert.ok(loss, `the ${method.name} counters were not read:\n${counters}`);
  // Thousands of packets cross lo in the run, so the share lies near 5 %.
  const share = loss.dropped / Math.max(loss.total, 1);
  assert.ok(loss.total >= 1000 && share >= 0.02 && share <= 0.1,
    `${method.name}: ${JSON.stringify(loss)}\n${counters}`);
});
