'use strict';
// scripts/run as a newcomer runs it on a machine without a sound server (no
// PULSE_SERVER, an empty runtime directory and home), on the programs of
// this build (--no-build) and on free ports: it starts a private PulseAudio
// daemon and says so with its pid, the loopback service on the control and
// edge ports given, and the agent configured to ask that control port, so
// that a page that sets no server joins a channel; Ctrl-C stops all three
// by pid and removes the daemon's folder. With --no-sound-server and a
// second instance the join is refused as before (1002), and the agent's
// files go to the instance's own data folder.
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
      '--tls-port', String(tlsPort), '--plain-port', String(plainPort)], env);
    try {
      const sound = /started a private one \(pid (\d+), unix:(\S+), /.exec(run.out);
      assert.ok(sound, run.out);
      const soundPid = Number(sound[1]);
      const socket = sound[2];
      const service = /loopback service \(pid (\d+)\): control server 127\.0\.0\.1:(\d+) .* media edge 127\.0\.0\.1:(\d+)/
        .exec(run.out);
      assert.ok(service, run.out);
      assert.deepEqual([Number(service[2]), Number(service[3])], [controlPort, edgePort]);
      const agentPid = Number(/run: agent pid (\d+)/.exec(run.out)[1]);
      assert.ok(alive(soundPid) && alive(Number(service[1])) && alive(agentPid));
      // The private server answers, and is not the session's.
      assert.equal(spawnSync('pactl', ['info'], { env: { ...env, PULSE_SERVER: `unix:${socket}` } }).status, 0);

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
      if (run.proc.exitCode === null) run.proc.kill('SIGKILL');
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
    if (run.proc.exitCode === null) run.proc.kill('SIGKILL');
    fs.rmSync(path.join(buildDir, 'run', instance), { recursive: true, force: true });
  }
});
