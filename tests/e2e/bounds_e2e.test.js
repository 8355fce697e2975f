'use strict';
// What the real kovrant program refuses and bounds, tried as an outsider
// would: pages of other origins, "null" and missing origins, an oversized
// message, too many connections, and a flood of idle connections with few
// descriptors left.
//
//   node bounds_e2e.test.js KOVRANT_BINARY GEN_CERT_SCRIPT

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const {
  withTimeout, sleep, makeSandbox, startAgent, stopAgent, connect, request, closed, WebSocket,
} = require('./e2e_helpers');

const [kovrant, genCert] = process.argv.slice(2);
if (!kovrant || !genCert) {
  console.error('usage: node bounds_e2e.test.js KOVRANT_BINARY GEN_CERT_SCRIPT');
  process.exit(2);
}

const PAGE = 'http://127.0.0.1:8000';
const sandbox = makeSandbox(genCert, 'kovrant-bounds-e2e-');
let agent;

function urls(host) {
  return [
    [`ws://127.0.0.1:${host.plainPort}/`, {}],
    [`wss://127.0.0.1:${host.tlsPort}/`, { ca: sandbox.cert }],
  ];
}

// The handshake's HTTP status: 101 when it was taken (the socket is closed
// again at once), else the refusal.
async function handshakeStatus(url, options) {
  try {
    const ws = await connect(url, options);
    ws.close();
    await closed(ws);
    return 101;
  } catch (err) {
    if (err.statusCode) return err.statusCode;
    throw err;
  }
}

function nextClose(ws) {
  if (ws.readyState === WebSocket.CLOSED) return Promise.resolve({ code: ws.closeCode });
  return withTimeout(new Promise((resolve) => {
    ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() }));
  }), 'close');
}

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return Number(m[1]);
}

// CPU time (user + system) of the process in clock ticks (100 per second).
function cpuTicks(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

before(async () => {
  agent = await startAgent(kovrant, sandbox, ['--allow-origin', PAGE]);
});

after(async () => {
  if (agent) await stopAgent(agent, 'SIGKILL').catch(() => {});
  sandbox.remove();
});

test('--allow-origin takes only origins a browser sends', () => {
  const { spawnSync } = require('node:child_process');
  for (const bad of ['null', 'http://app.example/', 'HTTP://APP.EXAMPLE', 'app.example', '']) {
    const run = spawnSync(kovrant, ['--allow-origin', bad], { encoding: 'utf8', env: sandbox.env });
    assert.equal(run.status, 2, `${bad}: ${run.stderr}`);
    assert.match(run.stderr, /--allow-origin: origin .* refused/);
  }
});

test('a page of a foreign origin is refused with 403 on both servers', async () => {
  for (const [url, options] of urls(agent)) {
    for (const origin of ['http://evil.example', 'http://127.0.0.1:8001', 'https://127.0.0.1:8000']) {
      assert.equal(await handshakeStatus(url, { ...options, origin }), 403, `${url} ${origin}`);
    }
  }
});

test('"null" and missing origins, for control and video connections', async () => {
  // [origin of the handshake (null: none), status, answer to "subscribe"
  // while an allowed page holds the engine]
  const cases = [
    ['null', 403, null],
    ['', 403, null],
    [null, 101, '{"command":"subscribe","code":5}'],
    [PAGE, 101, '{"command":"subscribe","code":true}'],
  ];
  for (const [url, options] of urls(agent)) {
    for (const [origin, status] of cases) {
      const o = origin === null ? options : { ...options, headers: { Origin: origin } };
      assert.equal(await handshakeStatus(url, o), status, `${url} origin ${origin}`);
    }
  }
  // A local program without an Origin may hold the engine, but no video
  // connection matches it (not even another without an Origin).
  const local = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
  assert.equal((await request(local, { command: 'initialize', appID: 'demo' })).text,
    '{"command":"initialize","code":true}');
  const [url, options] = urls(agent)[1];
  for (const origin of [null, PAGE]) {
    const video = await connect(url, origin === null ? options : { ...options, origin });
    assert.equal((await request(video, { command: 'subscribe', uid: 7 })).text,
      '{"command":"subscribe","code":5}', `video origin ${origin}`);
    video.close();
  }
  local.close();
  await closed(local);
  await sleep(300);  // the engine is released on the server's thread

  const page = await connect(`ws://127.0.0.1:${agent.plainPort}/`, { origin: PAGE });
  assert.equal((await request(page, { command: 'initialize', appID: 'demo' })).text,
    '{"command":"initialize","code":true}');
  for (const [origin, , reply] of cases.filter((c) => c[1] === 101)) {
    const video = await connect(url, origin === null ? options : { ...options, origin });
    assert.equal((await request(video, { command: 'subscribe', uid: 7 })).text, reply,
      `video origin ${origin}`);
    video.close();
  }
  page.close();
  await closed(page);
  await sleep(300);
});

// A raw client that announces a message of `length` bytes in one frame but
// writes only its first bytes, then reads what the agent answers: the agent
// has read everything on the wire, so its close frame arrives before the
// connection ends. Resolves with the close code (or null: no close frame).
function announceLongMessage(port, length) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    let data = Buffer.alloc(0);
    let upgraded = false;
    const timer = setTimeout(() => { sock.destroy(); reject(new Error('no answer')); }, 5000);
    sock.on('connect', () => {
      sock.write('GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n' +
        'Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n' +
        'Sec-WebSocket-Version: 13\r\n\r\n');
    });
    sock.on('data', (chunk) => {
      data = Buffer.concat([data, chunk]);
      if (!upgraded) {
        const end = data.indexOf('\r\n\r\n');
        if (end < 0) return;
        assert.match(data.subarray(0, end).toString(), /^HTTP\/1\.1 101/);
        data = data.subarray(end + 4);
        upgraded = true;
        // Text frame, FIN, masked, 64-bit length; then 16 masked bytes.
        const header = Buffer.alloc(14);
        header[0] = 0x81;
        header[1] = 0x80 | 127;
        header.writeBigUInt64BE(BigInt(length), 2);
        header.writeUInt32BE(0x01020304, 10);
        sock.write(Buffer.concat([header, Buffer.alloc(16, 0x41)]));
      }
      // A close frame from the server: 0x88, length, code.
      if (data.length >= 4 && data[0] === 0x88) {
        clearTimeout(timer);
        resolve(data.readUInt16BE(2));
        sock.destroy();
      }
    });
    sock.on('close', () => { clearTimeout(timer); resolve(null); });
    sock.on('error', () => {});
  });
}

test('a 2 MiB message closes with 1009 and the memory comes back', async () => {
  // Announced in full, the message is refused with 1009 at its header.
  assert.equal(await announceLongMessage(agent.plainPort, 2 * 1024 * 1024), 1009);
  const pid = agent.proc.pid;
  const base = rssKb(pid);
  const codes = [];
  for (let i = 0; i < 5; i++) {
    const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
    const done = nextClose(ws);
    ws.send('x'.repeat(2 * 1024 * 1024));
    codes.push((await done).code);
  }
  // Sent in full, the agent answers with a 1009 close frame at once and stops
  // reading; the rest of the message still unread makes its side of TCP
  // reset, which can make the client drop the close frame (1006) before it
  // has read it (on a loaded machine, every time).
  assert.ok(codes.every((c) => c === 1009 || c === 1006), `close codes ${codes}`);
  await sleep(500);
  const after = rssKb(pid);
  // The 1 MiB limit bounds what a connection holds; nothing stays behind.
  assert.ok(after - base < 16 * 1024, `RSS ${base} kB before, ${after} kB after`);
  // The largest message allowed still gets its answer.
  const ws = await connect(`ws://127.0.0.1:${agent.plainPort}/`);
  const reply = await request(ws, { command: 'getVersion', pad: 'y'.repeat(1024 * 1024 - 64) });
  assert.match(reply.text, /"command":"getVersion"/);
  ws.close();
  await closed(ws);
});

test('connection 65 of a server is refused with 503, and taken once one closes', async () => {
  // Connections closed by the tests before count until their sockets are
  // shut down (at most a second).
  await sleep(1500);
  for (const [url, options] of urls(agent)) {
    const open = [];
    try {
      for (let i = 0; i < 64; i++) open.push(await connect(url, options));
      assert.equal(await handshakeStatus(url, options), 503, url);
      open.pop().close();
      // The slot is free once the server has seen the close through.
      let status = 503;
      for (let t = 0; t < 50 && status === 503; t++) {
        await sleep(100);
        status = await handshakeStatus(url, options);
      }
      assert.equal(status, 101, url);
    } finally {
      for (const ws of open) ws.close();
      await Promise.all(open.map((ws) => closed(ws)));
    }
  }
});

test('out of descriptors: little CPU, a few log lines, open connections still served', async () => {
  // A separate program with 256 descriptors and 250 idle TCP connections
  // that never finish a handshake: accept runs into EMFILE.
  const sb = makeSandbox(genCert, 'kovrant-emfile-e2e-');
  const args = ['--tls-port', '0', '--plain-port', '0', '--cert-dir', sb.certDir];
  const proc = spawn('bash', ['-c', 'ulimit -n 256 && exec "$0" "$@"', kovrant, ...args],
    { env: sb.env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const sockets = [];
  try {
    await withTimeout((async () => {
      while (!/ws:\/\/127\.0\.0\.1:(\d+)/.test(out)) await sleep(50);
    })(), 'the program to listen');
    const port = Number(/and ws:\/\/127\.0\.0\.1:(\d+)/.exec(out)[1]);
    // One working connection first, kept open throughout.
    const kept = await connect(`ws://127.0.0.1:${port}/`);
    for (let i = 0; i < 250; i++) {
      const s = net.connect({ host: '127.0.0.1', port });
      s.on('error', () => {});
      sockets.push(s);
    }
    await sleep(1000);
    const logFile = path.join(sb.tmp, 'data', 'Kovrant', 'Logs', 'kovrasdk.log');
    const logBefore = fs.existsSync(logFile) ? fs.statSync(logFile).size : 0;
    const outBefore = out.length;
    const ticksBefore = cpuTicks(proc.pid);
    const t0 = Date.now();
    await sleep(2500);
    const cpu = (cpuTicks(proc.pid) - ticksBefore) / 100 / ((Date.now() - t0) / 1000);
    assert.ok(cpu < 0.05, `the program used ${(cpu * 100).toFixed(1)} % of a core`);
    const logGrowth = (fs.existsSync(logFile) ? fs.statSync(logFile).size : 0) - logBefore;
    assert.ok(logGrowth < 1024, `the log grew by ${logGrowth} bytes`);
    assert.ok(out.length - outBefore < 1024, `output grew by:\n${out.slice(outBefore)}`);
    // The connection that was open is still served.
    const reply = await request(kept, { command: 'getVersion' });
    assert.match(reply.text, /"command":"getVersion"/);
    const log = fs.readFileSync(logFile, 'utf8');
    assert.match(log, /accept on port \d+ failed: .*retrying every 100 ms/);
    kept.close();
  } finally {
    for (const s of sockets) s.destroy();
    proc.kill('SIGKILL');
    await new Promise((resolve) => (proc.exitCode !== null ? resolve() : proc.once('exit', resolve)));
    sb.remove();
  }
});
