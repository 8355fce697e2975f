'use strict';
// Kovrant.exe with the real kovrartc.dll under wine and the Linux kovrant
// join one channel through the loopback service, each driven by a `ws` page
// of an allowed origin: each page hears the other join (its muted state),
// its unmute and mute again, and its leave; "leaveChannel" is answered and
// "-kill" ends Kovrant.exe and leaves no process of its folder behind. Runs
// in a network namespace of its own (Kovrant.exe takes 8921 and 8922).
//
//   node kovrant_exe_call_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT KOVRANT LOOPBACK_SERVICE TEST_PA
//
// Not yet here: the synthetic cameras' frames both ways.

const H = require('./e2e_helpers');

H.inOwnNetworkNamespace();

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { startPulse, stopPulse } = require('./call_helpers');

const [winBuild, genCert, kovrant, loopbackService, testPa] = process.argv.slice(2);
if (!winBuild || !genCert || !kovrant || !loopbackService || !testPa) {
  console.error('usage: node kovrant_exe_call_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT KOVRANT ' +
    'LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const APP_ID = '0123456789abcdef0123456789abcdef';
const ORIGIN = 'http://127.0.0.1:8000';
const JOIN_REPLY = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/;
const LEAVE_REPLY = '{"command":"leaveChannel","code":true}';

let tmp;
let xvfb;
let env;
let service;
let pulse;
let linux;
let exe;
let originsFile;
let originsBefore = null;

function isCommand(name) { return (j) => j.command === name; }

function page(url) { return H.connect(url, { origin: ORIGIN }); }

async function prepare(ws) {
  assert.equal((await H.command(ws, { command: 'initialize', appID: APP_ID })).text,
    '{"command":"initialize","code":true}');
  const parameters = JSON.stringify({ 'rtc.zelk_list': ['127.0.0.1'], 'rtc.zelk_port': service.controlPort });
  assert.equal((await H.command(ws, { command: 'setParameters', parameters })).text,
    '{"command":"setParameters","code":true}');
}

async function join(ws) {
  const from = ws.received.length;
  ws.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: 'demo' }));
  const reply = await H.expectText(ws, isCommand('joinChannel'), 'the join reply', 30000, from);
  const m = JOIN_REPLY.exec(reply.text);
  assert.ok(m, reply.text);
  return Number(m[1]);
}

async function leave(ws) {
  const from = ws.received.length;
  ws.send(JSON.stringify({ command: 'leaveChannel' }));
  return H.expectText(ws, isCommand('leaveChannel'), 'the leave reply', 30000, from);
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-exe-call-'));
  const fdFile = path.join(tmp, 'display');
  const fd = fs.openSync(fdFile, 'w');
  xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', fd] });
  await H.waitUntil(() => fs.readFileSync(fdFile, 'utf8').includes('\n'), 'Xvfb');
  fs.closeSync(fd);
  env = {
    ...process.env, DISPLAY: `:${fs.readFileSync(fdFile, 'utf8').trim()}`,
    WINEPREFIX: path.join(winBuild, 'wine-prefix'), WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree=;mshtml=', WINEARCH: 'win64',
  };
  // Wine's server makes the program's sockets: one of this namespace.
  spawnSync(WINESERVER, ['-k'], { env });
  spawnSync(WINESERVER, ['-w'], { env });
  const made = spawnSync(path.join(__dirname, '../hosts/windows/wine_run.sh'), [winBuild, 'cmd', '/c', 'exit', '0'],
    { env: { ...env, KOVRA_WINE_DISPLAY: env.DISPLAY }, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const user = os.userInfo().username;
  const data = path.join(env.WINEPREFIX, 'drive_c/users', user, 'AppData/Local/Kovra/Kovrant');
  fs.mkdirSync(data, { recursive: true });
  originsFile = path.join(data, 'allowed_origins');
  // The prefix's own list comes back afterwards.
  originsBefore = fs.existsSync(originsFile) ? fs.readFileSync(originsFile) : null;
  fs.writeFileSync(originsFile, `${ORIGIN}\n`);

  service = await H.startLoopbackService(loopbackService);
  const dir = path.join(tmp, 'win');
  fs.mkdirSync(dir);
  for (const f of ['Kovrant.exe', 'kovrartc.dll']) fs.copyFileSync(path.join(winBuild, 'bin', f), path.join(dir, f));
  assert.equal(spawnSync(genCert, [dir]).status, 0);
  exe = spawn(WINE, [path.join(dir, 'Kovrant.exe')], { env, stdio: 'ignore' });
  exe.dir = dir;
  exe.exited = new Promise((resolve) => exe.on('exit', (code) => resolve(code)));

  pulse = await startPulse(tmp, fs.readFileSync(testPa, 'utf8'));
  const sandbox = H.makeSandbox(genCert, 'linux-', tmp);
  sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server };
  linux = await H.startAgent(kovrant, sandbox, ['--allow-origin', ORIGIN]);
});

after(async () => {
  if (exe && exe.exitCode === null) exe.kill('SIGKILL');
  spawnSync(WINESERVER, ['-k'], { env });
  if (linux) await H.stopAgent(linux);
  await stopPulse(pulse);
  if (service && service.proc.exitCode === null) service.proc.kill('SIGTERM');
  if (xvfb) xvfb.kill();
  if (originsFile) {
    if (originsBefore !== null) fs.writeFileSync(originsFile, originsBefore);
    else fs.rmSync(originsFile, { force: true });
  }
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('Kovrant.exe and the Linux agent in one call: joins, mutes and leaves both ways', async () => {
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

  // "-kill" ends the instance.
  const kill = spawnSync(WINE, [path.join(exe.dir, 'Kovrant.exe'), '-kill'], { env, timeout: 30000 });
  assert.equal(kill.status, 0, String(kill.stderr));
  assert.equal(await H.withTimeout(exe.exited, 'Kovrant.exe to end', 30000), 0);
  // No process of the program's folder is left (wine's own services may
  // linger a little; after() ends them with the server).
  await H.waitUntil(() => !spawnSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).stdout
    .split('\n').some((line) => line.includes(exe.dir)), 'no process of Kovrant.exe\'s folder', 10000);
});
