'use strict';
// Two agents talk: two test hosts with the real media engine (no recording
// stand-in), each with a private PulseAudio daemon of its own, join channel
// "demo" through the loopback service. Page A is the npm `ws` client; page
// B is a real browser (Debian's chromium, headless, driven by
// playwright-core) loading a small page from a server this test runs on
// 127.0.0.1, or the `ws` client too where chromium is missing (said so in
// the output).
// The first call runs with the engine's default codec (no choice by the
// page: QERD, payload type 85): an espeak-ng sentence crosses both ways
// while tshark watches the frames on lo. The agents then leave, and the
// same agents, daemons and pages join again with the codec pinned to Opus
// as a page would ("rtc.audio.codec" before the join). A 1 kHz tone and
// the sentence played into one agent's microphone sink come out of the
// other agent's speaker sink; the call recording key leaves a WAV in the
// agent's data directory and refuses paths outside it.
//
//   node voice_call_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA
//
// Skips (exit 0 with a note) where pulseaudio, sox, espeak-ng or numpy are
// missing: scripts/install-deps installs them.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { EventEmitter } = require('node:events');
const http = require('node:http');
const {
  makeSandbox, startAgent, stopAgent, connect, expectText, command,
  startLoopbackService, withTimeout, waitUntil, sleep,
} = require('./e2e_helpers');
const { startPulse, stopPulse, record, play } = require('./call_helpers');

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node voice_call_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const PYTHON = '/usr/bin/python3';
const ANALYSE = path.join(__dirname, 'voice_call_analyse.py');
const APP_ID = '0123456789abcdef0123456789abcdef';
const CHANNEL = 'demo';
const JOIN_REPLY = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/;

function missingTools() {
  const missing = [];
  for (const tool of ['/usr/bin/pulseaudio', '/usr/bin/pactl', '/usr/bin/paplay', '/usr/bin/parec',
    '/usr/bin/sox', '/usr/bin/espeak-ng']) {
    if (!fs.existsSync(tool)) missing.push(path.basename(tool));
  }
  if (spawnSync(PYTHON, ['-c', 'import numpy'], { encoding: 'utf8' }).status !== 0) missing.push('numpy');
  return missing;
}
const missing = missingTools();

function analyse(kind, input, output) {
  const run = spawnSync(PYTHON, [ANALYSE, kind, input, output], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

const CHROMIUM = '/usr/bin/chromium';
const HAVE_CHROMIUM = fs.existsSync(CHROMIUM);

// Page B's page: one control connection; every text it gets goes to the
// test (kovrantReceived), and the test sends through kovrant.send.
const PAGE = `<!doctype html>
<meta charset="utf-8">
<title>kovrant voice test page</title>
<script>
'use strict';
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
};
</script>
`;

// A page in the browser that looks to the test like a recorded `ws`
// connection (received, waiters, send, close, 'close' events).
async function openBrowserPage(context, pageUrl, agentUrl) {
  const proxy = new EventEmitter();
  proxy.received = [];
  proxy.waiters = [];
  const page = await context.newPage();
  await page.exposeFunction('kovrantReceived', (text) => {
    proxy.received.push({ data: Buffer.from(text), isBinary: false, at: Date.now() });
    for (const w of proxy.waiters.slice()) w();
  });
  await page.exposeFunction('kovrantClosed', (code) => proxy.emit('close', code));
  await page.goto(pageUrl);
  await page.evaluate((url) => window.kovrant.open(url), agentUrl);
  proxy.send = (text) => { page.evaluate((t) => window.kovrant.send(t), text).catch(() => {}); };
  proxy.close = () => { page.close().catch(() => {}); };
  return proxy;
}

let tmp;
let tone;
let speech;
const agents = [];
let service;
let pageServer;
let browser;

// The engine log of an agent's log directory, oldest first: the engine
// moves a full Kovrant.log to Kovrant_1.log (and so on), which a call with
// audio reaches within a minute or two.
function engineLog(dir) {
  const parts = fs.readdirSync(dir).map((name) => /^Kovrant(?:_(\d+))?\.log$/.exec(name))
    .filter(Boolean)
    .map((m) => ({ name: m[0], age: m[1] ? Number(m[1]) : 0 }))
    .sort((x, y) => y.age - x.age);
  return parts.map((p) => fs.readFileSync(path.join(dir, p.name), 'utf8')).join('');
}

function checksum(file) {
  return require('node:crypto').createHash('sha256').update(fs.readFileSync(file)).digest('hex');
}

function setParameters(page, parameters) {
  return command(page, { command: 'setParameters', parameters: JSON.stringify(parameters) });
}

before(async () => {
  if (missing.length) return;
  tmp = fs.mkdtempSync('/tmp/kovrant-voice-e2e-');
  service = await startLoopbackService(loopbackService);
  pageServer = http.createServer((req, res) => {
    res.writeHead(req.url === '/' ? 200 : 404, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end(req.url === '/' ? PAGE : '');
  });
  await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
  const pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;
  const allow = ['--allow-origin', `http://127.0.0.1:${pageServer.address().port}`];
  if (HAVE_CHROMIUM) {
    const { chromium } = require('playwright-core');
    browser = await withTimeout(chromium.launchPersistentContext(path.join(tmp, 'chromium'), {
      executablePath: CHROMIUM,
      headless: true,
      args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        // Nothing may leave the machine: no name is looked up, and anything
        // not for 127.0.0.1 goes to a proxy port where nothing listens.
        '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1',
        '--proxy-server=http://127.0.0.1:9'],
    }), 'chromium to start', 60000);
  } else {
    console.log('# chromium is missing: page B is the ws client too');
  }
  for (const name of ['A', 'B']) {
    const sandbox = makeSandbox(genCert, `kovrant-voice-${name}-`);
    const pulse = await startPulse(tmp, fs.readFileSync(testPa, 'utf8'));
    sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir };
    const host = await startAgent(testHost, sandbox,
      ['--test-zelk', `127.0.0.1:${service.controlPort}`, ...allow]);
    const url = `ws://127.0.0.1:${host.plainPort}/`;
    const page = name === 'B' && browser ? await openBrowserPage(browser, pageUrl, url)
      : await connect(url);
    agents.push({ name, sandbox, pulse, host, page });
  }
  for (const { page } of agents) {
    assert.equal((await command(page, { command: 'initialize', appID: APP_ID })).text,
      '{"command":"initialize","code":true}');
  }
  tone = path.join(tmp, 'tone.wav');
  // Three 0.5 s bursts of 1 kHz at -10 dBFS with 0.5 s gaps.
  assert.equal(spawnSync('/usr/bin/sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', tone,
    'synth', '0.5', 'sine', '1000', 'vol', '0.316', 'pad', '0', '0.5', 'repeat', '2']).status, 0);
  speech = path.join(tmp, 'speech.wav');
  assert.equal(spawnSync('/usr/bin/espeak-ng', ['-w', speech, '-s', '150',
    'Two agents talk through the loopback service and hear each other clearly.']).status, 0);
});

after(async () => {
  for (const agent of agents) {
    agent.page.close();
    const { code } = await stopAgent(agent.host, 'SIGTERM');
    assert.equal(code, 0, agent.host.stderr);
    await stopPulse(agent.pulse);
    if (!process.env.KOVRA_E2E_KEEP) agent.sandbox.remove();
  }
  if (service && service.proc.exitCode === null) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  if (browser) await browser.close().catch(() => {});
  if (pageServer) pageServer.close();
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

// Joins both agents to "demo" and unmutes them; the media paths then settle
// (devices started, first packets through).
async function joinBoth() {
  for (const agent of agents) {
    const from = agent.page.received.length;
    agent.page.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: CHANNEL }));
    const reply = await expectText(agent.page, (j) => j.command === 'joinChannel', 'the join reply',
      undefined, from);
    assert.match(reply.text, JOIN_REPLY);
    agent.uid = Number(JOIN_REPLY.exec(reply.text)[1]);
  }
  for (const agent of agents) {
    assert.equal((await command(agent.page, { command: 'unmuteLocal' })).text,
      '{"command":"unmuteLocal","code":true}');
  }
  await sleep(2000);
  if (process.env.KOVRA_E2E_DEBUG) {
    for (const agent of agents) {
      for (const what of ['sink-inputs', 'source-outputs', 'clients']) {
        const r = spawnSync('/usr/bin/pactl', ['list', 'short', what], { env: agent.pulse.env, encoding: 'utf8' });
        console.log(agent.name, what, r.stdout);
      }
    }
    console.log(service.stdout.split('\n').slice(-30).join('\n'));
  }
}

// Plays input into one agent's microphone and measures what the other's
// speaker gives out; one more try for a measure that misses (on a loaded
// machine a burst of late packets can cut into a short clip). Both tries
// are printed.
async function crossOnce(from, to, kind, input, label) {
  const passes = (r) => (kind === 'tone'
    ? Math.abs(r.peakHz - 1000) <= 10 && Math.abs(r.rmsDiffDb) <= 10 && !r.clipped
    : r.correlation >= 0.8);
  let result;
  for (let attempt = 1; attempt <= 2; attempt++) {
    const out = path.join(tmp, `${label}-${from.name}-to-${to.name}-${kind}-${attempt}.wav`);
    const recorder = record(to.pulse, out);
    await sleep(300);
    await play(from.pulse, input);
    await sleep(1500);
    await recorder.stop();
    result = analyse(kind, input, out);
    console.log(`# ${label} ${kind} ${from.name} -> ${to.name} (try ${attempt}): ${JSON.stringify(result)}`);
    if (passes(result)) break;
  }
  return result;
}

// tshark on lo, on the media edge's port; where it cannot capture, an
// object with only the reason (skipped).
async function startCapture(file) {
  if (!fs.existsSync('/usr/bin/tshark')) return { skipped: 'tshark is missing' };
  const proc = spawn('/usr/bin/tshark', ['-i', 'lo', '-f', `udp port ${service.edgePort}`,
    '-w', file], { stdio: ['ignore', 'ignore', 'pipe'] });
  let said = '';
  proc.stderr.on('data', (d) => { said += d; });
  const ended = new Promise((resolve) => proc.on('exit', resolve));
  await waitUntil(() => /Capturing on/.test(said) || proc.exitCode !== null, 'tshark to capture');
  if (proc.exitCode !== null) return { skipped: `tshark cannot capture on lo: ${said.trim()}` };
  return {
    // Once stopped, a later call only waits (the test's clean-up stops it too).
    async stop() {
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGINT');
      await withTimeout(ended, 'tshark to end');
    },
  };
}

// The envelope measure itself, on synthetic recordings: spurts that
// arrive with different delays align each on its own (and one lag for all
// cannot follow them); a spurt that never arrives, or a recording that
// ends early, keeps the figure low however the others align; a stretch
// heard twice does not pull the alignment onto the copy.
test('the speech measure aligns each talk spurt and misses no lost one', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  const run = spawnSync(PYTHON, [ANALYSE, 'selfcheck'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const r = JSON.parse(run.stdout);
  console.log(`# speech measure on synthetic recordings: ${run.stdout.trim()}`);
  const all = JSON.stringify(r);
  assert.ok(r.steady.correlation >= 0.95 && r.steady.singleLag >= 0.95, all);
  assert.deepEqual(r.moving.spurtLagsMs, [300, 120, 430, 260, 480], all);
  assert.ok(r.moving.correlation >= 0.95, all);
  assert.ok(r.moving.singleLag < 0.7, all);
  for (const name of ['missing', 'missingLast', 'cut']) {
    assert.ok(r[name].correlation < 0.8, `${name}: ${all}`);
  }
  // The sentence's first spurts heard again later at one steady delay
  // peak higher at one lag than the sentence itself: the spurts are still
  // found where the sentence came.
  assert.deepEqual(r.replayed.spurtLagsMs, [300, 120, 430, 260, 480], all);
  assert.ok(r.replayed.correlation >= 0.95, all);
});

// The default codec: no page chooses one, so the engine sends QERD
// (payload type 85, RUVA at 32 kHz) in DTX mode 2 (silence packets). The
// sentence crosses both ways while tshark watches lo from before the join:
// after the first second of its stream every audio frame an agent sends
// carries type 85 and a coded frame (the core's bytes and the four
// high-band bytes); a silent sender sends silence packets then, which are
// no audio frames. In the first second (media timestamps up to 32000) the
// coding module sends every frame as speech, and a frame that QERD's DTX
// left empty goes out as it is, with no coded frame, under the 32 kHz
// comfort-noise type 99 (the microphones are silent then, so mostly
// those). The agents leave afterwards whatever happened, so that the Opus
// call below starts from a clean state.
const defaultCall = { results: [] };
test('with the default codec every audio frame on lo carries QERD (payload type 85) after the first second', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, async (t) => {
  const capture = path.join(tmp, 'default-lo.pcapng');
  const tshark = await startCapture(capture);
  try {
    await joinBoth();
    for (const [from, to] of [[agents[0], agents[1]], [agents[1], agents[0]]]) {
      defaultCall.results.push([`speech ${from.name} -> ${to.name}`,
        await crossOnce(from, to, 'speech', speech, 'default')]);
    }
    if (!tshark.stop) {
      t.diagnostic(`no capture: ${tshark.skipped}`);
    } else {
      await tshark.stop();
      for (const agent of agents) {
        const frames = analyse('frames', `${agent.uid}:${service.edgePort}:32000`, capture);
        console.log(`# frames of ${agent.name} on lo (default codec): ${JSON.stringify(frames)}`);
        const all = JSON.stringify(frames);
        assert.ok(frames.frames >= 100, all);
        // The capture runs from before the join, so it holds every frame
        // sent; the frames coded before the agent's edge login completes
        // are refused by its client (not logged in yet), so on a busy
        // machine the stream on lo starts a few frames in. Its first second
        // must still be there, for the rule below.
        assert.ok(frames.firstTs !== null && frames.firstTs < 32000, all);
        assert.deepEqual(Object.keys(frames.laterTypes), ['85'], all);
        assert.equal(frames.laterEmpty, 0, all);
        for (const type of Object.keys(frames.startTypes)) assert.ok(['85', '99'].includes(type), all);
        assert.equal(frames.startCoded['85'], frames.startTypes['85'], all);
        assert.equal(frames.startCoded['99'] || 0, 0, all);
        assert.ok(frames.nonEmpty >= 100, all);
        assert.ok(frames.minSize >= 5, all);
      }
    }
  } finally {
    if (tshark.stop) await tshark.stop();
    for (const agent of agents) {
      const from = agent.page.received.length;
      agent.page.send(JSON.stringify({ command: 'leaveChannel' }));
      const reply = await expectText(agent.page, (j) => j.command === 'leaveChannel', 'the leave reply',
        undefined, from);
      assert.equal(reply.text, '{"command":"leaveChannel","code":true}');
    }
  }
});

// The sentence's 10 ms envelopes through the default-codec call above,
// each talk spurt aligned on its own lag: after a pause in which the
// sender, in DTX, sent nothing, the receiving jitter buffer starts the
// next spurt at a short delay and stretches back toward its target, so the
// playout delay moves within the sentence (one lag for all of it reached
// only 0.27 to 0.83). Both figures are printed for both codecs.
test('with the default codec the sentence crosses both ways (envelopes correlate >= 0.8)', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, () => {
  assert.equal(defaultCall.results.length, 2, 'the default-codec call ran');
  for (const [label, result] of defaultCall.results) {
    assert.ok(result.correlation >= 0.8, `${label}: ${JSON.stringify(result)}`);
  }
});

// The same agents join again with the codec pinned to Opus, as a page does
// ("rtc.audio.codec" before the join).
test('two agents join "demo" with Opus and hear each other', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, async () => {
  for (const { page } of agents) {
    assert.equal((await setParameters(page, { 'rtc.audio.codec': 'OPUS' })).text,
      '{"command":"setParameters","code":true}');
  }
  await joinBoth();
  for (const [from, to] of [[agents[0], agents[1]], [agents[1], agents[0]]]) {
    for (const [kind, input] of [['tone', tone], ['speech', speech]]) {
      const result = await crossOnce(from, to, kind, input, 'opus');
      const label = `${kind} ${from.name} -> ${to.name}: ${JSON.stringify(result)}`;
      if (kind === 'tone') {
        assert.ok(Math.abs(result.peakHz - 1000) <= 10, label);
        assert.ok(Math.abs(result.rmsDiffDb) <= 10, label);
        assert.ok(!result.clipped, label);
      } else {
        assert.ok(result.correlation >= 0.8, label);
      }
    }
  }
});

test('the recording keys write new files in the recordings folder only', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, async () => {
  const [a, b] = agents;
  const dataDir = path.join(a.sandbox.tmp, 'data', 'Kovrant');
  const log = path.join(dataDir, 'Logs');
  const recordings = path.join(dataDir, 'Recordings');
  const outside = [path.join(a.sandbox.tmp, 'data', 'x.wav'), path.join(dataDir, 'x.wav'), '/tmp/x.wav'];
  const existed = outside.map((file) => fs.existsSync(file));
  // The agent's own files beside the recordings, and a file of another
  // program hard-linked into the data directory and the recordings folder.
  const own = {
    allowed: path.join(dataDir, 'allowed_origins'),
    data: path.join(dataDir, 'kovrasdk.dat'),
    hard: path.join(dataDir, 'hard.wav'),
    hardInside: path.join(recordings, 'hard.wav'),
  };
  if (!fs.existsSync(own.allowed)) fs.writeFileSync(own.allowed, 'http://page.example.test\n');
  if (!fs.existsSync(own.data)) fs.writeFileSync(own.data, 'engine data');
  const victim = path.join(a.sandbox.tmp, 'victim.wav');
  fs.writeFileSync(victim, 'another program\'s file');
  fs.mkdirSync(recordings, { recursive: true });
  fs.linkSync(victim, own.hard);
  fs.linkSync(victim, own.hardInside);
  const sums = new Map([...Object.values(own), victim].map((f) => [f, checksum(f)]));
  const logSums = ['kovrasdk.log'].map((n) => path.join(log, n)).map((f) => [f, fs.readFileSync(f).subarray(0, 4).toString()]);

  // The page's setParameters is taken; the key itself is refused with one
  // log line naming it and a warning event with its code, and no file is
  // touched.
  const keys = ['che.audio.start_recording', 'che.audio.start_nearend_recording',
    'che.audio.start_farend_recording', 'che.audio.start_debug_recording'];
  const targets = ['../x.wav', '/tmp/x.wav', ...Object.values(own), path.join(log, 'kovrasdk.log'),
    path.join(log, 'Kovrant.log'), '../allowed_origins', '../kovrasdk.dat', 'hard.wav'];
  for (const key of keys) {
    const refusal = `setStringParameter('${key}'): the file must be a new recording in the recordings folder`;
    const logged = engineLog(log).split(refusal).length - 1;
    for (const bad of targets) {
      const from = a.page.received.length;
      assert.equal((await setParameters(a.page, { [key]: bad })).text,
        '{"command":"setParameters","code":true}');
      // The refused key's code; the devices may raise warnings of their
      // own (1019 and the like) meanwhile.
      await expectText(a.page, (j) => j.event === 'warning' && j.code === 22,
        `the warning with code 22 for ${key} ${bad}`, undefined, from);
    }
    await waitUntil(() => engineLog(log).split(refusal).length - 1 >= logged + targets.length,
      `one refusal line per target for ${key}`);
    assert.equal(engineLog(log).split(refusal).length - 1, logged + targets.length, key);
  }
  outside.forEach((file, i) => { if (!existed[i]) assert.ok(!fs.existsSync(file), file); });
  for (const [file, sum] of sums) assert.equal(checksum(file), sum, file);
  for (const [file, head] of logSums) assert.equal(fs.readFileSync(file).subarray(0, 4).toString(), head, file);

  assert.equal((await setParameters(a.page, { 'che.audio.start_recording': 'call.wav' })).text,
    '{"command":"setParameters","code":true}');
  const low = path.join(tmp, 'low.wav');
  assert.equal(spawnSync('/usr/bin/sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', low,
    'synth', '1', 'sine', '600', 'vol', '0.316']).status, 0);
  const high = path.join(tmp, 'high.wav');
  assert.equal(spawnSync('/usr/bin/sox', ['-n', '-r', '48000', '-c', '1', '-b', '16', high,
    'synth', '1', 'sine', '1500', 'vol', '0.316']).status, 0);
  // A's own voice (near end) at 600 Hz, B's (far end) at 1500 Hz.
  await play(a.pulse, low);
  await play(b.pulse, high);
  await sleep(1000);
  assert.equal((await setParameters(a.page, { 'che.audio.stop_recording': true })).text,
    '{"command":"setParameters","code":true}');
  const call = path.join(recordings, 'call.wav');
  await waitUntil(() => fs.existsSync(call) && fs.statSync(call).size > 44, 'call.wav');
  await sleep(500);
  const soxi = (flag, file = call) => spawnSync('/usr/bin/soxi', [flag, file], { encoding: 'utf8' }).stdout.trim();
  assert.equal(soxi('-r'), '32000');
  assert.equal(soxi('-c'), '1');
  const result = analyse('recording', '600,1500', call);
  console.log(`# call recording: ${JSON.stringify(result)}`);
  assert.ok(result.bands['600'] > 0.05 && result.bands['1500'] > 0.05, JSON.stringify(result));

  // 300 names: no more files than the run's cap (32, call.wav included);
  // past it each start is refused with a log line and a warning.
  const capped = 'recordings made in this run already';
  // Sent back to back (the agent answers in order); the last answer ends it.
  for (let i = 0; i < 300; i++) {
    a.page.send(JSON.stringify({ command: 'setParameters', parameters: JSON.stringify({ 'che.audio.start_recording': `r${i}.wav` }) }));
    a.page.send(JSON.stringify({ command: 'setParameters', parameters: JSON.stringify({ 'che.audio.stop_recording': true }) }));
  }
  await setParameters(a.page, { 'che.audio.stop_recording': true });
  // Every name the cap left out is refused with its line (the engine
  // applies them after the answers).
  await waitUntil(() => engineLog(log).split(capped).length - 1 >= 300 - 31,
    'a refusal line for each name past the cap');
  const names = fs.readdirSync(recordings).filter((n) => /^r\d+\.wav$/.test(n));
  console.log(`# recordings made of 300 names: ${names.length}`);
  assert.equal(names.length, 31, names.join(' '));
  assert.ok(!fs.existsSync(path.join(recordings, 'r299.wav')));
  assert.equal(soxi('-r', path.join(recordings, 'r0.wav')), '32000');
});

// The page's Opus choice at the join marked the codec as chosen: a later
// choice of Opus full band is taken (specifyCodec) but the change itself is
// bypassed, and the call goes on with Opus.
test('a codec specified after joining is bypassed while the pinned Opus carries on', { skip: missing.length ? `missing: ${missing.join(', ')}` : false }, async () => {
  const [a, b] = agents;
  const log = path.join(a.sandbox.tmp, 'data', 'Kovrant', 'Logs');
  assert.equal((await setParameters(a.page, { 'che.audio.specify.codec': 'OPUSFB' })).text,
    '{"command":"setParameters","code":true}');
  await waitUntil(() => /SetCodec is specified to be OPUSFB/.test(engineLog(log)),
    'the codec choice in the engine log');
  // The bypass line follows the choice; the log is read while the engine
  // writes it, so wait for the line rather than read once.
  const afterChoice = () => engineLog(log).split('SetCodec is specified to be OPUSFB')[1] || '';
  await waitUntil(() => /bypass SetCodec if it is already specified/.test(afterChoice()),
    'the bypass after the codec choice in the engine log').catch(() => {});
  assert.match(afterChoice(), /bypass SetCodec if it is already specified/);
  await sleep(500);
  const out = path.join(tmp, 'fullband-A-to-B.wav');
  const recorder = record(b.pulse, out);
  await sleep(300);
  await play(a.pulse, tone);
  await sleep(1500);
  await recorder.stop();
  const result = analyse('tone', tone, out);
  console.log(`# tone A -> B after OPUSFB: ${JSON.stringify(result)}`);
  assert.ok(Math.abs(result.peakHz - 1000) <= 10, JSON.stringify(result));
  assert.ok(Math.abs(result.rmsDiffDb) <= 10, JSON.stringify(result));
  assert.ok(!result.clipped, JSON.stringify(result));
});

// The frames on the wire: the media edge audio frames (uri 25) that A sends
// on lo carry payload type 120 (Opus), and libopus decodes their payloads
// into the tone A played.
test('audio frames on lo carry Opus that libopus decodes', { skip: missing.length ? `missing: ${missing.join(', ')}` : (fs.existsSync('/usr/bin/tshark') ? false : 'tshark is missing') }, async (t) => {
  const [a] = agents;
  const capture = path.join(tmp, 'lo.pcapng');
  const tshark = await startCapture(capture);
  if (!tshark.stop) {
    t.skip(tshark.skipped);
    return;
  }
  await play(a.pulse, tone);
  await sleep(500);
  await tshark.stop();
  const result = analyse('frames', `${a.uid}:${service.edgePort}`, capture);
  console.log(`# frames of A on lo: ${JSON.stringify(result)}`);
  assert.ok(result.frames >= 50, JSON.stringify(result));
  assert.deepEqual(Object.keys(result.types), ['120'], JSON.stringify(result));
  assert.ok(result.decoded >= 0.95 * result.nonEmpty, JSON.stringify(result));
  assert.ok(Math.abs(result.peakHz - 1000) <= 10, JSON.stringify(result));
});
