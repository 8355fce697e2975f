'use strict';
// What the end-to-end tests share: starting the agent program on free
// ports, WebSocket connections as a page opens them, and waiting with
// generous limits (a loaded 2-core CI machine may be slow to start things).

const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

let WebSocket;
try {
  WebSocket = require('ws');
} catch (err) {
  console.error('npm package ws missing: run "npm ci" in tests/e2e (scripts/test does)');
  process.exit(1);
}

const WAIT_MS = 20000;

function withTimeout(promise, what, ms = WAIT_MS) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A temporary folder (in parent) with a certificate made by scripts/gen-cert,
// and data and config folders so that the engine log stays out of the
// user's home.
function makeSandbox(genCert, prefix, parent = os.tmpdir()) {
  const tmp = fs.mkdtempSync(path.join(parent, prefix));
  const certDir = path.join(tmp, 'Resources');
  const made = spawnSync(genCert, [certDir], { encoding: 'utf8' });
  if (made.status !== 0) throw new Error(`gen-cert failed: ${made.stderr}`);
  return {
    tmp,
    certDir,
    cert: fs.readFileSync(path.join(certDir, 'kovra_cert_chain.pem')),
    env: { ...process.env, XDG_DATA_HOME: path.join(tmp, 'data'), XDG_CONFIG_HOME: path.join(tmp, 'config') },
    remove() { fs.rmSync(tmp, { recursive: true, force: true }); },
  };
}

// Starts the program with the system choosing both ports; resolves once it
// says where it listens, or rejects with its output when it ends first.
// onStart gets the process as soon as it is started.
function startAgent(program, sandbox, extraArgs = [], onStart = () => {}) {
  const args = ['--tls-port', '0', '--plain-port', '0', '--cert-dir', sandbox.certDir, ...extraArgs];
  const proc = spawn(program, args, { env: sandbox.env, stdio: ['ignore', 'pipe', 'pipe'] });
  onStart(proc);
  const state = { proc, stdout: '', stderr: '' };
  state.exited = new Promise((resolve) => {
    proc.on('exit', (code, signal) => resolve({ code, signal }));
  });
  proc.stdout.on('data', (d) => { state.stdout += d; });
  proc.stderr.on('data', (d) => { state.stderr += d; });
  const listening = new Promise((resolve, reject) => {
    const check = () => {
      const m = /listening on wss:\/\/127\.0\.0\.1:(\d+) .* and ws:\/\/127\.0\.0\.1:(\d+)/.exec(state.stdout);
      if (m) {
        state.tlsPort = Number(m[1]);
        state.plainPort = Number(m[2]);
        resolve(state);
      }
    };
    proc.stdout.on('data', check);
    state.exited.then(({ code }) =>
      reject(new Error(`${program} ended (${code}) before listening:\n${state.stdout}\n${state.stderr}`)));
  });
  return withTimeout(listening, `${path.basename(program)} to listen`);
}

async function stopAgent(state, signal = 'SIGTERM') {
  if (state.proc.exitCode !== null || state.proc.signalCode !== null) return state.exited;
  state.proc.kill(signal);
  return withTimeout(state.exited, `the agent to end after ${signal}`);
}

// Ends a child the test started, surely: SIGTERM, up to graceMs for it to
// end (an Xvfb busy with a client may let the first one go unanswered),
// then SIGKILL; resolves once it has ended and been reaped. A child left
// running would also keep this process from exiting.
async function stopProcess(proc, graceMs = 5000) {
  if (!proc || proc.pid === undefined || proc.exitCode !== null || proc.signalCode !== null) return;
  const exited = new Promise((resolve) => proc.once('exit', resolve));
  proc.kill('SIGTERM');
  const ended = await withTimeout(exited, 'SIGTERM', graceMs).then(() => true, () => false);
  if (ended) return;
  proc.kill('SIGKILL');
  await withTimeout(exited, `${path.basename(proc.spawnfile)} (${proc.pid}) to end after SIGKILL`, graceMs);
}

// Opens a connection that records every message it gets; resolves with the
// socket, or rejects with the HTTP status of a refused handshake.
function connect(url, options = {}) {
  return withTimeout(new Promise((resolve, reject) => {
    const ws = new WebSocket(url, options);
    ws.received = [];
    ws.waiters = [];
    ws.on('message', (data, isBinary) => {
      ws.received.push({ data: Buffer.from(data), isBinary, at: Date.now() });
      for (const w of ws.waiters.slice()) w();
    });
    ws.once('open', () => {
      // Later failures show as the close that follows them.
      ws.on('error', () => {});
      resolve(ws);
    });
    ws.once('unexpected-response', (req, res) => {
      const err = new Error(`handshake refused with ${res.statusCode}`);
      err.statusCode = res.statusCode;
      req.destroy();
      reject(err);
    });
    ws.once('error', reject);
  }), `connection to ${url}`);
}

// Waits until the socket has recorded at least n messages.
function waitForMessages(ws, n, what, ms = WAIT_MS) {
  return withTimeout(new Promise((resolve, reject) => {
    const check = () => {
      if (ws.received.length >= n) {
        ws.waiters = ws.waiters.filter((w) => w !== check);
        resolve(ws.received);
      }
    };
    ws.waiters.push(check);
    ws.once('close', (code) => {
      if (ws.received.length < n) reject(new Error(`closed with ${code} while waiting for ${what}`));
    });
    check();
  }), what, ms);
}

// Sends a command and returns the next text message as parsed JSON.
async function request(ws, command) {
  const texts = () => ws.received.filter((m) => !m.isBinary).length;
  const before = texts();
  ws.send(JSON.stringify(command));
  await withTimeout(new Promise((resolve) => {
    const check = () => {
      if (texts() > before) {
        ws.waiters = ws.waiters.filter((w) => w !== check);
        resolve();
      }
    };
    ws.waiters.push(check);
    check();
  }), `the reply to ${command.command}`);
  const text = ws.received.filter((m) => !m.isBinary)[before];
  return { text: text.data.toString(), json: JSON.parse(text.data.toString()) };
}

// The next text message at or after index `from` that satisfies pred (given
// the parsed JSON and the text); resolves with { json, text, index, at }.
function waitForText(ws, pred, what, ms = WAIT_MS, from = 0) {
  let check;
  let onClose;
  return withTimeout(new Promise((resolve, reject) => {
    let scanned = from;
    check = () => {
      for (; scanned < ws.received.length; scanned++) {
        const m = ws.received[scanned];
        if (m.isBinary) continue;
        const text = m.data.toString();
        let json;
        try { json = JSON.parse(text); } catch (err) { continue; }
        if (pred(json, text)) {
          resolve({ json, text, index: scanned, at: m.at });
          return;
        }
      }
    };
    onClose = (code) => reject(new Error(`closed with ${code} while waiting for ${what}`));
    ws.waiters.push(check);
    ws.on('close', onClose);
    check();
  }), what, ms).finally(() => {
    ws.waiters = ws.waiters.filter((w) => w !== check);
    ws.off('close', onClose);
  });
}

// waitForText, with every text the page got so far in the failure message.
function expectText(page, pred, what, ms, from) {
  return waitForText(page, pred, what, ms, from).catch((err) => {
    err.message += `\nthe page got:\n${texts(page).join('\n')}`;
    throw err;
  });
}

// Sends a command and resolves with its reply (events may come before it),
// as waitForText gives it.
async function command(page, message, ms) {
  const from = page.received.length;
  page.send(JSON.stringify(message));
  return expectText(page, (j) => j.command === message.command, `the ${message.command} reply`, ms, from);
}

// Polls cond every 50 ms until it holds.
function waitUntil(cond, what, ms = WAIT_MS) {
  let timer;
  return withTimeout(new Promise((resolve) => {
    const check = () => {
      if (cond()) resolve();
      else timer = setTimeout(check, 50);
    };
    check();
  }), what, ms).finally(() => clearTimeout(timer));
}

// Every text message received so far, for failure messages.
function texts(ws) {
  return ws.received.filter((m) => !m.isBinary).map((m) => m.data.toString());
}

// Starts the loopback service (control server and media edge server) with
// the system choosing its ports; resolves once it says where it listens.
// ports: { control, edge } to take given ports (a restart on the same ports).
// onStart gets the process as soon as it is started.
function startLoopbackService(program, extraArgs = [], ports = { control: 0, edge: 0 }, onStart = () => {}) {
  const args = ['--control-port', String(ports.control), '--edge-port', String(ports.edge),
    ...extraArgs];
  const proc = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  onStart(proc);
  const state = { proc, stdout: '', stderr: '' };
  state.exited = new Promise((resolve) => {
    proc.on('exit', (code, signal) => resolve({ code, signal }));
  });
  proc.stdout.on('data', (d) => { state.stdout += d; });
  proc.stderr.on('data', (d) => { state.stderr += d; });
  const listening = new Promise((resolve, reject) => {
    const check = () => {
      const m = /loopback service: control udp\+tcp 127\.0\.0\.1:(\d+), edge udp 127\.0\.0\.1:(\d+)/
        .exec(state.stdout);
      if (m) {
        state.controlPort = Number(m[1]);
        state.edgePort = Number(m[2]);
        resolve(state);
      }
    };
    proc.stdout.on('data', check);
    state.exited.then(({ code }) =>
      reject(new Error(`${program} ended (${code}) before listening:\n${state.stdout}\n${state.stderr}`)));
  });
  return withTimeout(listening, 'the loopback service to listen');
}

function closed(ws) {
  if (ws.readyState === WebSocket.CLOSED) return Promise.resolve();
  return withTimeout(new Promise((resolve) => ws.once('close', () => resolve())), 'close');
}

// For a test file that needs the programs' fixed ports (8921, 8922, the
// engine's defaults): runs the file again inside a network namespace of its
// own, loopback up, so that what else runs on the machine (an agent, a
// loopback service, another test run) keeps its ports and cannot answer the
// test. Returns inside the namespace, or with a note where none can be
// made (the test then runs on the machine's own loopback); the outer run
// ends with the inner one's status.
function inOwnNetworkNamespace() {
  if (process.env.KOVRA_E2E_NETNS === '1') return;
  const up = '/usr/sbin/ip link set lo up';
  const probe = spawnSync('/usr/bin/unshare', ['-n', '/bin/sh', '-c', up], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) {
    console.log(`# no network namespace can be made here (${(probe.stderr || String(probe.error)).trim()}):` +
      ' the fixed ports are this machine\'s own');
    return;
  }
  const run = spawnSync('/usr/bin/unshare', ['-n', '/bin/sh', '-c', `${up} && exec "$0" "$@"`,
    process.execPath, ...process.execArgv, ...process.argv.slice(1)],
  { stdio: 'inherit', env: { ...process.env, KOVRA_E2E_NETNS: '1' } });
  if (run.status === null) console.error(`the run in the network namespace ended by ${run.signal || run.error}`);
  process.exit(run.status === null ? 1 : run.status);
}

module.exports = {
  WAIT_MS, WebSocket, withTimeout, sleep, makeSandbox, startAgent, stopAgent, connect,
  waitForMessages, request, closed, waitForText, expectText, command, texts, startLoopbackService,
  waitUntil, inOwnNetworkNamespace, stopProcess,
};
