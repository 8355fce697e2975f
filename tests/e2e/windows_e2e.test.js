'use strict';
// The window list, screen sharing and recording commands end to end. An
// Xvfb of the test's own (2880x1800, on the first free display of :71 to
// :79) runs openbox with xterm windows (a UTF-8 title, an empty one, one of
// 200 characters, one whose title is compound text), xeyes, a dock (made so
// with xprop) and a minimised window (xdotool). The test host on that
// display lists them to the page as wmctrl and the root's stacking list
// show them; ids of an earlier list are refused. Recording: the test host
// with its recording service stand-in answers later, the shipped kovrant
// refuses (2); without a display "getWindows" answers 1 and says why once.
// Sharing, between two agents: B shows the screen, then a window, the
// camera again and xeyes, each from the sender's first frames although
// every capture restart numbers frames from 0 again.
//
//   node windows_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT KOVRANT LOOPBACK_SERVICE
//
// Skipped, saying so, only when Xvfb is missing (scripts/install-deps
// installs it and every other tool used here).

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {
  makeSandbox, startAgent, stopAgent, connect, command, withTimeout, waitUntil, sleep,
  startLoopbackService, stopProcess,
} = require('./e2e_helpers');
const { startPulse } = require('./call_helpers');
const { framesOf, writeI420, ffmpeg, compare } = require('./frame_files');

const [testHost, genCert, kovrant, loopbackService] = process.argv.slice(2);
if (!testHost || !genCert || !kovrant || !loopbackService) {
  console.error('usage: node windows_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT KOVRANT LOOPBACK_SERVICE');
  process.exit(2);
}

const HAVE_XVFB = spawnSync('sh', ['-c', 'command -v Xvfb']).status === 0;
const skip = HAVE_XVFB ? false : 'Xvfb is missing: scripts/install-deps installs it';
const APP_ID = '0123456789abcdef0123456789abcdef';
const SCREEN = '2880x1800x24';

const UTF8_TITLE = 'Grüße — 日本語 ✓';
const COMPOUND_TITLE = 'Café ☕';
// 200 characters, every tenth of them two bytes long.
const LONG_TITLE = Array.from({ length: 200 }, (_, i) => (i % 10 === 9 ? 'ä' : 'x')).join('');

let x;           // { proc, display, clients: [] }
let ids = {};    // instance -> XID
const hosts = [];
const sandboxes = [];

function sh(cmd, args) {
  const r = spawnSync(cmd, args, { encoding: 'utf8', env: { ...process.env, DISPLAY: x.display, LC_ALL: 'C.UTF-8' } });
  if (r.error) throw new Error(`${cmd}: ${r.error.message}`);
  return r;
}

// The first display of :71 to :79 that comes up (another test may take one
// between the look at its lock file and the start).
async function startXvfb() {
  for (let n = 71; n <= 79; n++) {
    if (fs.existsSync(`/tmp/.X${n}-lock`)) continue;
    const started = await startXvfbOn(n).catch(() => null);
    if (started) return started;
  }
  return null;
}

function startXvfbOn(n) {
  return withTimeout(new Promise((resolve, reject) => {
    const proc = spawn('Xvfb', [`:${n}`, '-displayfd', '3', '-screen', '0', SCREEN, '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
    let out = '';
    proc.stdio[3].on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve({ proc, display: `:${out.trim()}`, clients: [] });
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb :${n} ended (${code})`)));
  }), 'Xvfb to start', 20000);
}

function client(args) {
  const proc = spawn(args[0], args.slice(1), {
    env: { ...process.env, DISPLAY: x.display, LC_ALL: 'C.UTF-8' }, stdio: 'ignore',
  });
  x.clients.push(proc);
  return proc;
}

async function windowOf(instance) {
  let id = 0;
  await waitUntil(() => {
    const r = sh('xdotool', ['search', '--onlyvisible', '--classname', `^${instance}$`]);
    id = Number((r.stdout || '').trim().split('\n')[0] || 0);
    return id !== 0;
  }, `${instance} to map`, 20000);
  return id;
}

const hex = (id) => `0x${id.toString(16)}`;

// wmctrl's view: XID -> title ("N/A" where it can't read one).
function wmctrlWindows() {
  const windows = new Map();
  for (const line of sh('wmctrl', ['-l']).stdout.split('\n')) {
    const m = /^(0x[0-9a-f]+) +-?\d+ +\S+ (.*)$/.exec(line);
    if (m) windows.set(Number(m[1]), m[2]);
  }
  return windows;
}

before(async () => {
  if (!HAVE_XVFB) return;
  x = await startXvfb();
  assert.ok(x, 'no Xvfb came up on :71 to :79');
  client(['openbox']);
  await waitUntil(() => sh('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK']).stdout.includes('window id'),
    'openbox to manage the screen', 20000);
  const clients = {
    k_utf: ['xterm', '-name', 'k_utf', '-T', 'placeholder'],
    k_empty: ['xterm', '-name', 'k_empty', '-T', ''],
    k_long: ['xterm', '-name', 'k_long', '-T', 'placeholder'],
    k_compound: ['xterm', '-name', 'k_compound', '-T', COMPOUND_TITLE],
    k_dock: ['xterm', '-name', 'k_dock', '-T', 'dock'],
    k_min: ['xterm', '-name', 'k_min', '-T', 'minimised'],
    xeyes: ['xeyes'],
  };
  for (const [instance, args] of Object.entries(clients)) {
    client(args);
    ids[instance] = await windowOf(instance);
  }
  // xterm writes its -T title as WM_NAME only; a UTF-8 _NET_WM_NAME is what
  // wmctrl reads.
  for (const [instance, title] of [['k_utf', UTF8_TITLE], ['k_long', LONG_TITLE]]) {
    assert.equal(sh('xprop', ['-id', hex(ids[instance]), '-f', '_NET_WM_NAME', '8u', '-set', '_NET_WM_NAME', title]).status, 0);
  }
  sh('xprop', ['-id', hex(ids.k_dock), '-f', '_NET_WM_WINDOW_TYPE', '32a', '-set', '_NET_WM_WINDOW_TYPE',
    '_NET_WM_WINDOW_TYPE_DOCK']);
  sh('xdotool', ['windowminimize', String(ids.k_min)]);
  await waitUntil(() => sh('xprop', ['-id', hex(ids.k_min), '_NET_WM_STATE']).stdout.includes('HIDDEN'),
    'the window to be minimised', 20000);
  await waitUntil(() => {
    const w = wmctrlWindows();
    return w.size === Object.keys(clients).length && w.get(ids.k_utf) === UTF8_TITLE &&
      w.get(ids.k_long) === LONG_TITLE;
  }, 'wmctrl to list every window with its title', 20000);
});

after(async () => {
  for (const host of hosts) await stopAgent(host);
  for (const box of sandboxes) if (!process.env.KOVRA_E2E_KEEP) box.remove();
  if (x) {
    for (const proc of x.clients.reverse()) await stopProcess(proc);
    await stopProcess(x.proc);
  }
});

// A program with its own sandbox and a connected, initialized page.
async function startPage(program, args = [], env = {}) {
  const box = makeSandbox(genCert, 'kovrant-windows-');
  sandboxes.push(box);
  box.env = { ...box.env, ...env };
  const host = await startAgent(program, box, args);
  hosts.push(host);
  const page = await connect(`ws://127.0.0.1:${host.plainPort}/`);
  assert.equal((await command(page, { command: 'initialize', appID: APP_ID })).text,
    '{"command":"initialize","code":true}');
  return { box, host, page };
}


function decodeWindows(reply) {
  assert.equal(reply.json.code, true, reply.text);
  return reply.json.windows.map((w) => {
    assert.deepEqual(Object.keys(w), ['windowId', 'title']);
    assert.match(w.windowId, /^[0-9A-F]{32}$/);
    assert.match(w.title, /^[A-Za-z0-9+/]*={0,2}$/, 'standard Base64 on one line');
    return { id: w.windowId, title: Buffer.from(w.title, 'base64').toString('utf8') };
  });
}

test('"getWindows" lists what wmctrl shows, front to back, without the dock and the minimised window', { skip }, async () => {
  const { page } = await startPage(testHost, [], { DISPLAY: x.display });
  const reply = await command(page, { command: 'getWindows' });
  assert.ok(!/[\r\n]/.test(reply.text), 'no line break in the reply');
  assert.ok(!reply.text.includes('\\n') && !reply.text.includes('\\r'), 'no escaped line break');
  const listed = decodeWindows(reply);

  const wmctrl = wmctrlWindows();
  assert.equal(wmctrl.get(ids.k_compound), 'N/A', 'wmctrl does not read compound text');
  wmctrl.set(ids.k_compound, COMPOUND_TITLE);
  wmctrl.delete(ids.k_dock);
  wmctrl.delete(ids.k_min);
  const stacking = (sh('xprop', ['-root', '_NET_CLIENT_LIST_STACKING']).stdout.match(/0x[0-9a-f]+/g) || [])
    .map(Number).filter((id) => wmctrl.has(id)).reverse();
  assert.equal(stacking.length, wmctrl.size);
  assert.deepEqual(listed.map((w) => w.title), stacking.map((id) => wmctrl.get(id)));
  const titles = listed.map((w) => w.title);
  for (const title of [UTF8_TITLE, '', LONG_TITLE, COMPOUND_TITLE, 'xeyes']) assert.ok(titles.includes(title), title);
  assert.equal([...LONG_TITLE].length, 200);

  // A new list voids the ids of the first: sharing one of them is refused.
  const again = decodeWindows(await command(page, { command: 'getWindows' }));
  assert.deepEqual(again.map((w) => w.title), titles);
  for (const w of again) assert.ok(!listed.some((old) => old.id === w.id), 'fresh ids');
  assert.equal((await command(page, { command: 'startScreenSharing', window: listed[0].id })).text,
    '{"command":"startScreenSharing","code":2}');
  assert.equal((await command(page, { command: 'setScreenSharingWindow', windowId: listed[1].id })).text,
    '{"command":"setScreenSharingWindow","code":2}');
  assert.equal((await command(page, { command: 'startScreenSharing', window: 'not-an-id' })).text,
    '{"command":"startScreenSharing","code":2}');
});

test('without a display "getWindows" answers 1 and the log says why', { skip }, async () => {
  const env = { DISPLAY: ':79.9' };
  const { box, page } = await startPage(kovrant, [], env);
  assert.equal((await command(page, { command: 'getWindows' })).text, '{"command":"getWindows","code":1}');
  // The engine moves from its own log to the agent's once "initialize" has
  // set it, on the engine thread: the line is in one of the two.
  const logs = path.join(box.tmp, 'data', 'Kovrant', 'Logs');
  const lineOf = () => fs.readdirSync(logs).flatMap((f) => fs.readFileSync(path.join(logs, f), 'utf8')
    .split('\n').filter((l) => l.includes('[wa] getWindows: no window list')));
  await waitUntil(() => fs.existsSync(logs) && lineOf().length > 0, 'the log line', 20000);
  const lines = lineOf();
  assert.equal(lines.length, 1, lines.join('\n'));
  assert.match(lines[0], /cannot open X display ":79\.9"/);
});

// The recording commands against a recording server are in
// recording_e2e.test.js; out of a channel the engine answers them with 3.
test('recording: out of a channel the shipped kovrant answers 3', { skip }, async () => {
  const shipped = await startPage(kovrant);
  for (const message of [{ command: 'startRecording', recordingKey: 'rk-1' },
    { command: 'stopRecording', key: 'rk-1' }, { command: 'queryRecordingStatus' }]) {
    assert.equal((await command(shipped.page, message)).text, `{"command":"${message.command}","code":3}`);
  }
  assert.equal((await command(shipped.page, { command: 'startRecording' })).text,
    '{"command":"startRecording","code":2}');
});

// --- sharing between two agents ---

const ORIGIN = 'http://127.0.0.1:8000';
const TEST_PA = path.join(__dirname, '..', 'media', 'audio_device', 'test.pa');

// A log line's time ("( H: M: S:ms |"), in ms of the day.
function logTime(line) {
  const m = /\(\s*(\d+):\s*(\d+):\s*(\d+):\s*(\d+)\s*\|/.exec(line);
  assert.ok(m, line);
  return ((Number(m[1]) * 60 + Number(m[2])) * 60 + Number(m[3])) * 1000 + Number(m[4]);
}

async function waitFrames(ws, pred, n, what, ms = 45000) {
  await waitUntil(() => framesOf(ws).filter(pred).length >= n, what, ms);
  return framesOf(ws).filter(pred);
}

test('sharing: the screen reaches the other agent, a window replaces it, the camera comes back, then xeyes', { skip }, async () => {
  const tmp = fs.mkdtempSync('/tmp/kovrant-sharing-');
  const service = await startLoopbackService(loopbackService);
  const pulses = [];
  const agents = {};
  try {
    for (const name of ['A', 'B']) {
      // A private sound server (the call's audio needs one).
      const pulse = await startPulse(tmp, fs.readFileSync(TEST_PA, 'utf8'));
      pulses.push(pulse);
      const env = {
        DISPLAY: x.display, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir,
        KOVRANT_SYNTHETIC_CAMERA: 'pattern@640x480',
      };
      const box = makeSandbox(genCert, `kovrant-sharing-${name}-`);
      sandboxes.push(box);
      box.env = { ...box.env, ...env };
      const host = await startAgent(testHost, box, ['--test-video-entries',
        '--test-zelk', `127.0.0.1:${service.controlPort}`, '--allow-origin', ORIGIN]);
      hosts.push(host);
      const url = `ws://127.0.0.1:${host.plainPort}/`;
      const page = await connect(url, { origin: ORIGIN });
      assert.equal((await command(page, { command: 'initialize', appID: APP_ID })).text,
        '{"command":"initialize","code":true}');
      agents[name] = { url, page, box };
    }
    for (const agent of Object.values(agents)) {
      const reply = await command(agent.page, { command: 'joinChannel', channelKey: APP_ID, channelName: 'sharing' }, 30000);
      assert.equal(reply.json.code, true, reply.text);
      agent.uid = reply.json.uid;
      assert.equal((await command(agent.page, { command: 'unmuteLocal' })).text, '{"command":"unmuteLocal","code":true}');
    }
    const { A, B } = agents;
    const preview = await connect(A.url, { origin: ORIGIN });
    assert.equal((await command(preview, { command: 'preview', viewWidth: 640, viewHeight: 480 })).text,
      '{"command":"preview","code":true}');
    const remote = await connect(B.url, { origin: ORIGIN });
    assert.equal((await command(remote, { command: 'subscribe', uid: A.uid, viewWidth: 640, viewHeight: 480 })).text,
      '{"command":"subscribe","code":true}');

    // The whole screen: 2880x1800 arrives at B as 1280x800.
    assert.equal((await command(A.page, { command: 'startScreenSharing' })).text,
      '{"command":"startScreenSharing","code":true}');
    const screenFrames = await waitFrames(remote, (f) => f.width === 1280 && f.height === 800, 15,
      'B to show the shared screen');
    const xwd = path.join(tmp, 'root.xwd');
    assert.equal(sh('sh', ['-c', `xwd -root -silent > '${xwd}'`]).status, 0);
    const reference = path.join(tmp, 'root-1280x800.yuv');
    ffmpeg(['-i', xwd, '-vf', 'scale=1280:800:flags=area:out_range=tv,format=yuv420p', '-f', 'rawvideo', reference]);
    const received = path.join(tmp, 'screen-at-b.yuv');
    writeI420(screenFrames[screenFrames.length - 1], received);
    const ssim = compare('ssim', received, reference, 1280, 800);
    console.log(`# screen at B: SSIM ${ssim} against xwd -root scaled by ffmpeg`);
    assert.ok(ssim >= 0.9, `SSIM ${ssim}`);

    // One window, at its own size: A's preview shows what is sent.
    // An xterm with coloured text in it, so that the comparison sees
    // something.
    // 90x28 cells make a window whose sides are multiples of 4, so that the
    // sharing size is the window's own, unscaled.
    client(['xterm', '-name', 'k_share', '-T', 'shared', '-bg', 'navy', '-fg', 'yellow', '-geometry', '90x28',
      '-e', 'sh', '-c', 'ls -l /usr/bin | head -26; exec sleep 600']);
    ids.k_share = await windowOf('k_share');
    await sleep(1000);  // the text is drawn
    const listed = decodeWindows(await command(A.page, { command: 'getWindows' }));
    const target = listed.find((w) => w.title === 'shared');
    assert.ok(target, 'the new xterm is listed');
    const geometry = sh('xwininfo', ['-id', hex(ids.k_share)]).stdout;
    const width = Number(/Width: (\d+)/.exec(geometry)[1]);
    const height = Number(/Height: (\d+)/.exec(geometry)[1]);
    const before = framesOf(remote).length;
    assert.equal((await command(A.page, { command: 'setScreenSharingWindow', windowId: target.id })).text,
      '{"command":"setScreenSharingWindow","code":true}');
    // The encoder starts again at the window's size: B must follow.
    const isWindow = (f) => Math.abs(f.width - width) <= 4 && Math.abs(f.height - height) <= 4;
    // Still text sharpens over the delta frames after the first key frame:
    // compare a frame some seconds in.
    await waitUntil(() => framesOf(remote).slice(before).filter(isWindow).length >= 45,
      'B to show the window', 45000);
    const windowFrames = framesOf(remote).slice(before).filter(isWindow);
    const shot = windowFrames[windowFrames.length - 1];
    const png = path.join(tmp, 'window.png');
    assert.equal(sh('import', ['-window', hex(ids.k_share), png]).status, 0);
    const windowReference = path.join(tmp, 'window.yuv');
    // A side that is no multiple of 4 is scaled down to one by the sender.
    const fit = shot.width === width && shot.height === height ? `crop=${width}:${height}:0:0`
      : `scale=${shot.width}:${shot.height}:flags=area`;
    ffmpeg(['-i', png, '-vf', `${fit},scale=out_range=tv,format=yuv420p`, '-f', 'rawvideo', windowReference]);
    const windowReceived = path.join(tmp, 'window-at-b.yuv');
    writeI420(shot, windowReceived);
    const psnr = compare('psnr', windowReceived, windowReference, shot.width, shot.height);
    console.log(`# window ${width}x${height} at B as ${shot.width}x${shot.height}: PSNR ${psnr} dB against import -window`);
    assert.ok(psnr >= 30, `PSNR ${psnr}`);

    // Sharing ends: B sees the camera again.
    const beforeStop = framesOf(remote).length;
    assert.equal((await command(A.page, { command: 'stopScreenSharing' })).text,
      '{"command":"stopScreenSharing","code":true}');
    await waitUntil(() => framesOf(remote).slice(beforeStop).filter((f) => f.width === 640 && f.height === 360).length >= 5,
      'B to show the camera again', 45000);

    // xeyes: too small for one bitrate step of the sharing profile, it is
    // sent at the floor of 300000 bps, at its own size, and B follows again.
    const eyes = listed.find((w) => w.title === 'xeyes');
    assert.ok(eyes, 'xeyes is listed');
    const eyesGeometry = sh('xwininfo', ['-id', hex(ids.xeyes)]).stdout;
    const eyesWindowWidth = Number(/Width: (\d+)/.exec(eyesGeometry)[1]);
    const eyesWindowHeight = Number(/Height: (\d+)/.exec(eyesGeometry)[1]);
    // Sides are sent rounded down to multiples of 4.
    const eyesWidth = eyesWindowWidth & ~3;
    const eyesHeight = eyesWindowHeight & ~3;
    assert.ok(eyesWidth * eyesHeight < 230400, `${eyesWidth}x${eyesHeight} is below one bitrate step`);
    // The engine writes to the agent's log once the page has initialized it.
    const aLog = path.join(A.box.tmp, 'data', 'Kovrant', 'Logs', 'Kovrant.log');
    // The engine rolls its log over at a size limit (the older generation
    // kept as Kovrant_1.log): read both, oldest first, and find what came
    // after a marker line rather than after a line count.
    const logText = (file) => {
      const older = file.replace(/\.log$/, '_1.log');
      return [older, file].filter((f) => fs.existsSync(f)).map((f) => fs.readFileSync(f, 'utf8')).join('');
    };
    const allLines = () => logText(aLog).split('\n');
    // The last complete line: the text after the last newline may still be
    // being written.
    const marker = allLines().slice(0, -1).filter((l) => l.trim() !== '').pop() || '';
    const logLines = () => {
      const lines = allLines();
      const at = marker ? lines.lastIndexOf(marker) : -1;
      assert.ok(at >= 0, `the log line before the share is gone: ${marker}`);
      return lines.slice(at + 1);
    };
    const linesBefore = 0;
    const beforeEyes = framesOf(remote).length;
    assert.equal((await command(A.page, { command: 'startScreenSharing', window: eyes.id })).text,
      '{"command":"startScreenSharing","code":true}');
    const isEyes = (f) => f.width === eyesWidth && f.height === eyesHeight;
    await waitUntil(() => framesOf(remote).slice(beforeEyes).filter(isEyes).length >= 10,
      'B to show xeyes', 45000);
    const eyesShot = framesOf(remote).slice(beforeEyes).filter(isEyes).pop();
    const eyesPng = path.join(tmp, 'xeyes.png');
    assert.equal(sh('import', ['-window', hex(ids.xeyes), eyesPng]).status, 0);
    const eyesReference = path.join(tmp, 'xeyes.yuv');
    ffmpeg(['-i', eyesPng, '-vf', `scale=${eyesWidth}:${eyesHeight}:flags=area,scale=out_range=tv,format=yuv420p`,
      '-f', 'rawvideo', eyesReference]);
    const eyesReceived = path.join(tmp, 'xeyes-at-b.yuv');
    writeI420(eyesShot, eyesReceived);
    const eyesPsnr = compare('psnr', eyesReceived, eyesReference, eyesWidth, eyesHeight);
    console.log(`# xeyes ${eyesWindowWidth}x${eyesWindowHeight} at B as ${eyesWidth}x${eyesHeight}: PSNR ${eyesPsnr} dB ` +
      'against import -window scaled by ffmpeg');
    assert.ok(eyesPsnr >= 30, `PSNR ${eyesPsnr}`);
    // The log is written by the engine's own thread, which a loaded machine
    // can keep behind the frames: wait for the lines rather than read once.
    const codecLine = `setCodec: index=1 width=${eyesWidth} height=${eyesHeight} `;
    const rateLine = 'setMaxVideoBitrate: max bitrate=300000';
    const bLog = path.join(B.box.tmp, 'data', 'Kovrant', 'Logs', 'Kovrant.log');
    const sharingLogged = () => {
      const lines = logLines().slice(linesBefore);
      const has = (text) => lines.some((l) => l.includes(text));
      return has(codecLine) && has(rateLine) && has('Key frame is sent, frame number = 0,') &&
        logText(bLog).includes(`onVideoSizeChanged: uid ${A.uid} ${eyesWidth}x${eyesHeight} `);
    };
    await waitUntil(sharingLogged, 'both logs to show the xeyes share', 20000).catch(() => {});
    const sharingLines = logLines().slice(linesBefore);
    assert.ok(sharingLines.some((l) => l.includes(codecLine)), sharingLines.join('\n'));
    assert.ok(sharingLines.some((l) => l.includes(rateLine)), sharingLines.join('\n'));
    // The new encoder numbers its frames from 0 again, below the camera's:
    // B shows xeyes from the first frames A sends (a static window goes out
    // as a few key frames a second), not once the new numbers have passed
    // the camera's. Both logs are stamped by the one machine clock.
    const sentAt = (n) => {
      const line = sharingLines.find((l) => l.includes(`Key frame is sent, frame number = ${n},`));
      assert.ok(line, `A's log names frame ${n} of xeyes:\n${sharingLines.join('\n')}`);
      return logTime(line);
    };
    const bLines = logText(bLog).split('\n');
    const shown = bLines.filter((l) => l.includes(`onVideoSizeChanged: uid ${A.uid} ${eyesWidth}x${eyesHeight} `));
    assert.equal(shown.length, 1, bLines.slice(-40).join('\n'));
    const first = sentAt(0);
    const since = (line) => (logTime(line) - first + 86400000) % 86400000;  // past midnight too
    // A still window may go out as only a few key frames: when A has sent
    // no fifth frame, 1.5 s is the limit.
    const hasFifth = sharingLines.some((l) => l.includes('Key frame is sent, frame number = 4,'));
    const fifth = hasFifth ? (sentAt(4) - first + 86400000) % 86400000 : 0;
    console.log(`# xeyes: B showed it ${since(shown[0])} ms after A sent frame 0 ` +
      (hasFifth ? `(frame 4 at ${fifth} ms)` : '(A sent no frame 4)'));
    // A loaded machine may be slow to decode: 1.5 s at the least.
    assert.ok(since(shown[0]) < Math.max(fifth, 1500), 'B shows xeyes before A has sent its fifth frame');
    assert.equal((await command(A.page, { command: 'stopScreenSharing' })).text,
      '{"command":"stopScreenSharing","code":true}');
    for (const ws of [preview, remote, A.page, B.page]) ws.close();
  } finally {
    if (service.proc.exitCode === null) {
      service.proc.kill('SIGTERM');
      await withTimeout(service.exited, 'the loopback service to end');
    }
    for (const pulse of pulses) {
      if (pulse.proc.exitCode === null) pulse.proc.kill('SIGTERM');
    }
    if (!process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
  }
});
