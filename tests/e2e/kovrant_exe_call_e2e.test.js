'use strict';
// Kovrant.exe with the real kovrartc.dll under wine and the Linux kovrant
// join one channel through the loopback service, each driven by a `ws` page
// of an allowed origin: each page hears the other join (its muted state),
// its unmute and mute again, and sees the other's synthetic camera (ffmpeg's
// testsrc2 for Kovrant.exe, given as a Windows path, the same negated for
// the Linux agent): the frames it is shown are within MIN_PSNR of the
// source frame of their stamp's index and come at MIN_FPS or more, both
// ways. Kovrant.exe's sound goes through wine's driver to a private
// PulseAudio daemon of its own, the Linux agent's to another: its
// "getDevices" lists that daemon's sinks and sources with ids "selectDevice"
// moves its streams by, and a tone and a sentence played into each
// microphone sink in turn are heard at the other side's speaker
// (call_sound.js). Then each hears the other's leave; "leaveChannel" is answered and
// "-kill" ends Kovrant.exe and leaves no process of its folder behind. Runs
// in a network namespace of its own (Kovrant.exe takes 8921 and 8922).
//
//   node kovrant_exe_call_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT KOVRANT LOOPBACK_SERVICE TEST_PA

const H = require('./e2e_helpers');

H.inOwnNetworkNamespace();

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { startPulse, stopPulse, makeSource, medianPsnr } = require('./call_helpers');
const { makeFrameReader } = require('./video_frame_reader');
const sound = require('./call_sound');
const W = require('./wine_session');

const [winBuild, genCert, kovrant, loopbackService, testPa] = process.argv.slice(2);
if (!winBuild || !genCert || !kovrant || !loopbackService || !testPa) {
  console.error('usage: node kovrant_exe_call_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT KOVRANT ' +
    'LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const ORIGIN = 'http://127.0.0.1:8000';
const JOIN_REPLY = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/;
const LEAVE_REPLY = '{"command":"leaveChannel","code":true}';
const WATCH_MS = 5000;   // the span whose frames are counted, each way
const SAMPLE_EVERY = 5;  // frames whose pictures are kept for the PSNR
const MIN_PSNR = 30;     // dB, median of the kept pictures against the source
const MIN_FPS = 10;      // frames shown a second, each way
// The tone's level after the call against what went in: the talk test's
// Linux pair gives -0.3 and +1.9 dB with Opus; each way here within
// TONE_DB_RANGE of their mean. Its frequency within 2 %.
const LINUX_PAIR_TONE_DB = 0.8;
const TONE_DB_RANGE = 6;
const TONE_HZ = 1000;
const MIN_SPEECH_CORRELATION = 0.8;

let tmp;
let session;
let service;
let pulse;
let winPulse;
let inputs;
let linux;
let exe;
let sources;
let winLogs;

function isCommand(name) { return (j) => j.command === name; }

function page(url) { return H.connect(url, { origin: ORIGIN }); }

async function prepare(ws) {
  assert.equal((await H.command(ws, { command: 'initialize', appID: APP_ID })).text,
    '{"command":"initialize","code":true}');
  // Opus, as the talk test's tone figures were measured with.
  const parameters = JSON.stringify({ 'rtc.zelk_list': ['127.0.0.1'], 'rtc.zelk_port': service.controlPort,
    'rtc.audio.codec': 'OPUS' });
  assert.equal((await H.command(ws, { command: 'setParameters', parameters })).text,
    '{"command":"setParameters","code":true}');
  // The cameras' size, so that the pictures compare with their sources.
  assert.equal((await H.command(ws, { command: 'setVideoProfile', profile: '480P_4' })).text,
    '{"command":"setVideoProfile","code":true}');
}

async function join(ws) {
  const from = ws.received.length;
  ws.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: 'demo' }));
  const reply = await H.expectText(ws, isCommand('joinChannel'), 'the join reply', 30000, from);
  const m = JOIN_REPLY.exec(reply.text);
  assert.ok(m, reply.text);
  return Number(m[1]);
}

// A video connection of the page showing `uid`'s stream: the stamps of the
// frames it is shown (with every SAMPLE_EVERY-th picture), as they come.
function watch(url, uid) {
  return H.withTimeout(new Promise((resolve, reject) => {
    const ws = new H.WebSocket(url, { origin: ORIGIN });
    const frames = [];
    frames.socket = ws;
    const read = makeFrameReader(SAMPLE_EVERY, (f) => frames.push(f));
    ws.on('message', (data, isBinary) => {
      if (isBinary) read(new Uint8Array(data.buffer, data.byteOffset, data.byteLength));
    });
    ws.once('open', () => {
      ws.on('error', () => {});
      ws.send(JSON.stringify({ command: 'subscribe', uid, viewWidth: 640, viewHeight: 480 }));
      resolve(frames);
    });
    ws.once('error', reject);
  }), `the video connection to ${url}`);
}

// Kovrant.exe's audio entries of "getDevices" name the daemon's sinks and
// sources (the default first); "selectDevice" with an entry's id moves the
// program's stream to that device, and back.
async function checkDevices(ws) {
  const reply = await H.command(ws, { command: 'getDevices' });
  assert.equal(reply.json.code, true, reply.text);
  const of = (kind) => reply.json.devices.filter((d) => d.kind === kind);
  const outputs = of('audiooutput');
  const inputsListed = of('audioinput');
  for (const [list, names] of [[outputs, ['spk', 'spk_mono', 'mic']], [inputsListed, ['pipe']]]) {
    assert.ok(list.length >= names.length && list[0].label.startsWith('default ('), reply.text);
    for (const name of names) {
      assert.ok(list.some((d) => d.label.includes(name) && d.deviceId.length > 0), `${name} in ${reply.text}`);
    }
  }
  const pid = (s) => s.properties && s.properties['application.name'];
  const onDevice = (what, field, name) => {
    const devices = sound.pactlJson(winPulse, what === 'sink-inputs' ? 'sinks' : 'sources');
    const index = devices.find((d) => d.name === name).index;
    return sound.pactlJson(winPulse, what).some((s) => pid(s) !== undefined && s[field] === index);
  };
  const moves = [
    { kind: 'audiooutput', list: outputs, label: 'spk_mono', what: 'sink-inputs', field: 'sink', name: 'spk_mono',
      back: 'spk' },
    { kind: 'audioinput', list: inputsListed, label: 'pipe', what: 'source-outputs', field: 'source', name: 'pipe',
      back: 'mic.monitor' },
  ];
  for (const m of moves) {
    const to = m.list.find((d) => d.label.includes(m.label) && !d.label.startsWith('default ('));
    for (const [deviceId, name] of [[to.deviceId, m.name], [m.list[0].deviceId, m.back]]) {
      assert.equal((await H.command(ws, { command: 'selectDevice', device: { deviceId, kind: m.kind } })).text,
        '{"command":"selectDevice","code":true}');
      await H.waitUntil(() => onDevice(m.what, m.field, name), `Kovrant.exe's ${m.what} on ${name}`, 15000);
    }
  }
}

// A tone and a sentence into each microphone in turn, each heard at the
// other's speaker.
async function checkSound(uidW, uidL) {
  const ways = [
    { label: `win-${uidW}-to-linux-${uidL}`, from: winPulse, to: pulse },
    { label: `linux-${uidL}-to-win-${uidW}`, from: pulse, to: winPulse },
  ];
  const toneOk = (r) => Math.abs(r.peakHz - TONE_HZ) <= TONE_HZ * 0.02 &&
    Math.abs(r.rmsDiffDb - LINUX_PAIR_TONE_DB) <= TONE_DB_RANGE && !r.clipped;
  const passes = (kind, r) => (kind === 'tone' ? toneOk(r) : r.correlation >= MIN_SPEECH_CORRELATION);
  const results = await sound.crossBothWays(ways, inputs, passes, tmp);
  for (const w of ways) {
    const tone = results.tone[w.label];
    assert.ok(toneOk(tone), `tone ${w.label}: ${JSON.stringify(tone)}`);
    const speech = results.speech[w.label];
    assert.ok(speech.correlation >= MIN_SPEECH_CORRELATION, `speech ${w.label}: ${JSON.stringify(speech)}`);
    // The sentence's lag in the recording less the recording's head start:
    // microphone to speaker, for docs/performance.md.
    console.log(`# ${w.label}: microphone to speaker ${speech.lagMs - sound.HEAD_MS} ms`);
  }
}

async function leave(ws) {
  const from = ws.received.length;
  ws.send(JSON.stringify({ command: 'leaveChannel' }));
  return H.expectText(ws, isCommand('leaveChannel'), 'the leave reply', 30000, from);
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-exe-call-'));
  session = await W.startWineSession(winBuild, tmp, ORIGIN);
  winLogs = session.logs;

  sources = { win: makeSource(tmp, 'win', ''), linux: makeSource(tmp, 'linux', ',negate') };

  service = await H.startLoopbackService(loopbackService);
  inputs = sound.makeInputs(tmp);
  winPulse = await startPulse(tmp, fs.readFileSync(testPa, 'utf8'));
  // The camera's file as the program sees it: on wine's Z: drive; wine's
  // sound driver on the program's own daemon.
  exe = W.startKovrantExe(session, genCert, path.join(tmp, 'win'),
    { KOVRANT_SYNTHETIC_CAMERA: `Z:${sources.win.camera}`, PULSE_SERVER: winPulse.server });

  pulse = await startPulse(tmp, fs.readFileSync(testPa, 'utf8'));
  const sandbox = H.makeSandbox(genCert, 'linux-', tmp);
  sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, KOVRANT_SYNTHETIC_CAMERA: sources.linux.camera };
  linux = await H.startAgent(kovrant, sandbox, ['--allow-origin', ORIGIN]);
  linux.logs = path.join(sandbox.tmp, 'data', 'Kovrant', 'Logs');
});

after(async () => {
  if (exe && exe.exitCode === null) exe.kill('SIGKILL');
  await W.endWineSession(session);
  if (linux) await H.stopAgent(linux);
  await stopPulse(pulse);
  await stopPulse(winPulse);
  if (service && service.proc.exitCode === null) service.proc.kill('SIGTERM');
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
  else if (tmp) console.log(`# kept ${tmp}`);
});

test('Kovrant.exe and the Linux agent in one call: joins, mutes, frames and leaves both ways', async () => {
  let win;
  for (const until = Date.now() + 60000; !win && Date.now() < until;) {
    try { win = await page('ws://127.0.0.1:8922/'); } catch (e) { await H.sleep(250); }
  }
  assert.ok(win, 'Kovrant.exe serves 8922');
  const lin = await page(`ws://127.0.0.1:${linux.plainPort}/`);
  await prepare(win);
  await prepare(lin);
  const uidW = await join(win);
  const uidL = await join(lin);
  assert.notEqual(uidW, uidL);
  for (const ws of [win, lin]) {
    for (const message of [{ command: 'enableLocalVideo', enabled: true }, { command: 'enableVideo', streamID: 0 }]) {
      assert.equal((await H.command(ws, message)).text, `{"command":"${message.command}","code":true}`);
    }
  }

  // Each hears the other's state (muted after "initialize"), then its
  // unmute and its mute again.
  for (const [ws, peer] of [[win, uidL], [lin, uidW]]) {
    const heard = await H.expectText(ws, (j) => j.event === 'onUserMuteAudio' && j.uid === peer,
      `the state of ${peer}`, 30000);
    assert.equal(heard.text, `{"event":"onUserMuteAudio","uid":${peer},"muted":true}`);
  }
  for (const [ws, other, uid] of [[win, lin, uidW], [lin, win, uidL]]) {
    for (const [cmd, muted] of [['unmuteLocal', false], ['muteLocal', true]]) {
      const from = other.received.length;
      assert.equal((await H.command(ws, { command: cmd })).text, `{"command":"${cmd}","code":true}`);
      await H.expectText(other, (j) => j.event === 'onUserMuteAudio' && j.uid === uid && j.muted === muted,
        `${cmd} of ${uid}`, 30000, from);
    }
  }

  // Each page sees the other's camera (a muted side sends no video: both
  // unmute): frames counted over WATCH_MS from the first one shown, their
  // pictures against the source of their index.
  for (const ws of [win, lin]) {
    assert.equal((await H.command(ws, { command: 'unmuteLocal' })).text, '{"command":"unmuteLocal","code":true}');
  }
  const ways = [
    { label: 'linux-to-win', page: win, url: 'ws://127.0.0.1:8922/', peer: uidL, source: sources.linux },
    { label: 'win-to-linux', page: lin, url: `ws://127.0.0.1:${linux.plainPort}/`, peer: uidW, source: sources.win },
  ];
  const engineLogs = () => `\nKovrant.exe's engine log ends:\n${W.logTail(winLogs)}\n` +
    `the Linux engine's log ends:\n${W.logTail(linux.logs)}`;
  try {
    for (const way of ways) {
      await H.expectText(way.page, (j) => j.command === 'onAddVideoStream' && j.uid === way.peer,
        `onAddVideoStream for ${way.peer} (${way.label})`, 30000);
      way.frames = await watch(way.url, way.peer);
    }
    await H.waitUntil(() => ways.every((w) => w.frames.some((f) => f.index >= 0)), 'the first frames both ways', 30000)
      .catch((err) => {
        err.message += ` (${ways.map((w) => `${w.label}: ${w.frames.length} frames`).join(', ')})`;
        throw err;
      });
    const start = Math.max(...ways.map((w) => w.frames.find((f) => f.index >= 0).at));
    await H.sleep(WATCH_MS + 500);
    for (const way of ways) {
      const shown = way.frames.filter((f) => f.index >= 0 && f.at >= start && f.at < start + WATCH_MS);
      const fps = shown.length * 1000 / WATCH_MS;
      assert.ok(fps >= MIN_FPS, `${way.label}: ${fps} frames/s (${way.frames.length} frames in all)`);
      assert.deepEqual([shown[0].width, shown[0].height], [640, 480], `${way.label}: the size shown`);
      const psnr = medianPsnr(shown, way.source, tmp, way.label);
      console.log(`# ${way.label}: ${shown.length} frames in ${WATCH_MS} ms (${fps.toFixed(1)}/s), ` +
        `median PSNR ${psnr.toFixed(1)} dB`);
      assert.ok(psnr >= MIN_PSNR, `${way.label}: median PSNR ${psnr} dB`);
      for (let i = 1; i < shown.length; i++) {
        assert.ok(shown[i].index > shown[i - 1].index, `${way.label}: frame ${shown[i].index} after ${shown[i - 1].index}`);
      }
    }
  } catch (err) {
    err.message += engineLogs();
    throw err;
  } finally {
    for (const way of ways) if (way.frames) way.frames.socket.close();
  }
  try {
    await checkDevices(win);
    await checkSound(uidW, uidL);
  } catch (err) {
    err.message += engineLogs();
    throw err;
  }

  // Muted again, as the leaves below expect.
  for (const ws of [win, lin]) {
    assert.equal((await H.command(ws, { command: 'muteLocal' })).text, '{"command":"muteLocal","code":true}');
  }

  // The Linux agent leaves, Kovrant.exe hears it; then the other way round
  // after a rejoin.
  let from = win.received.length;
  assert.equal((await leave(lin)).text, LEAVE_REPLY);
  let left = await H.expectText(win, isCommand('onPeerLeave'), 'onPeerLeave on Kovrant.exe', 30000, from);
  assert.equal(left.text, `{"command":"onPeerLeave","uid":${uidL},"reason":0}`);
  const rejoinFrom = lin.received.length;
  const uidL2 = await join(lin);
  await H.expectText(lin, (j) => j.event === 'onUserMuteAudio' && j.uid === uidW, 'the state of Kovrant.exe',
    30000, rejoinFrom);
  from = lin.received.length;
  assert.equal((await leave(win)).text, LEAVE_REPLY);
  left = await H.expectText(lin, isCommand('onPeerLeave'), 'onPeerLeave on the Linux agent', 30000, from)
    .catch((err) => { err.message += `\nthe service said:\n${service.stdout.slice(-3000)}`; throw err; });
  assert.equal(left.text, `{"command":"onPeerLeave","uid":${uidW},"reason":0}`);
  assert.equal((await leave(lin)).text, LEAVE_REPLY);
  assert.ok(uidL2 > 0);

  // Kovrant.exe's engine kept its log in the program's own log folder, as
  // the Linux engine does in its own.
  const winLog = path.join(winLogs, 'kovrasdk.log');
  assert.ok(fs.existsSync(winLog), `Kovrant.exe's engine log ${winLog}: ${W.logTail(winLogs)}`);
  const winLogText = fs.readFileSync(winLog, 'latin1');
  assert.match(winLogText, /Kovra Rtc Engine SDK ver 1\.9\.1 build 190/);
  assert.match(winLogText, /API call to join channel 'demo'/);

  // A page moves the log within that folder by the system's own path forms
  // (a drive letter with either slash); names Windows would open as
  // something else, and ways out, are refused with a warning.
  const winData = `C:\\users\\${os.userInfo().username}\\AppData\\Local\\Kovra\\Kovrant`;
  const setLogFile = async (file) => {
    const from = win.received.length;
    const reply = await H.command(win, { command: 'setParameters', parameters: JSON.stringify({ 'rtc.log_file': file }) });
    assert.equal(reply.text, '{"command":"setParameters","code":true}', file);
    return from;
  };
  for (const [file, made] of [[`${winData}\\Logs\\page-back.log`, 'page-back.log'],
    [`${winData.replace(/\\/g, '/')}/Logs/page-forward.log`, 'page-forward.log']]) {
    await setLogFile(file);
    await H.waitUntil(() => fs.existsSync(path.join(winLogs, made)), `${made} made through "${file}"`, 10000);
  }
  for (const file of [`${winData}\\Logs\\nul.log`, `${winData}\\Logs\\x.log:hidden.log`,
    `${winData}\\Logs\\..\\out.log`, `${winData}\\out.log`, 'C:\\out.log', `\\users\\out.log`]) {
    const from = await setLogFile(file);
    await H.expectText(win, (j) => j.event === 'warning' && j.code === 2, `the warning for "${file}"`, 10000, from);
  }
  assert.deepEqual(fs.readdirSync(path.join(winLogs, '..')).filter((n) => n.endsWith('.log')), []);
  assert.deepEqual(fs.readdirSync(winLogs).filter((n) => !/^(kovrasdk|page-back|page-forward)\.log$/.test(n)), []);

  // "-kill" ends the instance.
  await W.killKovrantExe(session, exe);
});
