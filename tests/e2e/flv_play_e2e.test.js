'use strict';
// A page plays an HTTP-FLV live stream through the agent: a test host with
// the real media engine on a private PulseAudio daemon joins a channel of
// the loopback service with the H.264 codec, a video connection of the page
// subscribes to user 1, and the page's "setParameters" with
// "rtc.api.video.start_play_stream" names a stream that ffmpeg made (320x240,
// 4 s, x264 with a 1 s GOP, AAC 440 Hz at 32 kHz) and flv_server.py serves
// live on 127.0.0.1 (every tag at its timestamp). The page is shown user 1's
// pictures: each one's luma is, byte for byte, a frame of ffmpeg's own
// decode of the file, in order, most of them; the speaker carries the 440 Hz
// tone; the agent's log names the destination without its query.
// "rtc.api.video.stop_play_stream" ends the pictures; a new start plays the
// stream from its beginning again.
//
// The media adapter announces a first decoded frame only for a peer of the
// call (onRemoteFirstFrameDecoded looks the uid up in the peer manager), so
// the page gets no onAddVideoStream for user 1 and subscribes by itself. The
// agent sends pictures only in a channel, hence the join.
//
//   node flv_play_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA
//
// Skips (exit 0 with a note) where ffmpeg or pulseaudio is missing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { stopAgent, waitUntil, sleep } = require('./e2e_helpers');
const { stopPulse, record } = require('./call_helpers');
const { startStreamServer, expectOk, joinForStream } = require('./flv_helpers');

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node flv_play_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const FFMPEG = '/usr/bin/ffmpeg';
const WIDTH = 320;
const HEIGHT = 240;
const SECONDS = 4;
const FPS = 25;
const TONE_HZ = 440;
const SECRET = 'e2e-stream-token';
const missing = [FFMPEG, '/usr/bin/pulseaudio', '/usr/bin/pactl', '/usr/bin/parec']
  .filter((tool) => !fs.existsSync(tool)).map((tool) => path.basename(tool));
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

let tmp;
let sandbox;
let pulse;
let service;
let host;
let stream;
let page;
let video;
let sourceFrames;  // luma md5 -> index of ffmpeg's decode of the file
let streamUrl;

function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8', maxBuffer: 64 << 20 });
  assert.equal(r.status, 0, `${path.basename(program)} failed: ${r.stderr}`);
  return r;
}

// The FLV and the luma of every frame as ffmpeg decodes it.
function makeStream(dir) {
  const flv = path.join(dir, 'live.flv');
  run(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', `testsrc=size=${WIDTH}x${HEIGHT}:rate=${FPS}`,
    '-f', 'lavfi', '-i', `sine=frequency=${TONE_HZ}:sample_rate=32000`, '-t', String(SECONDS),
    '-c:v', 'libx264', '-g', String(FPS), '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-ac', '1', '-f', 'flv', '-y', flv]);
  const yuv = path.join(dir, 'decoded.yuv');
  run(FFMPEG, ['-v', 'error', '-i', flv, '-map', '0:v', '-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-y', yuv]);
  const data = fs.readFileSync(yuv);
  const frameBytes = WIDTH * HEIGHT * 3 / 2;
  const index = new Map();
  for (let k = 0; k * frameBytes < data.length; k++) {
    index.set(md5(data.subarray(k * frameBytes, k * frameBytes + WIDTH * HEIGHT)), k);
  }
  assert.equal(index.size, SECONDS * FPS, 'every decoded frame differs from the others');
  return { flv, index };
}

function md5(bytes) {
  return crypto.createHash('md5').update(bytes).digest('hex');
}

// The pictures a video connection is shown (a 20-byte header, then the Y, U
// and V messages): for each, the index of the decoded source frame its luma
// equals, or -1. Messages already read are not read again.
function pictures(ws) {
  const seen = ws.pictureState || (ws.pictureState = { scanned: 0, binary: [], out: [] });
  for (; seen.scanned < ws.received.length; seen.scanned++) {
    const m = ws.received[seen.scanned];
    if (m.isBinary) seen.binary.push(m.data);
  }
  const binary = seen.binary;
  while (binary.length >= 4) {
    const h = binary[0];
    if (h.length !== 20) {
      binary.shift();
      continue;
    }
    const width = (h[2] << 8) | h[3];
    const height = (h[4] << 8) | h[5];
    const stride = width + ((h[10] << 8) | h[11]);
    const y = binary[1];
    let index = -1;
    if (width === WIDTH && height === HEIGHT && y.length >= stride * height) {
      const rows = [];
      for (let r = 0; r < height; r++) rows.push(y.subarray(r * stride, r * stride + width));
      const k = sourceFrames.get(md5(Buffer.concat(rows)));
      if (k !== undefined) index = k;
    }
    seen.out.push({ width, height, index });
    binary.splice(0, 4);
  }
  return seen.out.slice();
}

// Strength of `hz` against the whole spectrum of 0.5 s windows of a 16-bit
// mono WAV: the windows that carry sound, and those whose strongest bin is
// within 4 Hz of `hz`.
function toneWindows(file, hz) {
  const wav = fs.readFileSync(file);
  const rate = wav.readUInt32LE(24);
  const dataAt = wav.indexOf('data', 12) + 8;
  const samples = new Int16Array(wav.buffer.slice(wav.byteOffset + dataAt, wav.byteOffset + wav.length - ((wav.length - dataAt) % 2)));
  const n = rate / 2;
  let loud = 0;
  let onTone = 0;
  for (let start = 0; start + n <= samples.length; start += n) {
    let energy = 0;
    for (let i = 0; i < n; i++) energy += samples[start + i] ** 2;
    if (Math.sqrt(energy / n) < 300) continue;
    loud++;
    // The strongest bin between 100 and 2000 Hz, 2 Hz apart.
    let best = 0;
    let bestHz = 0;
    for (let f = 100; f <= 2000; f += 2) {
      const w = 2 * Math.PI * f / rate;
      let re = 0;
      let im = 0;
      for (let i = 0; i < n; i++) {
        re += samples[start + i] * Math.cos(w * i);
        im += samples[start + i] * Math.sin(w * i);
      }
      const power = re * re + im * im;
      if (power > best) { best = power; bestHz = f; }
    }
    if (Math.abs(bestHz - hz) <= 4) onTone++;
  }
  return { loud, onTone };
}

function engineLog() {
  const dir = path.join(sandbox.tmp, 'data', 'Kovrant', 'Logs');
  if (!fs.existsSync(dir)) return '';
  return fs.readdirSync(dir).map((f) => fs.readFileSync(path.join(dir, f), 'utf8')).join('');
}

before(async () => {
  if (skip) return;
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-flv-'));
  const made = makeStream(tmp);
  sourceFrames = made.index;
  stream = await startStreamServer('flv_server.py', [made.flv]);
  streamUrl = `http://127.0.0.1:${stream.port}/live.flv?token=${SECRET}`;
  const parts = {};
  try {
    await joinForStream({ testHost, genCert, loopbackService, testPa, tmp, prefix: 'kovrant-flv-agent-',
      channel: 'flv', width: WIDTH, height: HEIGHT }, parts);
  } finally {
    ({ service, sandbox, pulse, host, page, video } = parts);
  }
});

after(async () => {
  if (video) video.close();
  if (page) page.close();
  if (host) {
    const { code } = await stopAgent(host);
    assert.equal(code, 0, host.stderr);
  }
  await stopPulse(pulse);
  if (stream) stream.proc.kill('SIGTERM');
  if (service) service.proc.kill('SIGTERM');
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

test('the page is shown user 1\'s pictures and the speaker plays the tone', { skip }, async () => {
  const speaker = record(pulse, path.join(tmp, 'speaker.wav'));
  await expectOk(page, { command: 'setParameters',
    parameters: JSON.stringify({ 'rtc.api.video.start_play_stream': streamUrl }) });
  const total = SECONDS * FPS;
  // The stream lasts 4 s, played 2 s behind: the last pictures by about 7 s.
  await waitUntil(() => pictures(video).some((p) => p.index === total - 1), 'the last picture', 20000)
    .catch(() => {});
  await sleep(500);
  await speaker.stop();

  const shown = pictures(video);
  const wrong = shown.filter((p) => p.index < 0);
  assert.deepEqual(wrong.slice(0, 3), [], `${wrong.length} of ${shown.length} pictures are no frame of the stream`);
  const indices = shown.map((p) => p.index);
  for (let i = 1; i < indices.length; i++) assert.ok(indices[i] > indices[i - 1], `order: ${indices.join(',')}`);
  assert.ok(shown.length >= total * 0.8, `${shown.length} of ${total} frames shown`);

  const tone = toneWindows(path.join(tmp, 'speaker.wav'), TONE_HZ);
  // 4 s of tone: at least 2.5 s of it, nothing else loud.
  assert.ok(tone.onTone >= 5, `${tone.onTone} windows on ${TONE_HZ} Hz of ${tone.loud} loud ones`);
  assert.ok(tone.onTone >= tone.loud - 1, `${tone.onTone} windows on ${TONE_HZ} Hz of ${tone.loud} loud ones`);

  const log = engineLog();
  assert.match(log, new RegExp(`page sets network destination rtc\\.api\\.video\\.start_play_stream = `
    + `"http://127\\.0\\.0\\.1:${stream.port}/live\\.flv\\?\\*\\*\\*"`));
  assert.ok(!log.includes(SECRET) && !host.stdout.includes(SECRET) && !host.stderr.includes(SECRET),
    'the query is not logged');
});

test('stop ends the pictures; a new start plays the stream from its beginning', { skip }, async () => {
  const before = pictures(video).length;
  await expectOk(page, { command: 'setParameters',
    parameters: JSON.stringify({ 'rtc.api.video.start_play_stream': streamUrl }) });
  await waitUntil(() => pictures(video).length >= before + 10, 'ten pictures of the new stream', 20000);
  const again = pictures(video).slice(before);
  // The new stream starts over: its first pictures are the file's first.
  assert.ok(again[0].index >= 0 && again[0].index < 10, `first picture of the new stream: ${again[0].index}`);
  await expectOk(page, { command: 'setParameters',
    parameters: JSON.stringify({ 'rtc.api.video.stop_play_stream': true }) });
  // What the decoder had already taken may still reach the page.
  await sleep(500);
  const stopped = pictures(video).length;
  await sleep(2000);
  assert.equal(pictures(video).length, stopped, 'no picture after stop');
  assert.ok(pictures(video).slice(before).every((p) => p.index >= 0));
});
