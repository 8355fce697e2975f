'use strict';
// Screen and window sharing from Kovrant.exe (the real kovrartc.dll under
// wine) to the Linux kovrant, through the loopback service. A Windows
// program under wine, pattern_window.exe started by a stand-in shell (a copy
// of the window-list fixture named explorer.exe, wine's own shell starts
// nothing), paints a grid of known colours; the page of Kovrant.exe finds it
// in "getWindows" by its title and shares it by its id: the Linux page is
// shown the window at its own size, within MIN_PSNR of the pattern as
// ffmpeg converts it. The whole screen shares both ways a page asks for it
// (no id, and the list's "Screen" entry): frames of the screen's size, the
// window where it stands on them. Closing the shared window ends its
// pictures as on Linux (the capturer gives no more frames and nobody is
// told), the page of Kovrant.exe gets no error, the old id is refused once
// a new list is taken, and the program stops the share and ends normally.
// Runs in a network namespace of its own (Kovrant.exe takes 8921 and 8922).
//
//   node kovrant_exe_sharing_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT KOVRANT LOOPBACK_SERVICE TEST_PA

const H = require('./e2e_helpers');

H.inOwnNetworkNamespace();

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { startPulse, stopPulse } = require('./call_helpers');
const { framesOf, writeI420, ffmpeg, compare } = require('./frame_files');
const W = require('./wine_session');

const [winBuild, genCert, kovrant, loopbackService, testPa] = process.argv.slice(2);
if (!winBuild || !genCert || !kovrant || !loopbackService || !testPa) {
  console.error('usage: node kovrant_exe_sharing_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT KOVRANT ' +
    'LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const ORIGIN = 'http://127.0.0.1:8000';
// A black root (-br): the screen's frames cost little to send.
const SCREEN_W = 1024;
const SCREEN_H = 768;
const TITLE = 'Kovrant shared pattern';
const AT = [96, 80];          // where the window stands on the screen
// The fixture's picture (tests/media/video_engine/capture/windows/pattern.h).
const PATTERN_W = 320;
const PATTERN_H = 240;
const CELL = 40;
const MIN_PSNR = 30;          // dB, against the pattern
const WINDOW_FRAMES = 15;     // frames of the window before its picture is compared
const SCREEN_FRAMES = 5;      // frames of the screen, each way
const QUIET_MS = 2500;        // no frame after the window has closed, for this long
const MIN_FPS = 5;            // frames of the window a second (pictures are taken ten times a second)

let tmp;
let session;
let service;
let pulses = [];
let linux;
let exe;
let shell;
let win;
let lin;
let uidW;
let remote;
let patternReference;

function isCommand(name) { return (j) => j.command === name; }

// The fixture's colours (pattern.h's PatternColour) as rgb24.
function patternRgb() {
  const rgb = Buffer.alloc(PATTERN_W * PATTERN_H * 3);
  for (let y = 0; y < PATTERN_H; y++) {
    for (let x = 0; x < PATTERN_W; x++) {
      const c = Math.floor(x / CELL);
      const w = Math.floor(y / CELL);
      rgb.set([c * 32 + 16, w * 40 + 20, (c + w) % 2 ? 230 : 25], (y * PATTERN_W + x) * 3);
    }
  }
  return rgb;
}

// The page's frames after index `from` that satisfy pred, once there are n.
async function framesAfter(from, pred, n, what, ms = 45000) {
  const pick = () => framesOf(remote).slice(from).filter(pred);
  await H.waitUntil(() => pick().length >= n, what, ms).catch((err) => {
    const sizes = [...new Set(framesOf(remote).slice(from).map((f) => `${f.width}x${f.height}`))];
    err.message += ` (frames since: ${framesOf(remote).length - from}, sizes ${sizes.join(', ') || 'none'})` +
      `\nKovrant.exe's engine log ends:\n${W.logTail(session.logs)}`;
    throw err;
  });
  return pick();
}

// PSNR (dB) of the part of frame f at (x, y) of the pattern's size against
// the pattern as ffmpeg converts it.
function patternPsnr(f, x, y, label) {
  const whole = path.join(tmp, `${label}.yuv`);
  writeI420(f, whole);
  let got = whole;
  if (f.width !== PATTERN_W || f.height !== PATTERN_H) {
    got = path.join(tmp, `${label}-cut.yuv`);
    ffmpeg(['-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-s', `${f.width}x${f.height}`, '-i', whole,
      '-vf', `crop=${PATTERN_W}:${PATTERN_H}:${x}:${y}`, '-f', 'rawvideo', got]);
  }
  return compare('psnr', got, patternReference, PATTERN_W, PATTERN_H);
}

async function prepare(ws) {
  assert.equal((await H.command(ws, { command: 'initialize', appID: APP_ID })).text,
    '{"command":"initialize","code":true}');
  const parameters = JSON.stringify({ 'rtc.zelk_list': ['127.0.0.1'], 'rtc.zelk_port': service.controlPort });
  assert.equal((await H.command(ws, { command: 'setParameters', parameters })).text,
    '{"command":"setParameters","code":true}');
}

async function join(ws) {
  const reply = await H.command(ws, { command: 'joinChannel', channelKey: APP_ID, channelName: 'sharing' }, 30000);
  assert.equal(reply.json.code, true, reply.text);
  return reply.json.uid;
}

async function ok(ws, message) {
  assert.equal((await H.command(ws, message)).text, `{"command":"${message.command}","code":true}`);
}

// "getWindows" on Kovrant.exe's page, titles decoded.
async function windows() {
  const reply = await H.command(win, { command: 'getWindows' });
  assert.equal(reply.json.code, true, reply.text);
  return reply.json.windows.map((w) => ({ id: w.windowId, base64: w.title,
    title: Buffer.from(w.title, 'base64').toString('utf8') }));
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-exe-sharing-'));
  const rgb = path.join(tmp, 'pattern.rgb');
  fs.writeFileSync(rgb, patternRgb());
  patternReference = path.join(tmp, 'pattern.yuv');
  ffmpeg(['-f', 'rawvideo', '-pix_fmt', 'rgb24', '-s', `${PATTERN_W}x${PATTERN_H}`, '-i', rgb,
    '-vf', 'scale=out_range=tv,format=yuv420p', '-f', 'rawvideo', patternReference]);

  // A sound server for each side: the Linux agent's call needs one, and so
  // does wine's audio driver when the Windows engine opens devices.
  const config = fs.readFileSync(testPa, 'utf8');
  for (let i = 0; i < 2; i++) pulses.push(await startPulse(tmp, config));
  session = await W.startWineSession(winBuild, tmp, ORIGIN, {
    screen: `${SCREEN_W}x${SCREEN_H}x24`, xvfbArgs: ['-br'], extraEnv: { PULSE_SERVER: pulses[0].server },
  });

  // The stand-in shell and the program it starts.
  const shellDir = path.join(tmp, 'shell');
  fs.mkdirSync(shellDir);
  fs.copyFileSync(path.join(winBuild, 'fixtures', 'fixture_windows.exe'), path.join(shellDir, 'explorer.exe'));
  shell = spawn(W.WINE, [path.join(shellDir, 'explorer.exe'), 'spawn',
    W.windowsPath(path.join(winBuild, 'fixtures', 'pattern_window.exe')), TITLE, String(AT[0]), String(AT[1])],
  { env: session.env, stdio: 'ignore' });

  service = await H.startLoopbackService(loopbackService);
  exe = W.startKovrantExe(session, genCert, path.join(tmp, 'win'));
  const sandbox = H.makeSandbox(genCert, 'linux-', tmp);
  sandbox.env = { ...sandbox.env, PULSE_SERVER: pulses[1].server };
  linux = await H.startAgent(kovrant, sandbox, ['--allow-origin', ORIGIN]);
});

after(async () => {
  for (const ws of [remote, win, lin]) if (ws) ws.close();
  if (exe && exe.exitCode === null) exe.kill('SIGKILL');
  if (shell && shell.exitCode === null) shell.kill('SIGKILL');
  await W.endWineSession(session);
  if (linux) await H.stopAgent(linux);
  for (const pulse of pulses) await stopPulse(pulse);
  if (service && service.proc.exitCode === null) service.proc.kill('SIGTERM');
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

let pattern;   // the window's entry in the last list
let screenEntry;

test('a window of a Windows program, shared by its id, reaches the Linux page as painted', async () => {
  for (const until = Date.now() + 60000; !win && Date.now() < until;) {
    try { win = await H.connect('ws://127.0.0.1:8922/', { origin: ORIGIN }); } catch (e) { await H.sleep(250); }
  }
  assert.ok(win, 'Kovrant.exe serves 8922');
  lin = await H.connect(`ws://127.0.0.1:${linux.plainPort}/`, { origin: ORIGIN });
  await prepare(win);
  await prepare(lin);
  uidW = await join(win);
  await join(lin);
  await ok(win, { command: 'enableLocalVideo', enabled: true });
  for (const ws of [win, lin]) await ok(ws, { command: 'enableVideo', streamID: 0 });
  // A muted side sends no video.
  await ok(win, { command: 'unmuteLocal' });

  // The program is listed once its window is up: the screen first.
  let list = [];
  for (const until = Date.now() + 30000; Date.now() < until; await H.sleep(200)) {
    list = await windows();
    if (list.some((w) => w.title === TITLE)) break;
  }
  assert.ok(list.some((w) => w.title === TITLE), `listed: ${JSON.stringify(list.map((w) => w.title))}`);
  assert.deepEqual([list[0].title, list[0].base64], ['Screen', 'U2NyZWVu']);
  screenEntry = list[0];
  pattern = list.find((w) => w.title === TITLE);

  await ok(win, { command: 'startScreenSharing', window: pattern.id });
  await H.expectText(lin, (j) => j.command === 'onAddVideoStream' && j.uid === uidW, 'onAddVideoStream', 30000);
  remote = await H.connect(`ws://127.0.0.1:${linux.plainPort}/`, { origin: ORIGIN });
  await ok(remote, { command: 'subscribe', uid: uidW, viewWidth: PATTERN_W, viewHeight: PATTERN_H });
  const isWindow = (f) => f.width === PATTERN_W && f.height === PATTERN_H;
  const shown = await framesAfter(0, isWindow, WINDOW_FRAMES, 'the Linux page to show the window');
  const fps = (shown.length - 1) / ((shown[shown.length - 1].at - shown[0].at) / 1000);
  const psnr = patternPsnr(shown[shown.length - 1], 0, 0, 'window');
  console.log(`# window ${PATTERN_W}x${PATTERN_H}: ${fps.toFixed(1)} frames/s, ` +
    `PSNR ${psnr.toFixed(1)} dB against the pattern`);
  assert.ok(psnr >= MIN_PSNR, `PSNR ${psnr} dB`);
  assert.ok(fps >= MIN_FPS, `${fps} frames/s`);
});

test('the whole screen shares, with no id and as the list\'s "Screen" entry', async () => {
  assert.ok(pattern, 'the window was shared');
  const isScreen = (f) => f.width === SCREEN_W && f.height === SCREEN_H;
  const isWindow = (f) => f.width === PATTERN_W && f.height === PATTERN_H;
  // The "Screen" entry names the desktop window; then, with no id, the
  // screen capturer itself (after the window again, so that the frames of
  // the screen are new ones).
  const steps = [
    { label: 'screen-entry', message: { command: 'setScreenSharingWindow', windowId: screenEntry.id }, want: isScreen },
    { label: 'window-again', message: { command: 'setScreenSharingWindow', windowId: pattern.id }, want: isWindow },
    { label: 'screen-no-id', message: { command: 'setScreenSharingWindow' }, want: isScreen },
  ];
  for (const step of steps) {
    const from = framesOf(remote).length;
    await ok(win, step.message);
    const shown = await framesAfter(from, step.want, step.want === isScreen ? SCREEN_FRAMES : 3,
      `the Linux page to show ${step.label}`);
    if (step.want !== isScreen) continue;
    const psnr = patternPsnr(shown[shown.length - 1], AT[0], AT[1], step.label);
    console.log(`# ${step.label}: ${SCREEN_W}x${SCREEN_H}, the window on it at PSNR ${psnr.toFixed(1)} dB`);
    assert.ok(psnr >= MIN_PSNR, `${step.label}: PSNR ${psnr} dB of the window on the screen`);
  }
});

test('a closed window ends its pictures as on Linux; the program goes on and stops the share', async () => {
  assert.ok(pattern, 'the window was shared');
  const isWindow = (f) => f.width === PATTERN_W && f.height === PATTERN_H;
  let from = framesOf(remote).length;
  await ok(win, { command: 'setScreenSharingWindow', windowId: pattern.id });
  await framesAfter(from, isWindow, 3, 'the Linux page to show the window again');
  const pageFrom = [win.received.length, lin.received.length];

  // Closed as its user would (WM_CLOSE); the program ends with its window.
  const closed = spawnSync(W.WINE, ['taskkill', '/IM', 'pattern_window.exe'], { env: session.env, encoding: 'utf8' });
  assert.equal(closed.status, 0, closed.stdout + closed.stderr);
  let list = [];
  for (const until = Date.now() + 20000; Date.now() < until; await H.sleep(200)) {
    list = await windows();
    if (!list.some((w) => w.title === TITLE)) break;
  }
  assert.ok(!list.some((w) => w.title === TITLE), 'the closed window is no longer listed');

  // Frames on their way may still come (a loaded machine may hold them a
  // while); then none.
  const lastAt = () => { const f = framesOf(remote); return f.length ? f[f.length - 1].at : 0; };
  await H.waitUntil(() => Date.now() - lastAt() >= 1000, 'the frames to stop', 20000).catch((err) => {
    err.message += ` (${framesOf(remote).length - from} frames since the window was shared again)`;
    throw err;
  });
  from = framesOf(remote).length;
  await H.sleep(QUIET_MS);
  const late = framesOf(remote).slice(from);
  assert.equal(late.length, 0, `${late.length} frames (${late.map((f) => `${f.width}x${f.height}`)}) ` +
    'after the window closed');
  // Neither page is told (as on Linux, where the same capturer gives no
  // picture of a closed window): no event but the sound device's periodic
  // checks (1019 a silent microphone, as a null sink's monitor is, 1020 and
  // 1021 callback rates).
  const soundChecks = /^\{"event":"warning","code":(1019|1020|1021)\}$/;
  [win, lin].forEach((ws, i) => {
    const since = ws.received.slice(pageFrom[i]).filter((m) => !m.isBinary).map((m) => m.data.toString())
      .filter((t) => t.includes('"event"') && !soundChecks.test(t));
    assert.deepEqual(since, [], `the ${i === 0 ? 'Kovrant.exe' : 'Linux'} page was told these after the close`);
  });

  // The id went with the list it came from; the share stops as ever.
  const stale = await H.command(win, { command: 'setScreenSharingWindow', windowId: pattern.id });
  assert.equal(stale.text, '{"command":"setScreenSharingWindow","code":2}');
  await ok(win, { command: 'stopScreenSharing' });
  for (const ws of [win, lin]) {
    assert.equal((await H.command(ws, { command: 'leaveChannel' }, 30000)).text, '{"command":"leaveChannel","code":true}');
  }
  await W.killKovrantExe(session, exe);
});
