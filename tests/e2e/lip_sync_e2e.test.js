'use strict';
// What a user sees against what they hear: agent A's camera plays a clip
// that flashes white once a second, and a beep goes into A's microphone
// sink at each flash's capture time; page B is shown A's frames and B's
// speaker sink plays A's sound. Per flash, the video delay is when page B
// was shown the first white frame less that frame's capture time (its
// stamp), and the audio delay is when the beep came out of B's speaker less
// when it went into A's microphone (both sinks' monitors recorded by
// parec, each anchored to the wall clock the same way, so that what the
// recorders add cancels). Their difference is the lip-sync offset: positive
// when the picture comes after the sound.
//
// Two calls, each with agents and sound servers of its own: the default
// packet mode ("evp"), where the synchronisation holds each user's video to
// the audio delay the voice engine reports in the render queue, has to
// hold the picture to the queue's target and not behind the sound;
// standard RTP ("vp8"), where the synchronisation only moves the decoder's
// render times and nothing waits for them, shows the picture as it comes,
// ahead of the sound. Both offsets are printed (docs/performance.md).
//
//   node lip_sync_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA
//
// Skips (exit 0 with a note) where pulseaudio, pactl, pacat or parec are
// missing: scripts/install-deps installs them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn } = require('node:child_process');
const {
  makeSandbox, startAgent, stopAgent, connect, expectText, command, startLoopbackService,
  withTimeout, waitUntil, sleep,
} = require('./e2e_helpers');
const { startPulse, stopPulse } = require('./call_helpers');
const { makeFrameReader } = require('./video_frame_reader');

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node lip_sync_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const CHANNEL = 'lipsync';
const ORIGIN = 'http://127.0.0.1';
const JOIN_REPLY = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/;
const TOOLS = ['/usr/bin/pulseaudio', '/usr/bin/pactl', '/usr/bin/pacat', '/usr/bin/parec'];
const missing = TOOLS.filter((tool) => !fs.existsSync(tool)).map((tool) => path.basename(tool));

// The clip: 30 frames at 30 fps (the camera keeps its rate exactly, so a
// flash comes every 1000 ms of its clock), white for the first FLASH_FRAMES
// (long enough that the encoder's frame-rate control keeps one of them),
// dark grey after; the camera draws its stamp over rows 0-31.
const WIDTH = 640;
const HEIGHT = 480;
const FPS = 30;
const CLIP_FRAMES = 30;
const FLASH_FRAMES = 5;
const WHITE = 235;
const DARK = 40;
// The sound: 48 kHz mono, per flash a 120 ms sweep at half scale, each
// over another band (a steady tone repeated would be learnt as noise by
// the sender's noise suppression and fade out), over a faint noise
// (seeded). The senders' discontinuous transmission is off, so that A
// sends all the time as in a call where someone talks: with it on (the
// default), the noise is a pause to the sender, each beep comes after one,
// and the jitter buffer gives the beeps two delays about 100 ms apart
// (docs/performance.md, "Lip sync").
const RATE = 48000;
const BEEP_MS = 120;
const NOISE = 250;
const BEEPS = 15;
// What the synchronisation needs to settle once sound flows: the jitter
// buffer comes down from its start-up depth over the first seconds, and
// the synchronisation follows a round a second, each moving a fifth of the
// way down (a third up).
const SETTLE_MS = 12000;
// Perceptible lip sync starts at 45 ms of picture ahead of the sound and
// 80 ms behind it. The default packet mode's picture is held to the audio
// delay the voice engine reports (jitter buffer and device playout), which
// leaves out the sender's capture, processing, framing and codec delay:
// the picture still runs 54-89 ms ahead (docs/performance.md, "Lip
// sync"). The test holds the queue to its target and the picture from
// falling behind the sound.
const MAX_VIDEO_BEHIND_MS = 80;
const DUE_SLACK_MS = 16;
const MIN_EVENTS = 10;
// Each beep goes in with its flash, within what the player's start and its
// queue leave unknown when the beeps are scheduled (up to 180 ms either
// way here: the sink takes the queue in pieces); what went in when is read
// off the monitor, so this only keeps each event one flash and its beep.
const MAX_BEEP_FROM_FLASH_MS = 300;
const PAIR_WINDOW_MS = 400;

function makeClip(dir) {
  const frameBytes = WIDTH * HEIGHT * 3 / 2;
  const clip = Buffer.alloc(CLIP_FRAMES * frameBytes);
  for (let k = 0; k < CLIP_FRAMES; k++) {
    const base = k * frameBytes;
    clip.fill(k < FLASH_FRAMES ? WHITE : DARK, base, base + WIDTH * HEIGHT);
    clip.fill(128, base + WIDTH * HEIGHT, base + frameBytes);
  }
  const file = path.join(dir, 'flash.nv12');
  fs.writeFileSync(file, clip);
  return `${file}@${WIDTH}x${HEIGHT}`;
}

// Beeps at the given ms offsets into a stream of total ms, s16le mono.
function makeBeeps(offsets, totalMs) {
  const samples = Math.round(totalMs * RATE / 1000);
  const pcm = Buffer.alloc(samples * 2);
  const beep = Math.round(BEEP_MS * RATE / 1000);
  let seed = 12345;
  for (let i = 0; i < samples; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    pcm.writeInt16LE(Math.round(((seed >>> 16) / 65536 - 0.5) * 2 * NOISE), 2 * i);
  }
  offsets.forEach((offset, k) => {
    const first = Math.round(offset * RATE / 1000);
    const from = 400 + 150 * (k % 7);
    const to = from * 3;
    let phase = 0;
    for (let i = 0; i < beep && first + i < samples; i++) {
      phase += 2 * Math.PI * (from + (to - from) * i / beep) / RATE;
      pcm.writeInt16LE(Math.round(16000 * Math.sin(phase)), 2 * (first + i));  // over the noise
    }
  });
  return pcm;
}

// A sink's monitor, recorded as raw samples from before the beeps to the
// end. The wall-clock time of sample 0 is taken from when each block came
// in: a block cannot arrive before its last sample was played, so the
// earliest (arrival - samples so far) bounds it; both recorders take it the
// same way, and the delivery latency they share cancels in the differences.
function recordMonitor(daemon, sink) {
  const proc = spawn('/usr/bin/parec', ['-d', `${sink}.monitor`, '--raw', `--rate=${RATE}`,
    '--channels=1', '--format=s16le', '--latency-msec=10'], { env: daemon.env, stdio: ['ignore', 'pipe', 'ignore'] });
  const blocks = [];
  let bytes = 0;
  let zeroAt = Infinity;
  proc.stdout.on('data', (block) => {
    const at = Date.now();
    blocks.push(block);
    bytes += block.length;
    zeroAt = Math.min(zeroAt, at - (bytes / 2) * 1000 / RATE);
  });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return {
    proc,
    async stop() {
      proc.kill('SIGINT');
      await withTimeout(exited, 'parec to end');
      const all = Buffer.concat(blocks);
      return { samples: new Int16Array(all.buffer, all.byteOffset, Math.floor(all.length / 2)), zeroAt };
    },
  };
}

// Wall-clock times of the beeps' onsets in a recording: 1 ms peak
// envelope, an onset where it first passes a sixth of the loudest peak in
// a rise that began after at least 400 ms below a twentieth of it. (The
// rise is armed where it leaves the quiet, not where it passes the sixth:
// a beep that comes out of the decoder over a few ms has its first loud
// millisecond just after the quiet has ended.)
function beepOnsets(recording) {
  const { samples, zeroAt } = recording;
  const per = RATE / 1000;
  const env = [];
  for (let i = 0; i + per <= samples.length; i += per) {
    let peak = 0;
    for (let j = i; j < i + per; j++) peak = Math.max(peak, Math.abs(samples[j]));
    env.push(peak);
  }
  const loudest = env.reduce((m, v) => Math.max(m, v), 0);
  if (loudest < 500) return [];
  const onsets = [];
  let lastAboveQuiet = -Infinity;
  let armed = false;
  for (let ms = 0; ms < env.length; ms++) {
    if (env[ms] < loudest / 20) continue;
    if (ms - lastAboveQuiet >= 400) armed = true;
    lastAboveQuiet = ms;
    if (armed && env[ms] >= loudest / 6) {
      onsets.push(zeroAt + ms);
      armed = false;
    }
  }
  return onsets;
}

const median = (values) => {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
};

// Signed difference of a wall-clock time and a stamp's capture time (mod
// 2^32 ms).
const sinceStamp = (at, captureMs) => ((at - captureMs + 2 ** 31) % 2 ** 32 + 2 ** 32) % 2 ** 32 - 2 ** 31;

let tmp;
let service;
let clip;

before(async () => {
  if (missing.length) return;
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-lipsync-'));
  clip = makeClip(tmp);
  service = await startLoopbackService(loopbackService);
});

after(async () => {
  if (service && service.proc.exitCode === null) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

async function expectOk(page, message) {
  assert.equal((await command(page, message)).text, `{"command":"${message.command}","code":true}`);
}

async function startSide(name, codec, camera) {
  const pulse = await startPulse(tmp, fs.readFileSync(testPa, 'utf8'));
  const sandbox = makeSandbox(genCert, `agent-${name}-`, tmp);
  sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir };
  if (camera) sandbox.env.KOVRANT_SYNTHETIC_CAMERA = camera;
  const host = await startAgent(testHost, sandbox,
    ['--test-zelk', `127.0.0.1:${service.controlPort}`, '--allow-origin', ORIGIN]);
  const url = `ws://127.0.0.1:${host.plainPort}/`;
  const page = await connect(url, { origin: ORIGIN });
  const side = { name, pulse, sandbox, host, url, page };
  await expectOk(page, { command: 'initialize', appID: APP_ID });
  await expectOk(page, { command: 'setParameters',
    parameters: JSON.stringify({ 'rtc.video.codec': codec, 'rtc.audio.dtx': 0 }) });
  await expectOk(page, { command: 'setVideoProfile', profile: '480P_4' });
  const reply = await command(page, { command: 'joinChannel', channelKey: APP_ID, channelName: CHANNEL }, 20000);
  assert.match(reply.text, JOIN_REPLY);
  side.uid = Number(JOIN_REPLY.exec(reply.text)[1]);
  await expectOk(page, { command: 'unmuteLocal' });
  await expectOk(page, { command: 'enableLocalVideo', enabled: true });
  await expectOk(page, { command: 'enableVideo', streamID: 0 });
  return side;
}

async function stopSide(side) {
  if (!side) return;
  side.page.close();
  if (side.video) side.video.close();
  const { code } = await stopAgent(side.host, 'SIGTERM');
  await stopPulse(side.pulse);
  assert.equal(code, 0, side.host.stderr);
}

// The frames page B is shown of uid: when, the stamp's index and capture
// time, and whether the picture below the stamp is white.
async function watch(side, uid) {
  await expectText(side.page, (j) => j.command === 'onAddVideoStream' && j.uid === uid,
    `onAddVideoStream for ${uid}`, 30000);
  const ws = await connect(side.url, { origin: ORIGIN });
  ws.frames = [];
  const read = makeFrameReader(1, (f) => {
    if (f.index < 0 || !f.plane) return;
    let sum = 0;
    let n = 0;
    for (let i = 32 * WIDTH; i < f.plane.length; i += 97) {
      sum += f.plane[i];
      n++;
    }
    ws.frames.push({ at: f.at, index: f.index, captureMs: f.captureMs, white: sum / n > (WHITE + DARK) / 2 });
  });
  ws.on('message', (data, isBinary) => {
    if (isBinary) read(new Uint8Array(data));
    ws.received = [];
  });
  ws.send(JSON.stringify({ command: 'subscribe', uid, viewWidth: WIDTH, viewHeight: HEIGHT }));
  return ws;
}

// One call in the given video codec; returns the measured delays.
async function measure(codec) {
  let a;
  let b;
  try {
    a = await startSide('A', codec, clip);
    b = await startSide('B', codec, null);
    b.video = await watch(b, a.uid);
    await waitUntil(() => b.video.frames.length >= 10, 'the first frames of A on page B', 30000);

    // The flash phase on the capture clock: frame i of the clip was
    // captured i frames after its loop's flash.
    const phases = b.video.frames.map((f) => (f.captureMs - (f.index % CLIP_FRAMES) * 1000 / FPS) % 1000);
    const phase = median(phases.map((p) => (p + 1000) % 1000));

    const micRecorder = recordMonitor(a.pulse, 'mic');
    const spkRecorder = recordMonitor(b.pulse, 'spk');
    await sleep(300);
    // The sound starts at once: the noise alone while the jitter buffer
    // and the synchronisation settle on it (with no sound at all the
    // jitter buffer holds nothing and reports no delay to settle on), then
    // a beep at each flash from the next flash after the settling time, on
    // the same (wall) clock as the stamps.
    const playerStart = Date.now();
    const wallPhase = ((((playerStart % 2 ** 32) - phase) % 1000) + 1000) % 1000;
    const firstFlash = playerStart + SETTLE_MS + (1000 - wallPhase);
    const offsets = [];
    for (let k = 0; k < BEEPS; k++) offsets.push(firstFlash - playerStart + k * 1000);
    // The player keeps 100 ms queued: on a loaded machine a shorter queue
    // runs dry now and then, and each time the rest of the stream slips
    // later against the flashes (when it went in is read off the monitor,
    // so the queue itself adds nothing to the delays).
    const player = spawn('/usr/bin/pacat', ['-d', 'mic', '--raw', `--rate=${RATE}`, '--channels=1',
      '--format=s16le', '--latency-msec=100'], { env: a.pulse.env, stdio: ['pipe', 'ignore', 'ignore'] });
    const played = new Promise((resolve) => player.on('exit', resolve));
    player.stdin.end(makeBeeps(offsets, offsets[BEEPS - 1] + 1500));
    await withTimeout(played, 'pacat to play the beeps', SETTLE_MS + BEEPS * 1000 + 15000);
    await sleep(1500);  // the last beep crosses the call
    // When each beep went in: the player's schedule, shifted by how late
    // the beeps found in the microphone sink's monitor came (the player's
    // start and buffering), so that a beep the detector misses there still
    // counts.
    const found = beepOnsets(await micRecorder.stop());
    const scheduled = offsets.map((o) => playerStart + o);
    const shift = median(found.map((t) => t - scheduled.reduce((best, x) => (Math.abs(x - t) < Math.abs(best - t) ? x : best))));
    assert.ok(found.length > 0, 'no beep found in the microphone sink');
    const injected = scheduled.map((t) => t + shift);
    const heard = beepOnsets(await spkRecorder.stop());

    // Flash onsets page B was shown: the first white frame after a dark one.
    const shown = [];
    const frames = b.video.frames;
    for (let i = 1; i < frames.length; i++) {
      if (frames[i].white && !frames[i - 1].white) shown.push(frames[i]);
    }
    const events = [];
    for (const beep of injected) {
      const out = heard.find((h) => h > beep + 10 && h < beep + 1000);
      // The flash whose white frames were captured with this beep (flashes
      // are 1000 ms apart, so the window holds one).
      const flash = shown.find((f) => {
        const d = sinceStamp(beep, f.captureMs);
        return d > -PAIR_WINDOW_MS && d < PAIR_WINDOW_MS;
      });
      if (out === undefined || flash === undefined) continue;
      const audio = out - beep;
      const video = sinceStamp(flash.at, flash.captureMs);
      events.push({ audio, video, offset: video - audio, beepFromFlash: sinceStamp(beep, flash.captureMs) });
    }
    const late = frames.filter((f) => f.at >= firstFlash);
    const fps = late.length > 1 ? (late.length - 1) * 1000 / (late[late.length - 1].at - late[0].at) : 0;
    return { codec, injected: found.length, heard: heard.length, flashes: shown.length, fps, events,
      target: renderTarget(b) };
  } finally {
    await stopSide(b);
    await stopSide(a);
  }
}

function summary(result) {
  const pick = (key) => median(result.events.map((e) => e[key]));
  return { audio: pick('audio'), video: pick('video'), offset: pick('offset'), beepFromFlash: pick('beepFromFlash') };
}

function report(result, s) {
  console.log(`lip sync "${result.codec}": ${result.events.length} events (beeps in ${result.injected}, ` +
    `out ${result.heard}, flashes shown ${result.flashes}, ${result.fps.toFixed(1)} frames/s); median audio delay ${s.audio} ms, ` +
    `video delay ${s.video} ms, offset ${s.offset} ms (positive: picture after sound); ` +
    `beep from flash capture ${s.beepFromFlash} ms; per flash (audio/video, ms): ` +
    result.events.map((e) => `${Math.round(e.audio)}/${Math.round(e.video)}`).join(' '));
}

// The render queue's target depth in the default packet mode, as the
// synchronisation last set it for the user (B's engine log).
function renderTarget(side) {
  const dir = path.join(side.sandbox.tmp, 'data', 'Kovrant', 'Logs');
  let target = NaN;
  for (const file of fs.readdirSync(dir).filter((f) => /^Kovrant(_\d+)?\.log$/.test(f)).sort().reverse()) {
    for (const m of fs.readFileSync(path.join(dir, file), 'utf8').matchAll(/Video delay \(JB \+ decoder\) is (\d+) ms/g)) {
      target = Number(m[1]);
    }
  }
  return target;
}

const skip = missing.length ? `missing ${missing.join(', ')}` : false;

test('default packet mode: the render queue holds the picture to the audio delay', { skip }, async () => {
  const result = await measure('evp');
  const s = summary(result);
  report(result, s);
  console.log(`lip sync "evp": render queue target ${result.target} ms`);
  assert.ok(result.events.length >= MIN_EVENTS, `only ${result.events.length} flashes with their beeps`);
  // Each beep went in with its flash: the measure is of one event.
  assert.ok(Math.abs(s.beepFromFlash) < MAX_BEEP_FROM_FLASH_MS, `beeps ${s.beepFromFlash} ms from their flashes`);
  // The synchronisation's target is the audio delay the voice engine
  // reports, and the queue holds frames until it spans it: a frame interval
  // less at most, and a frame may go up to 16 ms before it is due.
  assert.ok(result.target > 0, `render queue target ${result.target} ms`);
  assert.ok(s.video >= result.target - 1000 / result.fps - DUE_SLACK_MS,
    `video delay ${s.video} ms, target ${result.target} ms`);
  // The picture is held towards the sound, not past it.
  assert.ok(s.offset <= MAX_VIDEO_BEHIND_MS, `picture ${s.offset} ms behind the sound`);
});

test('standard RTP: the picture is shown as it comes, ahead of the sound', { skip }, async () => {
  const result = await measure('vp8');
  const s = summary(result);
  report(result, s);
  assert.ok(result.events.length >= MIN_EVENTS, `only ${result.events.length} flashes with their beeps`);
  assert.ok(Math.abs(s.beepFromFlash) < MAX_BEEP_FROM_FLASH_MS, `beeps ${s.beepFromFlash} ms from their flashes`);
  // Sound crossed the call with a delay of its own, and so did the picture.
  assert.ok(s.audio > 0 && s.audio < 1000, `audio delay ${s.audio} ms`);
  assert.ok(s.video > 0 && s.video < 1000, `video delay ${s.video} ms`);
  // Nothing waits for the render times the synchronisation moves, so the
  // picture is not held towards the sound: it comes before it.
  assert.ok(s.offset < 0, `picture ${s.offset} ms after the sound`);
});
