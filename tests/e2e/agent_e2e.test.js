'use strict';
// Drives the real kovrant program as a page would: WebSocket connections
// from the npm `ws` client on the plain and the TLS server, openssl s_client
// against the TLS server, and the signals that stop the program.
//
//   node agent_e2e.test.js KOVRANT_BINARY GEN_CERT_SCRIPT
//
// The program is started with --tls-port 0 --plain-port 0 (the system picks
// free ports; the program prints them) and --cert-dir pointing at a
// certificate that scripts/gen-cert makes in a temporary folder. A flag
// rather than a copy of the binary: the default folder is computed from
// /proc/self/exe, which resolves symlinks. XDG_DATA_HOME points into the
// temporary folder too, so the engine log stays out of the user's home.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { WAIT_MS, withTimeout, makeSandbox, startAgent, stopAgent, connect, waitUntil } = require('./e2e_helpers');

const [kovrant, genCert] = process.argv.slice(2);
if (!kovrant || !genCert) {
  console.error('usage: node agent_e2e.test.js KOVRANT_BINARY GEN_CERT_SCRIPT');
  process.exit(2);
}

// The certificate, data and config folders of this run (scripts/gen-cert
// makes the certificate when the sandbox is made).
const sandbox = makeSandbox(genCert, 'kovrant-e2e-');
const { tmp, certDir, env, cert } = sandbox;
let agent;  // the program shared by most tests

function nextClose(ws) {
  return withTimeout(new Promise((resolve) => {
    ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() }));
  }), 'close');
}

function nextMessage(ws) {
  return withTimeout(new Promise((resolve, reject) => {
    ws.once('message', (data, isBinary) => resolve({ text: data.toString(), isBinary }));
    ws.once('close', (code) => reject(new Error(`closed with ${code} before a reply`)));
  }), 'a reply');
}

function portRefuses(port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: '127.0.0.1', port });
    socket.once('connect', () => { socket.destroy(); resolve(false); });
    socket.once('error', (err) => resolve(err.code === 'ECONNREFUSED'));
  });
}

function sClient(port, versionFlag, extra = []) {
  return spawnSync('openssl', ['s_client', '-connect', `127.0.0.1:${port}`, versionFlag,
    '-CAfile', path.join(certDir, 'kovra_cert_chain.pem'), '-verify_return_error', ...extra], {
    input: '', encoding: 'utf8', timeout: WAIT_MS,
  });
}

before(async () => {
  agent = await startAgent(kovrant, sandbox);
});

after(async () => {
  if (agent) await stopAgent(agent, 'SIGKILL').catch(() => {});
  sandbox.remove();
});

test('gen-cert makes a private key and a certificate for 127.0.0.1, and keeps them', () => {
  const keyFile = path.join(certDir, 'kovra_key.pem');
  assert.equal(fs.statSync(keyFile).mode & 0o777, 0o600);
  const san = spawnSync('openssl', ['x509', '-noout', '-ext', 'subjectAltName',
    '-in', path.join(certDir, 'kovra_cert_chain.pem')], { encoding: 'utf8' });
  assert.match(san.stdout, /IP Address:127\.0\.0\.1/);
  assert.match(san.stdout, /DNS:agent\.kovrant\.localhost/);
  const before = fs.readFileSync(keyFile);
  assert.equal(spawnSync(genCert, [certDir]).status, 0);
  assert.deepEqual(fs.readFileSync(keyFile), before);
  // Two installs never share a key.
  const other = path.join(tmp, 'OtherResources');
  assert.equal(spawnSync(genCert, [other]).status, 0);
  assert.notDeepEqual(fs.readFileSync(path.join(other, 'kovra_key.pem')), before);
});

test('gen-cert signs with the install\'s own authority, whose key only its owner reads', () => {
  const ca = path.join(tmp, 'kovra-ca');
  assert.equal(fs.statSync(ca).mode & 0o777, 0o700);
  assert.equal(fs.statSync(path.join(ca, 'kovra_ca_key.pem')).mode & 0o777, 0o600);
  const verify = spawnSync('openssl', ['verify', '-CAfile', path.join(ca, 'kovra_ca.pem'),
    path.join(certDir, 'kovra_cert_chain.pem')], { encoding: 'utf8' });
  assert.equal(verify.status, 0, verify.stdout + verify.stderr);
  // It may vouch for the agent's two hosts only.
  const constraints = spawnSync('openssl', ['x509', '-noout', '-ext', 'nameConstraints,basicConstraints',
    '-in', path.join(ca, 'kovra_ca.pem')], { encoding: 'utf8' }).stdout;
  assert.match(constraints, /CA:TRUE, pathlen:0/);
  assert.match(constraints, /IP:127\.0\.0\.1\/255\.255\.255\.255/);
  assert.match(constraints, /DNS:agent\.kovrant\.localhost/);
  // A pair the authority did not sign (a self-signed one of before) is
  // replaced; the authority stays.
  const old = path.join(tmp, 'OldResources');
  fs.mkdirSync(old);
  const selfSigned = spawnSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1',
    '-subj', '/CN=127.0.0.1', '-keyout', path.join(old, 'kovra_key.pem'),
    '-out', path.join(old, 'kovra_cert_chain.pem')], { encoding: 'utf8' });
  assert.equal(selfSigned.status, 0, selfSigned.stderr);
  const caBefore = fs.readFileSync(path.join(ca, 'kovra_ca.pem'));
  const redo = spawnSync(genCert, [old], { encoding: 'utf8' });
  assert.equal(redo.status, 0, redo.stderr);
  assert.match(redo.stdout, /new certificate/);
  assert.equal(spawnSync('openssl', ['verify', '-CAfile', path.join(ca, 'kovra_ca.pem'),
    path.join(old, 'kovra_cert_chain.pem')]).status, 0);
  assert.deepEqual(fs.readFileSync(path.join(ca, 'kovra_ca.pem')), caBefore);
});

test('command line: --help ends 0, a bad argument ends 2 with the usage', () => {
  const help = spawnSync(kovrant, ['--help'], { encoding: 'utf8', env });
  assert.equal(help.status, 0);
  assert.match(help.stdout, /--tls-port/);
  for (const args of [['--tls-port', '70000'], ['--plain-port'], ['--bogus'],
    ['--tls-port', '9000', '--plain-port', '9000']]) {
    const bad = spawnSync(kovrant, args, { encoding: 'utf8', env });
    assert.equal(bad.status, 2, `args ${args.join(' ')}`);
    assert.match(bad.stderr, /usage: kovrant/);
  }
});

test('plain connection with Host 127.0.0.1 or the loopback host name opens', async () => {
  const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
  ws.close();
  const named = await connect(`ws://127.0.0.1:${agent.plainPort}/`,
    { headers: { Host: `agent.kovrant.localhost:${agent.plainPort}` } });
  named.close();
});

test('Host "localhost" is refused with 401', async () => {
  for (const port of [agent.plainPort, agent.tlsPort]) {
    const scheme = port === agent.tlsPort ? 'wss' : 'ws';
    await assert.rejects(
      connect(`${scheme}://127.0.0.1:${port}/`, { ca: cert, headers: { Host: `localhost:${port}` } }),
      (err) => err.statusCode === 401);
  }
});

test('a binary message closes the connection with 3000 "invalid request"', async () => {
  const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
  const closed = nextClose(ws);
  ws.send(Buffer.from([0x7b, 0x7d]));
  assert.deepEqual(await closed, { code: 3000, reason: 'invalid request' });
});

test('text that is not a JSON request closes with 3001 "invalid request"', async () => {
  for (const text of ['not json', '[1,2]', '{"command":""}', '{"nocommand":1}']) {
    const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
    const closed = nextClose(ws);
    ws.send(text);
    assert.deepEqual(await closed, { code: 3001, reason: 'invalid request' }, text);
  }
});

test('"initialize" is answered on the control connection', async () => {
  const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
  // Without an application id: refused with a positive error code, and the
  // connection stays usable.
  let reply = nextMessage(ws);
  ws.send(JSON.stringify({ command: 'initialize' }));
  let answer = JSON.parse((await reply).text);
  assert.equal(answer.command, 'initialize');
  assert.ok(Number.isInteger(answer.code) && answer.code > 0, `code ${answer.code}`);

  reply = nextMessage(ws);
  ws.send(JSON.stringify({ command: 'initialize', appID: '0123456789abcdef0123456789abcdef' }));
  const message = await reply;
  assert.equal(message.isBinary, false);
  answer = JSON.parse(message.text);
  assert.deepEqual(Object.keys(answer), ['command', 'code']);
  assert.equal(answer.command, 'initialize');
  assert.ok(answer.code === true || (Number.isInteger(answer.code) && answer.code > 0),
    `code ${answer.code}`);
  // Closing the control connection releases the engine again.
  const closed = nextClose(ws);
  ws.close(1000);
  await closed;
});

// The next n messages, as text.
function nextMessages(ws, n) {
  return withTimeout(new Promise((resolve, reject) => {
    const got = [];
    const onMessage = (data, isBinary) => {
      got.push(isBinary ? `<binary ${data.length}>` : data.toString());
      if (got.length === n) {
        ws.off('message', onMessage);
        resolve(got);
      }
    };
    ws.on('message', onMessage);
    ws.once('close', (code) => reject(new Error(`closed with ${code} after ${got.length} messages`)));
  }), `${n} messages`);
}

test('events the engine raises reach the page as the agent words them', async () => {
  const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
  // An earlier test's control connection may still be releasing its engine.
  let ack;
  for (const deadline = Date.now() + WAIT_MS; ;) {
    const reply = nextMessages(ws, 1);
    ws.send(JSON.stringify({ command: 'initialize', appID: '0123456789abcdef0123456789abcdef' }));
    [ack] = await reply;
    if (ack !== '{"command":"initialize","code":19}' || Date.now() > deadline) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  assert.equal(ack, '{"command":"initialize","code":true}');

  // A leave without a call: the engine's error 18 comes as an "error" event
  // (nobody is joining), then the leave's answer carries the same code.
  let replies = nextMessages(ws, 2);
  ws.send(JSON.stringify({ command: 'leaveChannel' }));
  assert.deepEqual(await replies,
    ['{"event":"error","code":18}', '{"command":"leaveChannel","code":18}']);

  // A key renewal is answered when the engine reports the call; after
  // "renewChannelDynamicKey" under that name.
  replies = nextMessages(ws, 1);
  ws.send(JSON.stringify({ command: 'renewChannelDynamicKey', key: 'dynamic-key' }));
  assert.deepEqual(await replies, ['{"command":"renewChannelDynamicKey","code":true}']);

  const closed = nextClose(ws);
  ws.close(1000);
  await closed;
});

test('wss verifies against the generated certificate', async () => {
  const ws = await connect(`wss://127.0.0.1:${agent.tlsPort}/`, { ca: cert });
  const closed = nextClose(ws);
  ws.send('not json');
  assert.equal((await closed).code, 3001);
  // Without the certificate as a trust anchor the handshake is not trusted.
  await assert.rejects(connect(`wss://127.0.0.1:${agent.tlsPort}/`));
});

test('openssl s_client: TLS 1.2 and 1.3 negotiated, TLS 1.1 refused', () => {
  for (const [flag, name] of [['-tls1_2', 'TLSv1.2'], ['-tls1_3', 'TLSv1.3']]) {
    const run = sClient(agent.tlsPort, flag);
    assert.equal(run.status, 0, `${flag}: ${run.stdout}${run.stderr}`);
    assert.match(run.stdout, new RegExp(`New, ${name.replace('.', '\\.')}, Cipher is`));
    assert.match(run.stdout, /Verify return code: 0 \(ok\)/);
  }
  // Security level 0 lets the client offer TLS 1.1 at all; the refusal
  // must then come from the server.
  const old = sClient(agent.tlsPort, '-tls1_1', ['-cipher', 'DEFAULT:@SECLEVEL=0']);
  assert.notEqual(old.status, 0);
  assert.doesNotMatch(old.stdout, /New, TLSv1(\.1)?, Cipher is/);
  assert.match(old.stdout + old.stderr, /protocol version|unsupported protocol|no protocols available/);
});

test('a port in use ends the program with 255 and says why', async () => {
  const blocker = net.createServer();
  await new Promise((resolve) => blocker.listen(0, '127.0.0.1', resolve));
  const busy = blocker.address().port;
  try {
    for (const args of [['--tls-port', String(busy), '--plain-port', '0'],
      ['--tls-port', '0', '--plain-port', String(busy)]]) {
      const run = spawnSync(kovrant, [...args, '--cert-dir', certDir],
        { encoding: 'utf8', env, timeout: WAIT_MS });
      assert.equal(run.status, 255, args.join(' '));
      assert.match(run.stderr, new RegExp(`can't listen on 127\\.0\\.0\\.1:${busy}`));
    }
  } finally {
    blocker.close();
  }
});

test('no usable certificate ends the program with 255 and names the files, not a port', () => {
  const empty = fs.mkdtempSync(path.join(tmp, 'no-cert-'));
  const run = spawnSync(kovrant, ['--tls-port', '0', '--plain-port', '0', '--cert-dir', empty],
    { encoding: 'utf8', env, timeout: WAIT_MS });
  assert.equal(run.status, 255, run.stderr);
  assert.match(run.stderr, /no usable TLS certificate in .*kovra_cert_chain\.pem, kovra_key\.pem.*scripts\/gen-cert/);
  assert.doesNotMatch(run.stderr, /can't listen|another agent|handshakes will fail/);
});

test('SIGINT stops the program with exit code 0', async () => {
  const other = await startAgent(kovrant, sandbox);
  const { code, signal } = await stopAgent(other, 'SIGINT');
  assert.equal(signal, null);
  assert.equal(code, 0);
  assert.ok(await portRefuses(other.plainPort));
  assert.ok(await portRefuses(other.tlsPort));
});

// The log folder as a running program leaves it, against the files the
// README names: the program's own log from its start, and the one the agent
// moves the engine log to when a page initializes the engine.
test('the log folder holds the log files the user\'s guide names, each with its lines', async () => {
  const own = makeSandbox(genCert, 'kovrant-e2e-logs-');
  const logs = path.join(own.tmp, 'data', 'Kovrant', 'Logs');
  const read = (name) => {
    try { return fs.readFileSync(path.join(logs, name), 'utf8'); } catch (err) { return ''; }
  };
  const program = await startAgent(kovrant, own);
  try {
    // Before any page: the program's start-up lines.
    await waitUntil(() => /\[wa\] listening on ws/.test(read('kovrasdk.log')),
      'the listening line in kovrasdk.log');
    const ws = await connect(`ws://127.0.0.1:${program.plainPort}/`);
    const reply = nextMessage(ws);
    ws.send(JSON.stringify({ command: 'initialize', appID: '0123456789abcdef0123456789abcdef' }));
    assert.equal((await reply).text, '{"command":"initialize","code":true}');
    await waitUntil(() => /\[wa\] Rtc Engine initialized/.test(read('Kovrant.log')),
      'the engine\'s lines in Kovrant.log');
    assert.doesNotMatch(read('kovrasdk.log'), /Rtc Engine initialized/);
    const closed = nextClose(ws);
    ws.close(1000);
    await closed;
  } finally {
    await stopAgent(program, 'SIGKILL').catch(() => {});
  }
  const files = fs.readdirSync(logs).filter((name) => name.endsWith('.log')).sort();
  assert.deepEqual(files, ['Kovrant.log', 'kovrasdk.log']);
  // The user's guide names them in its section on the logs.
  const guide = fs.readFileSync(path.join(__dirname, '..', '..', 'docs', 'running.md'), 'utf8');
  const section = guide.slice(guide.indexOf('\n## Logs\n'));
  assert.ok(section.length > 10, 'docs/running.md has no "Logs" section');
  const named = new Set([...section.matchAll(/`([A-Za-z0-9_]+\.log)`/g)].map((m) => m[1]));
  for (const name of files) assert.ok(named.has(name), `docs/running.md does not name ${name}`);
  for (const name of named) {
    if (!/_\d+\.log$/.test(name)) assert.ok(files.includes(name), `docs/running.md names ${name}, which is not written`);
  }
  own.remove();
});

test('a page that goes away without closing is a normal close: no error line, one info line', async () => {
  // An agent of its own: the shared one's log ends with the engine a page
  // initialized and left.
  const own = makeSandbox(genCert, 'kovrant-gone-');
  const program = await startAgent(kovrant, own);
  const output = () => program.stdout + program.stderr;
  const log = path.join(own.tmp, 'data', 'Kovrant', 'Logs', 'kovrasdk.log');
  const logged = () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8') : '');
  const closes = () => (logged().match(/without a closing handshake/g) || []).length;
  try {
    // End of stream on both servers, and a reset (a tab killed).
    const ends = [
      [`ws://127.0.0.1:${program.plainPort}/`, {}, (ws) => ws._socket.end()],
      [`wss://127.0.0.1:${program.tlsPort}/`, { ca: own.cert }, (ws) => ws._socket.destroy()],
      [`ws://127.0.0.1:${program.plainPort}/`, {}, (ws) => ws._socket.resetAndDestroy()],
    ];
    for (const [url, options, end] of ends) {
      const ws = await connect(url, options);
      ws.send(JSON.stringify({ command: 'getVersion' }));
      await waitUntil(() => ws.received.length > 0, 'an answer');
      end(ws);
    }
    await waitUntil(() => closes() >= ends.length, 'the agent to log the three closes')
      .catch((err) => { err.message += `\n${logged().slice(-2000)}\n${output()}`; throw err; });
    assert.doesNotMatch(output(), /\[error\]|handle_read_frame/);
    for (const reason of ['End of File', 'stream truncated', 'Connection reset by peer']) {
      assert.ok(logged().includes(`[wa] a page closed its connection without a closing handshake (${reason})`),
        reason);
    }
  } finally {
    await stopAgent(program, 'SIGKILL').catch(() => {});
    own.remove();
  }
});

test('SIGTERM closes open connections with 1001, closes both ports and exits 0', async () => {
  const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
  const wss = await connect(`wss://127.0.0.1:${agent.tlsPort}/`, { ca: cert });
  const ended = Promise.all([nextClose(ws), nextClose(wss)]);
  const { code, signal } = await stopAgent(agent, 'SIGTERM');
  assert.equal(signal, null);
  assert.equal(code, 0, agent.stderr);
  // A close frame, not a dropped connection (1006).
  for (const closedWith of await ended) assert.deepEqual(closedWith, { code: 1001, reason: 'going away' });
  assert.ok(await portRefuses(agent.plainPort), 'plain port still open');
  assert.ok(await portRefuses(agent.tlsPort), 'TLS port still open');
  assert.match(agent.stdout, /SIGTERM received, stopping/);
  // The program's own lines reach the engine log as well.
  const log = fs.readFileSync(path.join(tmp, 'data', 'Kovrant', 'Logs', 'kovrasdk.log'), 'utf8');
  assert.match(log, /\[wa\] listening on wss:\/\/127\.0\.0\.1:/);
});
