'use strict';
// scripts/run as a newcomer runs it on a machine without a sound server (no
// PULSE_SERVER, an empty runtime directory and home), on the programs of
// this build (--no-build) and on free ports: it starts a private PulseAudio
// daemon and says so with its pid, the loopback service on the control and
// edge ports given, and the agent configured to ask that control port, so
// that a page that sets no server joins a channel; Ctrl-C stops all three
// by pid and removes the daemon's folder; the README's first page, run as
// it stands but for the port, gets its answer. With --no-sound-server and a
// second instance the join is refused as before (1002), and the agent's
// files go to the instance's own data folder. The user's guide's two agents
// that see each other (a second instance beside the first) exchange frames, and
// chromium, after scripts/trust-cert, is shown the second agent's video over
// wss:// from a served page.
//
//   node run_script_e2e.test.js SCRIPTS_RUN BUILD_DIR

const { test, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');
const { connect, request, expectText, waitUntil, withTimeout, texts, closed } = require('./e2e_helpers');

const [runScript, buildDir] = process.argv.slice(2);
if (!runScript || !buildDir) {
  console.error('usage: node run_script_e2e.test.js SCRIPTS_RUN BUILD_DIR');
  process.exit(2);
}
const APP_ID = '0123456789abcdef0123456789abcdef';
const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-run-'));
after(() => fs.rmSync(tmp, { recursive: true, force: true }));

// The origin the README's examples allow and serve pages from.
const README_ORIGIN = 'http://127.0.0.1:8080';

// The script of the README's "node -e" example (the page that initializes).
function readmePage() {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
  const m = /\n    node -e '\n([\s\S]*?)'\n/.exec(readme);
  assert.ok(m, 'the README has no node -e example');
  assert.ok(m[1].includes(README_ORIGIN), 'the README\'s example sends another Origin');
  return m[1];
}

// The README's second agent: the camera and the arguments of its
// "scripts/run --instance" line, with this test's instance name and ports
// in place of the README's.
function readmeSecondAgent(instance, tlsPort, plainPort) {
  const readme = fs.readFileSync(path.join(__dirname, '..', '..', 'README.md'), 'utf8');
  const m = /\n    KOVRANT_SYNTHETIC_CAMERA=(\S+) scripts\/run ((?:[^\n]*\\\n)*[^\n]*)\n/.exec(readme);
  assert.ok(m, 'the README shows no second agent with a camera');
  const camera = m[1];
  const args = m[2].replace(/\\\n/g, ' ').trim().split(/\s+/);
  const swap = { '--instance': instance, '--tls-port': String(tlsPort), '--plain-port': String(plainPort) };
  for (let i = 0; i + 1 < args.length; i++) if (swap[args[i]] !== undefined) args[i + 1] = swap[args[i]];
  for (const flag of ['--instance', '--no-service', '--tls-port', '--plain-port', '--allow-origin']) {
    assert.ok(args.includes(flag), `the README's second agent has no ${flag}: ${m[1]}`);
  }
  assert.equal(args[args.indexOf('--allow-origin') + 1], README_ORIGIN);
  return { camera, args };
}

// A port nobody holds right now, for TCP and UDP alike.
async function freePort() {
  for (;;) {
    const server = net.createServer();
    await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
    const { port } = server.address();
    await new Promise((resolve) => server.close(resolve));
    const udp = require('node:dgram').createSocket('udp4');
    const ok = await new Promise((resolve) => {
      udp.once('error', () => resolve(false));
      udp.bind(port, '127.0.0.1', () => resolve(true));
    });
    await new Promise((resolve) => udp.close(resolve));
    if (ok) return port;
  }
}

function alive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code !== 'ESRCH';
  }
}

// A machine without a desktop session: no sound server, display or bus.
function bareEnv(name) {
  const root = fs.mkdtempSync(path.join(tmp, `${name}-`));
  const env = { ...process.env, HOME: path.join(root, 'home'), XDG_RUNTIME_DIR: path.join(root, 'run'),
    KOVRA_BUILD_DIR: buildDir };
  for (const key of ['PULSE_SERVER', 'DISPLAY', 'WAYLAND_DISPLAY', 'DBUS_SESSION_BUS_ADDRESS',
    'XDG_DATA_HOME', 'XDG_CONFIG_HOME']) delete env[key];
  fs.mkdirSync(env.HOME);
  fs.mkdirSync(env.XDG_RUNTIME_DIR);
  return env;
}

// Starts scripts/run; resolves once the agent listens on the plain port.
async function startRun(args, env) {
  const proc = spawn(runScript, ['--no-build', ...args], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { proc, out: '' };
  proc.stdout.on('data', (d) => { run.out += d; });
  proc.stderr.on('data', (d) => { run.out += d; });
  run.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
  await waitUntil(() => /kovrant: listening on /.test(run.out) || proc.exitCode !== null,
    'scripts/run to start the agent', 60000);
  assert.match(run.out, /kovrant: listening on /, run.out);
  return run;
}

// After a failure: SIGTERM lets scripts/run stop what it started by pid
// (a SIGKILL would leave its agent, service and sound server behind).
async function stopRun(run) {
  if (run.proc.exitCode !== null || run.proc.signalCode !== null) return;
  if (run.stop) run.stop();
  else run.proc.kill('SIGTERM');
  await withTimeout(run.exited, 'scripts/run to end', 30000).catch(() => run.proc.kill('SIGKILL'));
}

async function join(plainPort) {
  const ws = await connect(`ws://127.0.0.1:${plainPort}/`, { headers: { Host: `127.0.0.1:${plainPort}` } });
  assert.deepEqual((await request(ws, { command: 'initialize', appID: APP_ID })).json,
    { command: 'initialize', code: true });
  ws.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: 'run' }));
  const answer = (await expectText(ws, (m) => m.command === 'joinChannel', 'the join\'s answer')).json;
  return { ws, answer };
}

test('without a sound server scripts/run starts one, a page joins on the given ports, Ctrl-C stops all by pid',
  async () => {
    const [controlPort, edgePort, tlsPort, plainPort] =
      [await freePort(), await freePort(), await freePort(), await freePort()];
    const env = bareEnv('fresh');
    const run = await startRun(['--control-port', String(controlPort), '--edge-port', String(edgePort),
      '--tls-port', String(tlsPort), '--plain-port', String(plainPort), '--allow-origin', README_ORIGIN], env);
    try {
      const sound = /started a private one \(pid (\d+), unix:(\S+), /.exec(run.out);
      assert.ok(sound, run.out);
      const soundPid = Number(sound[1]);
      const socket = sound[2];
      const service = /loopback service \(pid (\d+)\): control server 127\.0\.0\.1:(\d+) .* media edge 127\.0\.0\.1:(\d+)/
        .exec(run.out);
      assert.ok(service, run.out);
      assert.deepEqual([Number(service[2]), Number(service[3])], [controlPort, edgePort]);
      assert.match(run.out, new RegExp(`starting \\S+ \\(TLS on 127\\.0\\.0\\.1:${tlsPort}, plain on 127\\.0\\.0\\.1:${plainPort}\\)`));
      const agentPid = Number(/run: agent pid (\d+)/.exec(run.out)[1]);
      assert.ok(alive(soundPid) && alive(Number(service[1])) && alive(agentPid));
      // The private server answers, and is not the session's.
      assert.equal(spawnSync('pactl', ['info'], { env: { ...env, PULSE_SERVER: `unix:${socket}` } }).status, 0);

      // The README's first page, as it stands but for the port.
      const readme = spawnSync(process.execPath, ['-e', readmePage().split('8922').join(String(plainPort))],
        { cwd: __dirname, encoding: 'utf8', timeout: 20000 });
      assert.equal(readme.stdout.trim(), '{"command":"initialize","code":true}', readme.stderr);

      // No "rtc.zelk_port" from the page: the agent's configuration names
      // the service's control port.
      const { ws, answer } = await join(plainPort);
      assert.equal(answer.command, 'joinChannel');
      assert.equal(answer.code, true, JSON.stringify(answer) + '\n' + texts(ws).join('\n'));
      assert.ok(answer.uid > 0);
      await waitUntil(() => /loopback service: login cid \d+ uid /.test(run.out), 'the media edge login');
      ws.close();
      await closed(ws);

      run.proc.kill('SIGINT');
      const { code } = await withTimeout(run.exited, 'scripts/run to end after SIGINT', 30000);
      assert.equal(code, 0, run.out);
      for (const pid of [soundPid, Number(service[1]), agentPid]) assert.equal(alive(pid), false, `${pid} left`);
      assert.equal(fs.existsSync(path.dirname(path.dirname(socket))), false, 'the daemon\'s folder is left');
      assert.match(run.out, new RegExp(`private sound server \\(pid ${soundPid}\\) stopped`));
    } finally {
      await stopRun(run);
    }
  });

test('--no-sound-server keeps the refusal; --instance keeps the agent\'s files in its own data folder', async () => {
  const [controlPort, edgePort, tlsPort, plainPort] =
    [await freePort(), await freePort(), await freePort(), await freePort()];
  const env = bareEnv('instance');
  const instance = `t${process.pid}`;
  const data = path.join(buildDir, 'run', instance, 'data', 'Kovrant');
  const run = await startRun(['--no-sound-server', '--instance', instance, '--control-port', String(controlPort),
    '--edge-port', String(edgePort), '--tls-port', String(tlsPort), '--plain-port', String(plainPort)], env);
  try {
    assert.doesNotMatch(run.out, /sound server/);
    const { ws, answer } = await join(plainPort);
    // The engine's own answer without sound devices.
    assert.deepEqual(answer, { command: 'joinChannel', code: 1002 }, texts(ws).join('\n'));
    ws.close();
    await closed(ws);
    run.proc.kill('SIGTERM');
    assert.equal((await withTimeout(run.exited, 'scripts/run to end', 30000)).code, 0, run.out);
    for (const file of ['kovrasdk.dat', 'Logs/kovrasdk.log']) {
      assert.ok(fs.existsSync(path.join(data, file)), `${file}: ${JSON.stringify(fs.readdirSync(data, { recursive: true }))}`);
    }
    assert.equal(fs.existsSync(path.join(env.HOME, '.local', 'share', 'Kovrant')), false);
  } finally {
    await stopRun(run);
    fs.rmSync(path.join(buildDir, 'run', instance), { recursive: true, force: true });
  }
});

test('started in the background of a script (SIGINT ignored there), SIGINT stops the run and all it started',
  async () => {
    const [controlPort, edgePort, plainPort] =
      [await freePort(), await freePort(), await freePort()];
    const env = bareEnv('background');
    // A shell script's "&" starts scripts/run with SIGINT ignored; the
    // wrapper prints its pid. The TLS port is left to the system (0).
    const args = ['--no-build', '--control-port', String(controlPort), '--edge-port', String(edgePort),
      '--tls-port', '0', '--plain-port', String(plainPort)];
    const proc = spawn('bash', ['-c', '"$@" & echo "pid $!"; wait $!', 'bash', runScript, ...args],
      { env, stdio: ['ignore', 'pipe', 'pipe'] });
    const run = { proc, out: '' };
    proc.stdout.on('data', (d) => { run.out += d; });
    proc.stderr.on('data', (d) => { run.out += d; });
    run.exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));
    try {
      await waitUntil(() => /kovrant: listening on /.test(run.out) || proc.exitCode !== null,
        'scripts/run to start the agent', 60000);
      const runPid = Number(/^pid (\d+)/m.exec(run.out)[1]);
      run.stop = () => process.kill(runPid, 'SIGTERM');
      const ignored = BigInt('0x' + /SigIgn:\s*([0-9a-f]+)/.exec(fs.readFileSync(`/proc/${runPid}/status`, 'utf8'))[1]);
      const started = [/private one \(pid (\d+)/, /loopback service \(pid (\d+)/, /agent pid (\d+)/]
        .map((re) => Number(re.exec(run.out)[1]));
      assert.equal(ignored & 2n, 0n, 'scripts/run still ignores SIGINT');
      // Port 0 is named as the system's choice, and the agent names the port it got.
      assert.match(run.out, new RegExp(`starting \\S+ \\(TLS on 127\\.0\\.0\\.1, a port the system chooses, ` +
        `plain on 127\\.0\\.0\\.1:${plainPort}\\)`), run.out);
      const chosen = /listening on wss:\/\/127\.0\.0\.1:(\d+)/.exec(run.out);
      assert.ok(chosen && Number(chosen[1]) > 0, run.out);
      process.kill(runPid, 'SIGINT');
      const { code } = await withTimeout(run.exited, 'scripts/run to end after SIGINT', 30000);
      assert.equal(code, 0, run.out);
      for (const pid of started) assert.equal(alive(pid), false, `${pid} left\n${run.out}`);
    } finally {
      await stopRun(run);
    }
  });

// "Two pages see each other" of the user's guide: two scripts/run (on free
// ports, so with --control-port for both; the second as the README shows
// it) and each page's
// commands as it lists them, with the allowed Origin on every connection;
// each page is told of the other's video and gets its frames.
function guideCallCommands() {
  const guide = fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'running.md'), 'utf8');
  const see = guide.slice(guide.indexOf('\n## Two pages see each other\n'));
  const m = /Each page sends on its control connection, in order:\n\n((?: {4}\{.*\}\n)+)/.exec(see);
  assert.ok(m, 'docs/running.md lists no commands for two pages that see each other');
  return m[1].trim().split('\n').map((line) => JSON.parse(line.trim()));
}

test('the user\'s guide\'s two agents see each other: --instance, --no-service, the allowed Origin', async () => {
  const [controlPort, edgePort, ...agentPorts] = await Promise.all(Array.from({ length: 6 }, freePort));
  const env = { ...bareEnv('call'), KOVRANT_SYNTHETIC_CAMERA: 'pattern@640x480' };
  const instance = `b${process.pid}`;
  const second = readmeSecondAgent(instance, agentPorts[2], agentPorts[3]);
  const common = ['--control-port', String(controlPort), '--allow-origin', README_ORIGIN];
  const runs = [];
  const pages = [];
  try {
    runs.push(await startRun([...common, '--edge-port', String(edgePort),
      '--tls-port', String(agentPorts[0]), '--plain-port', String(agentPorts[1])], env));
    runs.push(await startRun(['--control-port', String(controlPort), ...second.args],
      { ...env, KOVRANT_SYNTHETIC_CAMERA: second.camera }));
    assert.doesNotMatch(runs[1].out, /loopback service/);
    const options = (port) => ({ headers: { Host: `127.0.0.1:${port}`, Origin: README_ORIGIN } });
    for (const port of [agentPorts[1], agentPorts[3]]) {
      const page = await connect(`ws://127.0.0.1:${port}/`, options(port));
      page.port = port;
      for (const message of guideCallCommands()) {
        const from = page.received.length;
        page.send(JSON.stringify(message));
        const answer = await expectText(page, (m) => m.command === message.command,
          `the answer to ${message.command}`, 20000, from);
        assert.equal(answer.json.code, true, answer.text);
      }
      pages.push(page);
    }
    for (const page of pages) {
      const added = await expectText(page, (m) => m.command === 'onAddVideoStream', 'the other\'s video', 30000);
      const video = await connect(`ws://127.0.0.1:${page.port}/`, options(page.port));
      video.send(JSON.stringify({ command: 'subscribe', uid: added.json.uid, viewWidth: 640, viewHeight: 480 }));
      await expectText(video, (m) => m.command === 'subscribe' && m.code === true, 'the subscription');
      // A frame: its 20-byte header, then the Y, U and V planes.
      await waitUntil(() => video.received.filter((m) => m.isBinary).length >= 4, 'a frame', 30000);
      const [header, y] = video.received.filter((m) => m.isBinary);
      assert.equal(header.data.length, 20);
      assert.ok(y.data.length >= header.data.readUInt16BE(2) * header.data.readUInt16BE(4));
      video.close();
    }
    for (const page of pages) page.close();
    for (const run of runs.reverse()) {
      run.proc.kill('SIGINT');
      assert.equal((await withTimeout(run.exited, 'scripts/run to end', 30000)).code, 0, run.out);
    }
  } finally {
    for (const run of runs.reverse()) await stopRun(run);
    fs.rmSync(path.join(buildDir, 'run', instance), { recursive: true, force: true });
  }
});

// What a newcomer ends with: after scripts/trust-cert, a page served from
// the allowed origin and opened in chromium (a fresh HOME whose NSS database
// got the install's authority; no certificate error ignored) talks to
// scripts/run's agent over wss:// and is shown the second instance's video.
const CHROMIUM = '/usr/bin/chromium';
const CALL_PAGE = `<!doctype html>
<meta charset="utf-8">
<title>two agents</title>
<script>
'use strict';
window.result = null;
function open(url) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url);
    ws.binaryType = 'arraybuffer';
    ws.texts = [];
    ws.binaries = 0;
    ws.onmessage = (e) => { if (typeof e.data === 'string') ws.texts.push(JSON.parse(e.data)); else ws.binaries++; };
    ws.onopen = () => resolve(ws);
    ws.onclose = (e) => reject(new Error('closed ' + e.code));
  });
}
function until(check, ms) {
  return new Promise((resolve, reject) => {
    const t0 = Date.now();
    const poll = () => { const v = check(); if (v) resolve(v); else if (Date.now() - t0 > ms) reject(new Error('timed out')); else setTimeout(poll, 50); };
    poll();
  });
}
async function run(url, commands) {
  try {
    const control = await open(url);
    for (const c of commands) {
      control.send(JSON.stringify(c));
      const answer = await until(() => control.texts.find((m) => m.command === c.command), 20000);
      if (answer.code !== true) throw new Error(c.command + ' answered ' + JSON.stringify(answer));
    }
    const added = await until(() => control.texts.find((m) => m.command === 'onAddVideoStream'), 30000);
    const video = await open(url);
    video.send(JSON.stringify({ command: 'subscribe', uid: added.uid, viewWidth: 640, viewHeight: 480 }));
    await until(() => video.binaries >= 8, 30000);
    window.result = { frames: video.binaries / 4, uid: added.uid };
  } catch (err) {
    window.result = { error: String(err) };
  }
}
</script>`;

test('chromium, after scripts/trust-cert, sees the second agent\'s video over wss:// from the served page',
  { skip: (!fs.existsSync(CHROMIUM) || spawnSync('sh', ['-c', 'command -v certutil']).status !== 0) &&
    'chromium or certutil missing' }, async () => {
    const { chromium } = require('playwright-core');
    const http = require('node:http');
    const pageServer = http.createServer((req, res) => {
      res.writeHead(200, { 'Content-Type': 'text/html' });
      res.end(CALL_PAGE);
    });
    await new Promise((resolve) => pageServer.listen(0, '127.0.0.1', resolve));
    const origin = `http://127.0.0.1:${pageServer.address().port}`;
    const [controlPort, edgePort, ...agentPorts] = await Promise.all(Array.from({ length: 6 }, freePort));
    const env = { ...bareEnv('browser'), KOVRANT_SYNTHETIC_CAMERA: 'pattern@640x480' };
    const instance = `w${process.pid}`;
    const common = ['--control-port', String(controlPort), '--allow-origin', origin];
    const runs = [];
    let browser;
    try {
      runs.push(await startRun([...common, '--edge-port', String(edgePort),
        '--tls-port', String(agentPorts[0]), '--plain-port', String(agentPorts[1])], env));
      runs.push(await startRun([...common, '--instance', instance, '--no-service',
        '--tls-port', String(agentPorts[2]), '--plain-port', String(agentPorts[3])], env));
      // The second agent's page: the same commands, over ws, from node.
      const other = await connect(`ws://127.0.0.1:${agentPorts[3]}/`,
        { headers: { Host: `127.0.0.1:${agentPorts[3]}`, Origin: origin } });
      for (const message of guideCallCommands()) {
        const from = other.received.length;
        other.send(JSON.stringify(message));
        await expectText(other, (m) => m.command === message.command, message.command, 20000, from);
      }
      const trusted = spawnSync(path.join(path.dirname(runScript), 'trust-cert'), [], {
        env: { ...env, KOVRA_BUILD_DIR: buildDir }, encoding: 'utf8' });
      assert.equal(trusted.status, 0, trusted.stderr);
      const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
        '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1', '--proxy-server=http://127.0.0.1:9'];
      if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
      browser = await withTimeout(chromium.launchPersistentContext(path.join(env.HOME, 'profile'), {
        executablePath: CHROMIUM, headless: true, args, env }), 'chromium to start', 60000);
      const page = browser.pages()[0] || await browser.newPage();
      await page.goto(`${origin}/`);
      await page.evaluate(([url, commands]) => run(url, commands),
        [`wss://127.0.0.1:${agentPorts[0]}/`, guideCallCommands()]);
      await page.waitForFunction(() => window.result !== null, null, { timeout: 90000 });
      const result = await page.evaluate(() => window.result);
      assert.equal(result.error, undefined, JSON.stringify(result));
      assert.ok(result.frames >= 2, JSON.stringify(result));
      other.close();
    } finally {
      if (browser) await browser.close().catch(() => {});
      pageServer.close();
      for (const run of runs.reverse()) {
        await stopRun(run);
      }
      fs.rmSync(path.join(buildDir, 'run', instance), { recursive: true, force: true });
    }
  });
