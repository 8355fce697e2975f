'use strict';
// Video stream channels end to end: the test host (kovrant plus a frame
// source standing in for the video engine) renders frames that ffmpeg made
// to every video connection a page sets up; the npm `ws` client plays the
// page and checks each frame's four messages against the source frames.
//
//   node video_channel_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT
//
// On the wire, per frame: a 20-byte big-endian header (0, mirrored, width,
// height, 0, 0, stride - width, 0, rotation, build time in ms mod 2^32),
// then Y (height rows of stride bytes), U and V (height/2 rows of stride/2
// bytes), stride being the frame's Y stride rounded up to 16; the first
// width (width/2) bytes of each row are picture.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const {
  sleep, makeSandbox, startAgent, stopAgent, connect, waitForMessages, request, closed, waitUntil,
} = require('./e2e_helpers');

const [testHost, genCert] = process.argv.slice(2);
if (!testHost || !genCert) {
  console.error('usage: node video_channel_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT');
  process.exit(2);
}

const ORIGIN = 'http://127.0.0.1:8000';
const OTHER_ORIGIN = 'http://127.0.0.1:9000';
const APP_ID = '0123456789abcdef0123456789abcdef';
const SOURCE_FRAMES = 5;

let sandbox;
const sources = new Map();  // 'WxH' -> { file, frames: [{ y, u, v }] }

// Source frames as ffmpeg lays them out: chroma planes of ceil(w/2) x ceil(h/2).
function makeSource(width, height) {
  const file = path.join(sandbox.tmp, `testsrc_${width}x${height}.yuv`);
  const run = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi',
    '-i', `testsrc=size=${width}x${height}:rate=30`, '-frames:v', String(SOURCE_FRAMES),
    '-pix_fmt', 'yuv420p', '-f', 'rawvideo', '-y', file], { encoding: 'utf8' });
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
  const data = fs.readFileSync(file);
  const cw = Math.ceil(width / 2);
  const ch = Math.ceil(height / 2);
  const ySize = width * height;
  const cSize = cw * ch;
  assert.equal(data.length, SOURCE_FRAMES * (ySize + 2 * cSize));
  const frames = [];
  for (let k = 0; k < SOURCE_FRAMES; k++) {
    const base = k * (ySize + 2 * cSize);
    frames.push({
      y: data.subarray(base, base + ySize),
      u: data.subarray(base + ySize, base + ySize + cSize),
      v: data.subarray(base + ySize + cSize, base + ySize + 2 * cSize),
    });
  }
  // Frames are told apart by their pictures: testsrc's differ.
  for (let a = 0; a < SOURCE_FRAMES; a++)
    for (let b = a + 1; b < SOURCE_FRAMES; b++)
      assert.ok(!frames[a].y.equals(frames[b].y), `source frames ${a} and ${b} are alike`);
  sources.set(`${width}x${height}`, { file, frames, width, height, cw });
  return sources.get(`${width}x${height}`);
}

const now32 = () => Date.now() % 2 ** 32;

// Checks one frame's four messages against the header rules and the source
// frames; returns { index, builtAt } with the source frame it carries.
function checkFrame(messages, source, expect = { rotation: 0, mirrored: 0 }) {
  const { width, height, cw } = source;
  assert.equal(messages.length, 4);
  for (const m of messages) assert.ok(m.isBinary, 'frame messages are binary');
  const [header, y, u, v] = messages.map((m) => m.data);
  assert.equal(header.length, 20, 'the header is 20 bytes');
  const stride = Math.ceil(width / 16) * 16;
  assert.equal(header[0], 0);
  assert.equal(header[1], expect.mirrored, 'mirrored flag');
  assert.equal(header.readUInt16BE(2), width);
  assert.equal(header.readUInt16BE(4), height);
  assert.equal(header.readUInt16BE(6), 0);
  assert.equal(header.readUInt16BE(8), 0);
  assert.equal(header.readUInt16BE(10), stride - width, 'row padding');
  assert.equal(header.readUInt16BE(12), 0);
  assert.equal(header.readUInt16BE(14), expect.rotation, 'rotation');
  const builtAt = header.readUInt32BE(16);
  // Built moments ago, modulo 2^32 ms; a minute covers any slow machine.
  assert.ok(((now32() - builtAt) >>> 0) < 60000, `build time ${builtAt} vs now ${now32()}`);

  const chromaRows = Math.floor(height / 2);
  const chromaWidth = Math.floor(width / 2);
  assert.equal(y.length, stride * height, 'Y is height rows of stride bytes');
  assert.equal(u.length, (stride / 2) * chromaRows, 'U is height/2 rows of stride/2 bytes');
  assert.equal(v.length, u.length, 'V is as long as U');

  const planeMatches = (got, gotStride, want, wantStride, rows, cols) => {
    for (let r = 0; r < rows; r++) {
      if (!got.subarray(r * gotStride, r * gotStride + cols)
        .equals(want.subarray(r * wantStride, r * wantStride + cols))) return false;
    }
    return true;
  };
  const matches = [];
  source.frames.forEach((f, k) => {
    if (planeMatches(y, stride, f.y, width, height, width)) matches.push(k);
  });
  assert.equal(matches.length, 1, `Y plane matches source frames [${matches}]`);
  const f = source.frames[matches[0]];
  assert.ok(planeMatches(u, stride / 2, f.u, cw, chromaRows, chromaWidth), 'U of the same frame');
  assert.ok(planeMatches(v, stride / 2, f.v, cw, chromaRows, chromaWidth), 'V of the same frame');
  return { index: matches[0], builtAt };
}

// The binary messages in groups of four, checking that every group starts
// with a header.
function framesOf(ws) {
  const binary = ws.received.filter((m) => m.isBinary);
  const groups = [];
  for (let i = 0; i + 4 <= binary.length; i += 4) {
    assert.equal(binary[i].data.length, 20, `message ${i} should be a header`);
    for (let p = 1; p < 4; p++) assert.notEqual(binary[i + p].data.length, 20, `message ${i + p}`);
    groups.push(binary.slice(i, i + 4));
  }
  return groups;
}

async function waitForFrames(ws, n) {
  const texts = ws.received.filter((m) => !m.isBinary).length;
  await waitForMessages(ws, texts + 4 * n, `${n} frames`);
}

async function startHost(source, fps, extra = []) {
  // Two allowed pages: the one that controls the engine and another one.
  return startAgent(testHost, sandbox, ['--test-frames', source.file,
    '--test-frame-size', `${source.width}x${source.height}`, '--test-fps', String(fps),
    '--test-in-call', '--allow-origin', ORIGIN, '--allow-origin', OTHER_ORIGIN, ...extra]);
}

// The page's control connection, initialized.
async function initialize(host) {
  const control = await connect(`ws://127.0.0.1:${host.plainPort}/`, { origin: ORIGIN });
  const reply = await request(control, { command: 'initialize', appID: APP_ID });
  assert.equal(reply.text, '{"command":"initialize","code":true}');
  return control;
}

async function openVideo(host, how, scheme = 'ws', origin = ORIGIN, uid = 4321) {
  const port = scheme === 'wss' ? host.tlsPort : host.plainPort;
  const video = await connect(`${scheme}://127.0.0.1:${port}/`, { origin, ca: sandbox.cert });
  const command = how === 'preview'
    ? { command: 'preview', viewWidth: 640, viewHeight: 360 }
    : { command: 'subscribe', uid, viewWidth: 640, viewHeight: 360 };
  const reply = await request(video, command);
  return { video, reply };
}

async function stopHost(host) {
  const { code, signal } = await stopAgent(host, 'SIGTERM');
  assert.equal(signal, null);
  assert.equal(code, 0, host.stderr);
}

before(() => {
  sandbox = makeSandbox(genCert, 'kovrant-video-e2e-');
  makeSource(642, 480);
  makeSource(320, 240);
  makeSource(322, 241);
});

after(() => {
  if (sandbox) sandbox.remove();
});

const cases = [
  // Stride 656: 14 bytes of padding per Y row, 7 per chroma row.
  { size: '642x480', how: 'preview', scheme: 'ws' },
  // Rows exactly as wide as the picture; over TLS.
  { size: '320x240', how: 'subscribe', scheme: 'wss' },
  // Odd height: the last source chroma row has no place on the wire.
  { size: '322x241', how: 'subscribe', scheme: 'ws' },
];

for (const c of cases) {
  test(`${c.size} by "${c.how}" over ${c.scheme}: header fields, stride rules, planes byte-equal`, async () => {
    const source = sources.get(c.size);
    const host = await startHost(source, 30);
    try {
      const control = await initialize(host);
      const { video, reply } = await openVideo(host, c.how, c.scheme);
      assert.equal(reply.text, `{"command":"${c.how}","code":true}`);
      await waitForFrames(video, 6);
      const seen = framesOf(video).map((group) => checkFrame(group, source).index);
      assert.ok(seen.length >= 6);
      assert.ok(new Set(seen).size >= 2, `frames [${seen}] should go through the source`);
      // Nothing but frames follows the reply on a video connection.
      assert.equal(video.received.filter((m) => !m.isBinary).length, 1);
      video.close();
      control.close();
      await closed(control);
    } finally {
      await stopHost(host);
    }
  });
}

// The largest sum of the sending and the receiving socket buffers the
// kernel may reach, from its autotuning limits.
function socketBufferLimit() {
  const max = (file) => Number(fs.readFileSync(file, 'utf8').trim().split(/\s+/)[2]);
  return max('/proc/sys/net/ipv4/tcp_wmem') + max('/proc/sys/net/ipv4/tcp_rmem');
}

test('a page that stops reading: whole stale frames are dropped, header-Y-U-V stays aligned', async () => {
  const source = sources.get('642x480');
  const host = await startHost(source, 60);
  try {
    const control = await initialize(host);
    const { video } = await openVideo(host, 'preview');
    await waitForFrames(video, 20);
    const startedAt = Date.now();
    const before = framesOf(video).length;
    await sleep(1000);
    const frameBytes = 20 + 656 * 480 * 3 / 2;
    const rate = ((framesOf(video).length - before) * frameBytes) / ((Date.now() - startedAt) / 1000);
    // Until the socket buffers are full the frames still flow into them;
    // after that, only the agent's own queue can hold frames, and it keeps
    // at most three messages of an older frame and the newest frame. Pause
    // long enough for a last second that only that queue can account for.
    const fillMs = (socketBufferLimit() / rate) * 1000;
    const pauseMs = Math.min(12000, Math.max(3000, Math.ceil(fillMs + 1500)));

    const pausedAt = now32();
    video.pause();
    await sleep(pauseMs);
    const resumedAt = now32();
    video.resume();
    // Until the page has caught up: a frame built after the pause arrives.
    const since = (t, base) => (t - base) >>> 0;
    const caughtUp = () => {
      const binary = video.received.filter((m) => m.isBinary);
      return binary.some((m) => m.data.length === 20 && since(m.data.readUInt32BE(16), resumedAt) < 60000);
    };
    for (const deadline = Date.now() + 20000; !caughtUp();) {
      assert.ok(Date.now() < deadline, 'frames flow again after the pause');
      await sleep(100);
    }
    await sleep(300);

    // Every frame, before, during and after the pause, is a header and the
    // Y, U and V of one and the same source frame.
    const frames = framesOf(video).map((group) => checkFrame(group, source));
    const lastSecond = frames.filter((f) =>
      since(f.builtAt, pausedAt) >= pauseMs - 1000 && since(f.builtAt, pausedAt) < since(resumedAt, pausedAt));
    // About 60 frames were built in that second; at most a frame partly
    // handed to the writer and the newest one may arrive.
    assert.ok(lastSecond.length <= 2,
      `${lastSecond.length} frames built in the pause's last second arrived (pause ${pauseMs} ms, ` +
      `${Math.round(rate / 1e6)} MB/s)`);
    video.close();
    control.close();
    await closed(control);
  } finally {
    await stopHost(host);
  }
});

test('remote uid 4097 and the local preview (capture id 4097) are separate render streams', async () => {
  const source = sources.get('320x240');
  const host = await startHost(source, 30);
  try {
    const control = await initialize(host);
    const { video: preview } = await openVideo(host, 'preview');
    const { video: remote, reply } = await openVideo(host, 'subscribe', 'ws', ORIGIN, 4097);
    assert.equal(reply.text, '{"command":"subscribe","code":true}');
    // Both render through the engine's render path at once, each on its own
    // connection, every frame whole and equal to a source frame.
    await waitForFrames(preview, 10);
    await waitForFrames(remote, 10);
    for (const ws of [preview, remote]) {
      const seen = framesOf(ws).map((group) => checkFrame(group, source).index);
      assert.ok(seen.length >= 10);
      assert.ok(new Set(seen).size >= 2, `frames [${seen}] should go through the source`);
    }
    preview.close();
    remote.close();
    control.close();
    await closed(control);
  } finally {
    await stopHost(host);
  }
});

test('rotation 90 with a renderer offset of 180 arrives as 270; remote video mirrored, the preview not', async () => {
  const source = sources.get('320x240');
  const host = await startHost(source, 30,
    ['--test-rotation', '90', '--test-rotation-offset', '180', '--test-mirror']);
  try {
    const control = await initialize(host);
    const { video: remote } = await openVideo(host, 'subscribe', 'ws', ORIGIN, 555);
    const { video: preview } = await openVideo(host, 'preview');
    await waitForFrames(remote, 6);
    await waitForFrames(preview, 6);
    for (const group of framesOf(remote)) checkFrame(group, source, { rotation: 270, mirrored: 1 });
    for (const group of framesOf(preview)) checkFrame(group, source, { rotation: 270, mirrored: 0 });
    remote.close();
    preview.close();
    control.close();
    await closed(control);
  } finally {
    await stopHost(host);
  }
});

test('a page of another origin gets code 5 and no frames', async () => {
  const source = sources.get('642x480');
  const host = await startHost(source, 30);
  try {
    const control = await initialize(host);
    const { video } = await openVideo(host, 'preview');
    for (const [how, scheme] of [['preview', 'ws'], ['subscribe', 'wss']]) {
      const { video: stranger, reply } = await openVideo(host, how, scheme, OTHER_ORIGIN);
      assert.equal(reply.text, `{"command":"${how}","code":5}`);
      // Frames flow to the controlling page meanwhile, none to the other.
      const had = framesOf(video).length;
      await sleep(1000);
      assert.ok(framesOf(video).length >= had + 5);
      assert.equal(stranger.received.filter((m) => m.isBinary).length, 0);
      stranger.close();
    }
    video.close();
    control.close();
    await closed(control);
  } finally {
    await stopHost(host);
  }
});

// ffmpeg's testsrc2 as yuv420p: the raw frames for the host and, from a
// second run of ffmpeg, each frame's MD5 as its framemd5 muxer gives it.
function makeTestsrc2(width, height, frames) {
  const file = path.join(sandbox.tmp, `testsrc2_${width}x${height}.yuv`);
  const src = ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${width}x${height}:rate=30`,
    '-frames:v', String(frames), '-pix_fmt', 'yuv420p'];
  const raw = spawnSync('ffmpeg', [...src, '-f', 'rawvideo', '-y', file], { encoding: 'utf8' });
  assert.equal(raw.status, 0, `ffmpeg failed: ${raw.stderr}`);
  const sums = spawnSync('ffmpeg', [...src, '-f', 'framemd5', '-'],
    { encoding: 'utf8', maxBuffer: 1 << 24 });
  assert.equal(sums.status, 0, `ffmpeg framemd5 failed: ${sums.stderr}`);
  const md5s = sums.stdout.split('\n').filter((l) => l && !l.startsWith('#'))
    .map((l) => l.split(',').map((f) => f.trim()).pop());
  assert.equal(md5s.length, frames);
  assert.equal(new Set(md5s).size, frames, 'testsrc2 frames differ from each other');
  return { file, width, height, md5s };
}

// The picture of one frame on the wire, packed as yuv420p (the header's
// padding field gives the row stride), and its MD5.
function wireMd5(messages, width, height) {
  const [header, y, u, v] = messages.map((m) => m.data);
  assert.equal(header.readUInt16BE(2), width);
  assert.equal(header.readUInt16BE(4), height);
  const stride = width + header.readUInt16BE(10);
  assert.equal(stride % 16, 0, 'the wire stride is a multiple of 16');
  assert.equal(y.length, stride * height);
  assert.equal(u.length, (stride / 2) * (height / 2));
  assert.equal(v.length, u.length);
  const hash = crypto.createHash('md5');
  for (let r = 0; r < height; r++) hash.update(y.subarray(r * stride, r * stride + width));
  for (const plane of [u, v]) {
    for (let r = 0; r < height / 2; r++)
      hash.update(plane.subarray(r * (stride / 2), r * (stride / 2) + width / 2));
  }
  return { md5: hash.digest('hex'), builtAt: header.readUInt32BE(16), stride };
}

const RENDER_PATH_FRAMES = 90;  // 3 s: the checked frames never wrap
const CHECKED_FRAMES = 45;

const renderPathCases = [
  // Rows as wide as the picture.
  { width: 640, height: 480, pad: 0, delay: 0 },
  // Rows 30 bytes (chroma 15) longer than the picture; the remote stream
  // held back by an expected render delay of 200 ms.
  { width: 642, height: 482, pad: 30, delay: 200 },
];

for (const c of renderPathCases) {
  test(`render path, testsrc2 ${c.width}x${c.height} (row padding ${c.pad}, expected delay ${c.delay} ms): ` +
       'first frame withheld, the rest in order, MD5s of framemd5', async () => {
    const source = makeTestsrc2(c.width, c.height, RENDER_PATH_FRAMES);
    const uid = 4321;
    const host = await startAgent(testHost, sandbox, ['--test-frames', source.file,
      '--test-frame-size', `${c.width}x${c.height}`, '--test-fps', '30', '--test-in-call',
      '--test-stride-pad', String(c.pad), '--test-render-delay', String(c.delay),
      '--test-log-frames', '--allow-origin', ORIGIN]);
    try {
      const control = await initialize(host);
      const { video, reply } = await openVideo(host, 'subscribe', 'ws', ORIGIN, uid);
      assert.equal(reply.text, '{"command":"subscribe","code":true}');
      await waitForFrames(video, CHECKED_FRAMES);
      const frames = framesOf(video).slice(0, CHECKED_FRAMES).map((group) => {
        const wire = wireMd5(group, c.width, c.height);
        const index = source.md5s.indexOf(wire.md5);
        assert.notEqual(index, -1, `frame MD5 ${wire.md5} is one of the source's`);
        return { ...wire, index };
      });
      const order = frames.map((f) => f.index);
      // The first frame of a stream only sizes the view; the stream starts
      // with the source's first frame, so the page's first is the second
      // (or, where a late render pass found several frames due and showed
      // the newest, one a little later): the source's first never shows.
      assert.ok(order[0] >= 1 && order[0] <= 3, `frames arrive as [${order}]`);
      for (let k = 1; k < order.length; k++)
        assert.ok(order[k] > order[k - 1], `frames in order: [${order}]`);
      // Only the newest due frame is rendered, so a slow machine may skip
      // one now and then, but most frames get through.
      const skipped = order[order.length - 1] - order[0] + 1 - order.length;
      assert.ok(skipped <= CHECKED_FRAMES / 3, `${skipped} frames skipped: [${order}]`);

      // When the host gave each frame to the stream, against when the agent
      // built it for the page: both wall-clock ms modulo 2^32. The host's
      // log lines come through a pipe and may trail the frames on a loaded
      // machine, so wait for the checked ones first.
      const given = new Map();
      const readGiven = () => {
        for (const m of host.stdout.matchAll(/^test frame (\d+) (\d+) (\d+)$/gm))
          if (Number(m[1]) === uid) given.set(Number(m[2]), Number(m[3]));
        return frames.every((f) => given.has(f.index));
      };
      await waitUntil(readGiven, 'the host\'s log lines of the checked frames', 10000).catch(() => {});
      const latencies = frames.map((f) => {
        assert.ok(given.has(f.index), `frame ${f.index} was logged by the host`);
        return (f.builtAt - given.get(f.index)) >>> 0;
      });
      const sorted = [...latencies].sort((a, b) => a - b);
      const median = sorted[Math.floor(sorted.length / 2)];
      for (const l of latencies) assert.ok(l < 30000, `latency ${l} ms: [${latencies}]`);
      if (c.delay > 0) {
        // The queue holds frames until it spans the expected delay: 200 ms
        // at 30 fps is six frames, the oldest going out as the sixth later
        // one comes in (five periods, 167 ms), or 200 ms after the last.
        assert.ok(median >= c.delay - 50, `median latency ${median} ms: [${latencies}]`);
        assert.ok(median <= c.delay + 2000, `median latency ${median} ms: [${latencies}]`);
      } else {
        // Without one a frame goes out on the render thread's next pass.
        assert.ok(median < 150, `median latency ${median} ms: [${latencies}]`);
      }
      video.close();
      control.close();
      await closed(control);
    } finally {
      await stopHost(host);
    }
  });
}

test('the test host refuses frame files and sizes that do not fit', () => {
  const source = sources.get('320x240');
  const shortFile = path.join(sandbox.tmp, 'short.yuv');
  fs.writeFileSync(shortFile, fs.readFileSync(source.file).subarray(0, 320 * 240 * 3 / 2 - 1));
  for (const [args, status, pattern] of [
    [['--test-frames', shortFile, '--test-frame-size', '320x240'], 255, /not a whole number of 320x240 I420 frames/],
    [['--test-frames', source.file, '--test-frame-size', '322x240'], 255, /not a whole number/],
    [['--test-frames', path.join(sandbox.tmp, 'none.yuv'), '--test-frame-size', '320x240'], 255, /can't be read/],
    [['--test-frames', source.file], 255, /needs --test-frame-size/],
    [['--test-frame-size', '0x240'], 2, /WxH, each 1 to 4096/],
    [['--test-frame-size', '320x240x2'], 2, /WxH/],
    [['--test-fps', '0'], 2, /--test-fps takes 1 to 240/],
    [['--test-stride-pad', '257'], 2, /--test-stride-pad takes 0 to 256/],
    [['--test-frames', source.file, '--test-frame-size', '320x240', '--test-engine-renders'], 255,
      /--test-engine-renders needs --test-media-engine/],
    [['--test-render-delay', '-5'], 2, /--test-render-delay takes 0 to 10000/],
  ]) {
    const run = spawnSync(testHost, ['--tls-port', '0', '--plain-port', '0', '--cert-dir', sandbox.certDir,
      ...args], { encoding: 'utf8', env: sandbox.env, timeout: 20000 });
    assert.equal(run.status, status, `${args.join(' ')}: ${run.stderr}`);
    assert.match(run.stderr, pattern, args.join(' '));
  }
});
