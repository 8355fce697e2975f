'use strict';
// What the tests of Kovrant.exe in a call share: an Xvfb and a wine session
// of the Windows tree's prefix on it (its wine server restarted in the
// caller's network namespace), the program's list of allowed origins in the
// prefix (the prefix's own list comes back at the end) and its engine log
// folder emptied, and Kovrant.exe with kovrartc.dll copied into a folder of
// the test's own.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { waitUntil, withTimeout, stopProcess } = require('./e2e_helpers');

const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';

// screen: Xvfb's -screen size ("1280x1024x24"); xvfbArgs: more of its
// options; extraEnv: what every wine process of the session gets (a sound
// server, for example).
async function startWineSession(winBuild, tmp, origin, { screen = '1280x1024x24', xvfbArgs = [], extraEnv = {} } = {}) {
  const fdFile = path.join(tmp, 'display');
  const fd = fs.openSync(fdFile, 'w');
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', ...xvfbArgs],
    { stdio: ['ignore', 'ignore', 'ignore', fd] });
  await waitUntil(() => fs.readFileSync(fdFile, 'utf8').includes('\n'), 'Xvfb');
  fs.closeSync(fd);
  const env = {
    // The engine opens wine's sound devices: the caller's daemon, else none
    // (never the session's server).
    ...process.env, PULSE_SERVER: `unix:${path.join(winBuild, 'no-sound-server', 'native')}`, ...extraEnv,
    DISPLAY: `:${fs.readFileSync(fdFile, 'utf8').trim()}`,
    WINEPREFIX: path.join(winBuild, 'wine-prefix'), WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree=;mshtml=', WINEARCH: 'win64',
  };
  const session = { winBuild, xvfb, env, display: env.DISPLAY };
  // Wine's server makes the program's sockets: one of this namespace.
  spawnSync(WINESERVER, ['-k'], { env });
  spawnSync(WINESERVER, ['-w'], { env });
  const made = spawnSync(path.join(__dirname, '../hosts/windows/wine_run.sh'), [winBuild, 'cmd', '/c', 'exit', '0'],
    { env: { ...env, KOVRA_WINE_DISPLAY: env.DISPLAY }, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  const data = path.join(env.WINEPREFIX, 'drive_c/users', os.userInfo().username, 'AppData/Local/Kovra/Kovrant');
  fs.mkdirSync(data, { recursive: true });
  session.originsFile = path.join(data, 'allowed_origins');
  session.originsBefore = fs.existsSync(session.originsFile) ? fs.readFileSync(session.originsFile) : null;
  fs.writeFileSync(session.originsFile, `${origin}\n`);
  session.logs = path.join(data, 'Logs');
  // Made again by the program at start (an earlier run's log must not count).
  fs.rmSync(session.logs, { recursive: true, force: true });
  return session;
}

// Kovrant.exe and kovrartc.dll in dir (made here) with a certificate, started
// with extraEnv on top of the session's.
function startKovrantExe(session, genCert, dir, extraEnv = {}) {
  fs.mkdirSync(dir);
  for (const f of ['Kovrant.exe', 'kovrartc.dll']) {
    fs.copyFileSync(path.join(session.winBuild, 'bin', f), path.join(dir, f));
  }
  assert.equal(spawnSync(genCert, [dir]).status, 0);
  const exe = spawn(WINE, [path.join(dir, 'Kovrant.exe')], { env: { ...session.env, ...extraEnv }, stdio: 'ignore' });
  exe.dir = dir;
  exe.exited = new Promise((resolve) => exe.on('exit', (code) => resolve(code)));
  return exe;
}

// "-kill" ends the instance, and no process of its folder is left (wine's
// own services may linger a little; endWineSession ends them with the
// server).
async function killKovrantExe(session, exe) {
  const kill = spawnSync(WINE, [path.join(exe.dir, 'Kovrant.exe'), '-kill'], { env: session.env, timeout: 30000 });
  assert.equal(kill.status, 0, String(kill.stderr));
  assert.equal(await withTimeout(exe.exited, 'Kovrant.exe to end', 30000), 0);
  await waitUntil(() => !spawnSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).stdout
    .split('\n').some((line) => line.includes(exe.dir)), 'no process of Kovrant.exe\'s folder', 10000);
}

// Every wine process of the session, its display, and the prefix's own
// list of origins back.
async function endWineSession(session) {
  if (!session) return;
  spawnSync(WINESERVER, ['-k'], { env: session.env });
  await stopProcess(session.xvfb);
  if (session.originsFile) {
    if (session.originsBefore !== null) fs.writeFileSync(session.originsFile, session.originsBefore);
    else fs.rmSync(session.originsFile, { force: true });
  }
}

// The end of an engine's log folder, for a failure's message (without the
// audio device's per-buffer lines).
function logTail(dir) {
  if (!dir || !fs.existsSync(dir)) return `(no log folder ${dir})`;
  let all = '';
  for (const file of fs.readdirSync(dir).sort()) all += fs.readFileSync(path.join(dir, file), 'latin1');
  return all.split('\n').filter((line) => !line.includes('maxVolume')).join('\n').slice(-6000);
}

// A Linux path as the Windows programs see it (wine maps / to Z:).
function windowsPath(file) { return `Z:${file.split('/').join('\\')}`; }

module.exports = { WINE, WINESERVER, startWineSession, startKovrantExe, killKovrantExe, endWineSession, logTail,
  windowsPath };
