'use strict';
// Kovrant.exe end to end under wine64, on an Xvfb of the test's own: the
// agent's plain server (8922) and TLS server (8921, checked with openssl
// s_client and the npm ws client) with and without the engine library
// kovrartc.dll beside the program (a join answered without a control
// server); one instance; "-kill" only as the whole command line; a port
// that is taken and a missing certificate, each said on stderr and in the
// program's log; the tray icon's Quit menu driven with
// xdotool in wine's tray window, the icon hidden and shown from another
// process, and the warning box when there is no instance; the version
// record (exiftool), the manifest and what the program imports and the
// library exports (objdump).
//
//   node kovrant_exe_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT
//
// The ports are the program's fixed ones, so the file runs in a network
// namespace of its own (an agent or another run on this machine keeps its
// 8921 and 8922); ctest runs it alone with the other users of the build's
// wine prefix.

const { test, before, after, afterEach } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { connect, command, expectText, waitUntil, withTimeout, sleep, inOwnNetworkNamespace, stopProcess } = require('./e2e_helpers');

const [winBuild, genCert] = process.argv.slice(2);
if (!winBuild || !genCert) {
  console.error('usage: node kovrant_exe_e2e.test.js WINDOWS_BUILD_DIR GEN_CERT_SCRIPT');
  process.exit(2);
}

inOwnNetworkNamespace();

const WINE = '/usr/lib/wine/wine64';
const WINESERVER = '/usr/lib/wine/wineserver';
const TLS_PORT = 8921;
const PLAIN_PORT = 8922;
const APP_ID = '0123456789abcdef0123456789abcdef';
const SOURCE = path.resolve(__dirname, '..', '..');
const EXIT_FAILED = 255;  // -1 as wine reports it
// The first start in a prefix takes about 4.5 s under wine, later ones 1 s;
// a loaded 2-core machine takes longer.
const START_MS = 40000;

let xvfb;
let env;
let tmp;
let withLibrary;
let withoutLibrary;
let startLog;
const running = [];
const holders = [];

// The ports listening on 127.0.0.1 now, from one look of ss.
function listeningPorts() {
  const out = spawnSync('ss', ['-ltnH'], { encoding: 'utf8' }).stdout;
  return new Set([...out.matchAll(/127\.0\.0\.1:(\d+)\s/g)].map((m) => Number(m[1])));
}
const listening = (port) => listeningPorts().has(port);

function run(program, args = []) {
  const proc = spawn(WINE, [program, ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const state = { proc, out: '', err: '' };
  proc.stdout.on('data', (d) => { state.out += d; });
  proc.stderr.on('data', (d) => { state.out += d; state.err += d; });
  state.exited = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  running.push(state);
  return state;
}

const kovrant = (dir, args) => run(path.join(dir, 'Kovrant.exe'), args);
const trayControl = (what) => run(path.join(winBuild, 'fixtures', 'tray_control.exe'), [what]);

function exitOf(state, what, ms = START_MS) {
  return withTimeout(state.exited, what, ms);
}

// Visible X windows whose name matches (xdotool).
function windows(name) {
  const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', name], { env, encoding: 'utf8' });
  return r.stdout.split('\n').filter((s) => s !== '');
}
function xdotool(...args) {
  const r = spawnSync('xdotool', args, { env, encoding: 'utf8' });
  assert.equal(r.status, 0, `xdotool ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// Resolves once both ports listen; fails if 8922 listens before 8921.
async function bothListening(state) {
  let tlsFirst = null;
  await waitUntil(() => {
    if (state.proc.exitCode !== null) throw new Error(`Kovrant.exe ended (${state.proc.exitCode}): ${state.out}`);
    const ports = listeningPorts();
    const tls = ports.has(TLS_PORT);
    const plain = ports.has(PLAIN_PORT);
    if (plain && !tls) tlsFirst = false;
    if (tls && tlsFirst === null) tlsFirst = true;
    return tls && plain;
  }, 'Kovrant.exe to listen on 8921 and 8922', START_MS);
  assert.equal(tlsFirst, true, '8921 listens before 8922');
}

// Holds port; with probe, also tries to connect to probe as fast as it can
// until its input closes, and says "seen" the first time that works (a
// server that opens and closes again within milliseconds).
function holdPort(port, probe = 0) {
  const proc = spawn('/usr/bin/python3', ['-c', `
import socket, sys, threading, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", ${port})); s.listen(4)
done = threading.Event()
threading.Thread(target=lambda: (sys.stdin.read(), done.set()), daemon=True).start()
print("ready", flush=True)
seen = False
while not done.is_set():
    if ${probe} and not seen:
        c = socket.socket()
        try:
            c.connect(("127.0.0.1", ${probe}))
            seen = True
            print("seen", flush=True)
        except OSError:
            pass
        c.close()
    else:
        time.sleep(0.05)
`], { stdio: ['pipe', 'pipe', 'inherit'] });
  holders.push(proc);
  proc.out = '';
  proc.stdout.on('data', (d) => { proc.out += d; });
  proc.release = () => new Promise((resolve) => { proc.on('exit', resolve); proc.stdin.end(); });
  return withTimeout(new Promise((resolve) => {
    proc.stdout.on('data', () => { if (proc.out.includes('ready')) resolve(proc); });
  }), `a listener on ${port}`);
}

function makeFolder(name, library, certificate = true) {
  const dir = path.join(tmp, name);
  fs.mkdirSync(dir);
  fs.copyFileSync(path.join(winBuild, 'bin', 'Kovrant.exe'), path.join(dir, 'Kovrant.exe'));
  if (library) fs.copyFileSync(path.join(winBuild, 'bin', 'kovrartc.dll'), path.join(dir, 'kovrartc.dll'));
  if (certificate) {
    const made = spawnSync(genCert, [dir], { encoding: 'utf8' });
    assert.equal(made.status, 0, made.stderr);
  }
  return dir;
}

// What the program's log of failed starts gained since mark (its size
// then).
const logSize = () => (fs.existsSync(startLog) ? fs.statSync(startLog).size : 0);
function logSince(mark) {
  if (!fs.existsSync(startLog)) return '';
  return fs.readFileSync(startLog).subarray(mark).toString('utf8');
}

// The folder as the program sees it (wine maps / to Z:).
const windowsPath = (dir) => `Z:${dir.split('/').join('\\')}`;
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

// A start that fails: exit -1, the reason once on stderr and the same
// line, after the time, once in the log. watch is polled while the program
// runs; seen tells whether it ever held.
const TIME = '\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d';
async function failedStart(dir, what, reason, watch = () => false) {
  const mark = logSize();
  const agent = kovrant(dir);
  let ended = false;
  let seen = false;
  agent.exited.then(() => { ended = true; });
  await withTimeout((async () => {
    while (!ended) {
      seen = seen || watch();
      await sleep(20);
    }
  })(), what, START_MS);
  assert.equal(await agent.exited, EXIT_FAILED, what);
  assert.match(agent.err, new RegExp(`^kovrant: ${reason}\r?$`, 'm'), `stderr of ${what}`);
  assert.equal(agent.err.split('kovrant:').length - 1, 1, agent.err);
  const added = logSince(mark);
  assert.match(added, new RegExp(`^${TIME} ${reason}\r?$`, 'm'), `the log of ${what}: ${added}`);
  assert.equal(added.split('\n').filter((l) => l !== '').length, 1, added);
  return { agent, seen };
}

before(async () => {
  assert.ok(!listening(TLS_PORT) && !listening(PLAIN_PORT), 'ports 8921 and 8922 are free');
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-exe-'));
  // An Xvfb that answers; one that lost its display to another starting at
  // the same moment is replaced.
  let display;
  for (let attempt = 0; attempt < 3 && !display; ++attempt) {
    const fdFile = path.join(tmp, `display${attempt}`);
    const fd = fs.openSync(fdFile, 'w');
    xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
      { stdio: ['ignore', 'ignore', 'ignore', fd] });
    await waitUntil(() => fs.readFileSync(fdFile, 'utf8').includes('\n') || xvfb.exitCode !== null, 'Xvfb');
    fs.closeSync(fd);
    const d = `:${fs.readFileSync(fdFile, 'utf8').trim()}`;
    if (xvfb.exitCode === null && spawnSync('xdpyinfo', ['-display', d]).status === 0) {
      display = d;
    } else {
      await stopProcess(xvfb);
    }
  }
  assert.ok(display, 'no Xvfb could be started');
  env = {
    ...process.env, DISPLAY: display, WINEPREFIX: path.join(winBuild, 'wine-prefix'), WINEDEBUG: '-all',
    WINEDLLOVERRIDES: 'mscoree=;mshtml=', WINEARCH: 'win64',
    // The engine opens wine's sound devices: no server (never the session's).
    PULSE_SERVER: `unix:${path.join(winBuild, 'no-sound-server', 'native')}`,
  };
  // Wine's server makes the programs' sockets, so it must be one started
  // here, in this namespace: one left running by another user of the prefix
  // is ended first.
  spawnSync(WINESERVER, ['-k'], { env });
  spawnSync(WINESERVER, ['-w'], { env });
  // The prefix (made on first use) through the runner the unit tests use.
  const made = spawnSync(path.join(SOURCE, 'tests/hosts/windows/wine_run.sh'), [winBuild, 'cmd', '/c', 'exit', '0'],
    { env: { ...env, KOVRA_WINE_DISPLAY: display }, encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  withLibrary = makeFolder('with', true);
  withoutLibrary = makeFolder('without', false);
  startLog = path.join(env.WINEPREFIX, 'drive_c/users', os.userInfo().username,
    'AppData/Local/Kovra/Kovrant/Logs/Kovrant-start.log');
  // An earlier run's lines must not bring it to its size limit here.
  fs.rmSync(startLog, { force: true });
});

// A failed test leaves no program behind for the next.
afterEach(async () => {
  for (const h of holders.splice(0)) if (h.exitCode === null) h.kill('SIGKILL');
  const left = running.filter((s) => s.proc.exitCode === null);
  if (left.length === 0) return;
  spawnSync(WINESERVER, ['-k'], { env });
  await Promise.all(left.map((s) => s.exited));
});

after(async () => {
  for (const h of holders) if (h.exitCode === null) h.kill('SIGKILL');
  for (const s of running) if (s.proc.exitCode === null) s.proc.kill('SIGKILL');
  spawnSync(WINESERVER, ['-k'], { env });
  await stopProcess(xvfb);
  if (tmp) fs.rmSync(tmp, { recursive: true, force: true });
});

test('with the engine library: both servers, one instance, the tray and its Quit', async () => {
  const first = kovrant(withLibrary);
  await bothListening(first);

  // TLS with the certificate beside the program (before "initialize":
  // then only the page that made it is served).
  const cert = path.join(withLibrary, 'kovra_cert_chain.pem');
  const s = spawnSync('openssl', ['s_client', '-connect', `127.0.0.1:${TLS_PORT}`, '-CAfile', cert,
    '-verify_return_error'], { input: '', encoding: 'utf8', timeout: 20000 });
  assert.equal(s.status, 0, s.stderr);
  assert.match(s.stdout, /Verify return code: 0 \(ok\)/);
  const secure = await connect(`wss://127.0.0.1:${TLS_PORT}/`,
    { ca: fs.readFileSync(cert) });
  let reply = (await command(secure, { command: 'getVersion' })).json;
  assert.equal(reply.version, '1.9.1');
  secure.close();
  const page = await connect(`ws://127.0.0.1:${PLAIN_PORT}/`);
  reply = (await command(page, { command: 'getVersion' })).json;
  assert.equal(reply.version, '1.9.1');
  assert.equal(reply.code, true);
  reply = (await command(page, { command: 'initialize', appId: APP_ID })).json;
  assert.equal(reply.code, true, JSON.stringify(reply));
  // A join is answered, never left waiting: in this namespace no control
  // server answers (and no sound server), so the engine gives the lookup
  // up after its 10 s, as the Linux agent does.
  const from = page.received.length;
  page.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: 'exe' }));
  reply = (await expectText(page, (m) => m.command === 'joinChannel', 'the join\'s answer', 20000, from)).json;
  assert.deepEqual(reply, { command: 'joinChannel', code: 10 });
  page.close();


  // A second instance, and command lines that are not "-kill" exactly:
  // each ends silently, in the log as well.
  const mark = logSize();
  for (const args of [[], ['x', '-kill'], ['-KILL'], ['-kill', 'x']]) {
    const second = kovrant(withLibrary, args);
    assert.equal(await exitOf(second, `a second instance (${args.join(' ')})`), EXIT_FAILED, args.join(' '));
    assert.doesNotMatch(second.err, /kovrant:/, args.join(' '));
  }
  assert.equal(logSince(mark), '');
  assert.equal(first.proc.exitCode, null);
  assert.ok(listening(TLS_PORT) && listening(PLAIN_PORT));

  // Wine's tray window shows while it holds an icon.
  await waitUntil(() => windows('^Wine System Tray$').length === 1, 'the icon in the tray');
  assert.equal(await exitOf(trayControl('hide'), 'tray_control hide'), 0);
  await waitUntil(() => windows('^Wine System Tray$').length === 0, 'the icon to go');
  assert.equal(await exitOf(trayControl('show'), 'tray_control show'), 0);
  await waitUntil(() => windows('^Wine System Tray$').length === 1, 'the icon to come back');

  // Right-click on the icon opens the menu; its one item quits.
  const tray = windows('^Wine System Tray$')[0];
  const before = new Set(windows('.*'));
  xdotool('mousemove', '--window', tray, '10', '10', 'click', '3');
  let menu;
  await waitUntil(() => {
    menu = windows('.*').find((w) => !before.has(w));
    return menu !== undefined;
  }, 'the tray menu');
  const geometry = xdotool('getwindowgeometry', menu);
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(geometry);
  xdotool('mousemove', '--window', menu, String(Math.floor(w / 2)), String(Math.floor(h / 2)), 'click', '1');
  assert.equal(await exitOf(first, 'Kovrant.exe to quit'), 0);
  assert.ok(!listening(TLS_PORT) && !listening(PLAIN_PORT), 'both ports closed');
  // The icon goes with the program (the tray takes a moment).
  await waitUntil(() => windows('^Wine System Tray$').length === 0, 'the icon to leave the tray');
});

test('without the library: "initialize" fails every time, the program runs on; "-kill" ends it', async () => {
  const agent = kovrant(withoutLibrary);
  await bothListening(agent);
  const page = await connect(`ws://127.0.0.1:${PLAIN_PORT}/`);
  let reply = (await command(page, { command: 'getVersion' })).json;
  assert.notEqual(reply.code, true, JSON.stringify(reply));
  for (let i = 0; i < 2; ++i) {
    reply = (await command(page, { command: 'initialize', appId: APP_ID })).json;
    assert.notEqual(reply.code, true, JSON.stringify(reply));
  }
  page.close();
  assert.equal(agent.proc.exitCode, null);

  const kill = kovrant(withoutLibrary, ['-kill']);
  assert.equal(await exitOf(kill, 'Kovrant.exe -kill'), 0);
  assert.equal(await exitOf(agent, 'the instance to end'), 0);
  assert.ok(!listening(TLS_PORT) && !listening(PLAIN_PORT), 'both ports closed');
  // With no instance left, "-kill" returns at once.
  assert.equal(await exitOf(kovrant(withoutLibrary, ['-kill']), 'a -kill with nothing to close'), 0);
});

test('a folder past 260 characters: the certificate and the library beside the program are found', async () => {
  // Windows' old path limit cut inside the folder's name, so a cut module
  // path would name another folder.
  let dir = path.join(tmp, 'long');
  while (dir.length < 300) dir = path.join(dir, 'f'.repeat(60));
  fs.mkdirSync(dir, { recursive: true });
  for (const f of ['Kovrant.exe', 'kovrartc.dll', 'kovra_cert_chain.pem', 'kovra_key.pem']) {
    fs.copyFileSync(path.join(withLibrary, f), path.join(dir, f));
  }
  const agent = kovrant(dir);
  await bothListening(agent);
  const cert = path.join(dir, 'kovra_cert_chain.pem');
  const s = spawnSync('openssl', ['s_client', '-connect', `127.0.0.1:${TLS_PORT}`, '-CAfile', cert,
    '-verify_return_error'], { input: '', encoding: 'utf8', timeout: 20000 });
  assert.equal(s.status, 0, s.stderr);
  const secure = await connect(`wss://127.0.0.1:${TLS_PORT}/`, { ca: fs.readFileSync(cert) });
  const reply = (await command(secure, { command: 'getVersion' })).json;
  assert.equal(reply.version, '1.9.1');
  secure.close();
  assert.equal(await exitOf(kovrant(dir, ['-kill']), 'Kovrant.exe -kill'), 0);
  assert.equal(await exitOf(agent, 'the instance to end'), 0);
});

test('8921 taken: -1 and 8922 never opened; 8922 taken: 8921 opens, then closes, -1; each said', async () => {
  let holder = await holdPort(TLS_PORT);
  const { seen: plainSeen } = await failedStart(withLibrary, 'Kovrant.exe with 8921 taken',
    "TLS server can't listen on 127\\.0\\.0\\.1:8921 \\(error -1\\); is another agent running\\?",
    () => listening(PLAIN_PORT));
  assert.equal(plainSeen, false, '8922 opened');
  await holder.release();

  // 8921 listens only for the moment the plain server takes to fail: the
  // holder of 8922 watches for it.
  holder = await holdPort(PLAIN_PORT, TLS_PORT);
  await failedStart(withLibrary, 'Kovrant.exe with 8922 taken',
    "plain server can't listen on 127\\.0\\.0\\.1:8922 \\(error -1\\); is another agent running\\?");
  assert.equal(listening(TLS_PORT), false, '8921 still open');
  await holder.release();
  assert.match(holder.out, /seen/, '8921 never opened');
});

test('no certificate beside the program: -1, no port opened, the folder and both files named', async () => {
  const dir = makeFolder('no-certificate', false, false);
  const { agent, seen } = await failedStart(dir, 'Kovrant.exe without a certificate',
    `no usable TLS certificate in "${escaped(windowsPath(dir))}" \\(kovra_cert_chain\\.pem, kovra_key\\.pem\\): ` +
    'the servers are not started; scripts/gen-cert DIR makes one',
    () => listening(TLS_PORT) || listening(PLAIN_PORT));
  assert.equal(seen, false, 'a port opened');
  assert.doesNotMatch(agent.err, /can't listen|another agent/);
});

test('no instance: the warning box, dismissed, and tray_control reports it', async () => {
  const control = trayControl('show');
  let box;
  await waitUntil(() => {
    box = windows('^Kovra Web Agent$')[0];
    return box !== undefined;
  }, 'the warning box');
  assert.equal(control.proc.exitCode, null, 'waits for the box');
  // Its one button (OK) sits at the bottom, in the middle.
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(xdotool('getwindowgeometry', box));
  xdotool('mousemove', '--window', box, String(Math.floor(w / 2)), String(h - 18), 'click', '1');
  assert.equal(await exitOf(control, 'tray_control after the box'), 1);
});

test('version record, manifest, imports and exports', () => {
  const exe = path.join(winBuild, 'bin', 'Kovrant.exe');
  const dll = path.join(winBuild, 'bin', 'kovrartc.dll');
  const info = JSON.parse(spawnSync('exiftool', ['-j', exe], { encoding: 'utf8' }).stdout)[0];
  assert.equal(info.FileDescription, 'Kovrant');
  assert.equal(info.ProductName, 'Kovrant');
  assert.equal(info.InternalName, 'Kovrant.exe');
  assert.equal(info.OriginalFileName, 'Kovrant.exe');
  assert.equal(String(info.FileVersion), '1.9.0');
  assert.equal(String(info.ProductVersion), '1.9.0');

  const bytes = fs.readFileSync(exe).toString('latin1');
  assert.match(bytes, /<requestedExecutionLevel level="asInvoker" uiAccess="false"\/>/);

  const imports = spawnSync('x86_64-w64-mingw32-objdump', ['-p', exe], { encoding: 'utf8' }).stdout;
  const dlls = [...imports.matchAll(/DLL Name: (\S+)/g)].map((m) => m[1].toLowerCase());
  assert.ok(dlls.includes('kernel32.dll') && dlls.includes('user32.dll') && dlls.includes('shell32.dll'), dlls);
  for (const bad of ['libwinpthread-1.dll', 'libstdc++-6.dll', 'libgcc_s_seh-1.dll', 'kovrartc.dll']) {
    assert.ok(!dlls.includes(bad), `imports ${bad}`);
  }
  const exports = spawnSync('x86_64-w64-mingw32-objdump', ['-p', dll], { encoding: 'utf8' }).stdout;
  const start = exports.indexOf('[Ordinal/Name Pointer] Table');
  const table = exports.slice(start, exports.indexOf('\n\n', start));
  const names = [...table.matchAll(/\[\s*\d+\] (\S+)/g)].map((m) => m[1]).sort();
  assert.deepEqual(names, ['createKovraRtcEngine', 'getKovraRtcEngineErrorDescription',
    'getKovraRtcEngineVersion', 'registerKovraPacketObserver', 'setKovraRtcEngineExternalSymbolLoader']);
});
