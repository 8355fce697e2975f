'use strict';
// A join end to end: two test hosts (kovrant with the recording media engine
// in place of the media library this build doesn't have yet) join channel
// "demo" through the loopback service (control server and media edge
// server on free ports), each driven by a page played by the npm `ws`
// client; one page on the plain server, the other over TLS. The pages see
// each other, leave, and are told when the service goes away mid-call.
//
//   node join_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE
//
// The hosts are pointed at the service with --test-zelk; host A also gets a
// short "rtc.connection_lost_period" (--test-parameters), host B keeps the
// default 10 s.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const {
  makeSandbox, startAgent, stopAgent, connect, request, expectText, texts,
  startLoopbackService, withTimeout, waitUntil,
} = require('./e2e_helpers');

const [testHost, genCert, loopbackService] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService) {
  console.error('usage: node join_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const CHANNEL = 'demo';
// Short enough to keep the test brief, long enough to tell apart from the
// interruption that starts it.
const LOST_PERIOD_MS = 2000;
// A media edge link counts as lost after 4 s without an answer; generous
// on top for a loaded machine.
const INTERRUPTION_WAIT_MS = 20000;
// A rejoin after a restart: the control servers asked again (their request
// back-off) and a login with the new ticket; generous for a loaded machine.
const REJOIN_WAIT_MS = 45000;

const JOIN_REPLY = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/;
const LEAVE_REPLY = '{"command":"leaveChannel","code":true}';

let sandbox;
let service;
let hostA;
let hostB;
let pageA;
let pageB;

const isCommand = (word) => (json) => json.command === word;
const isError = (code) => (json) => json.event === 'error' && json.code === code;

// The next message on the page that satisfies pred, counting from the
// page's first message or from `from`.
// Sends joinChannel and resolves with the deferred reply (events may come
// before it).
async function join(page, extra = {}) {
  const from = page.received.length;
  page.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: CHANNEL, ...extra }));
  return expectText(page, isCommand('joinChannel'), 'the join reply', undefined, from);
}

async function leave(page) {
  const from = page.received.length;
  page.send(JSON.stringify({ command: 'leaveChannel' }));
  return expectText(page, isCommand('leaveChannel'), 'the leave reply', undefined, from);
}

function joinedUid(reply) {
  const m = JOIN_REPLY.exec(reply.text);
  assert.ok(m, `a successful join reply, not ${reply.text}`);
  const uid = Number(m[1]);
  assert.ok(uid > 0 && uid <= 0xffffffff, reply.text);
  return uid;
}

// Waits for a line of the service's output.
function serviceSays(pattern, what) {
  return waitUntil(() => pattern.test(service.stdout), what).catch((err) => {
    err.message += `\nthe service said:\n${service.stdout}`;
    throw err;
  });
}

before(async () => {
  sandbox = makeSandbox(genCert, 'kovrant-join-e2e-');
  service = await startLoopbackService(loopbackService);
  const args = ['--test-media-engine', '--test-zelk', `127.0.0.1:${service.controlPort}`];
  hostA = await startAgent(testHost, sandbox, [...args,
    '--test-parameters', JSON.stringify({ 'rtc.connection_lost_period': LOST_PERIOD_MS })]);
  hostB = await startAgent(testHost, sandbox, args);
  pageA = await connect(`ws://127.0.0.1:${hostA.plainPort}/`);
  pageB = await connect(`wss://127.0.0.1:${hostB.tlsPort}/`, { ca: sandbox.cert });
  for (const page of [pageA, pageB]) {
    assert.equal((await request(page, { command: 'initialize', appID: APP_ID })).text,
      '{"command":"initialize","code":true}');
  }
});

after(async () => {
  for (const page of [pageA, pageB]) if (page) page.close();
  for (const host of [hostA, hostB]) {
    if (!host) continue;
    const { code } = await stopAgent(host, 'SIGTERM');
    assert.equal(code, 0, host.stderr);
  }
  if (service && service.proc.exitCode === null && service.proc.signalCode === null) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  if (sandbox) sandbox.remove();
});

test('test host command line: a control server off loopback or parameters that are no object end 2', () => {
  const cases = [
    [['--test-zelk', '10.0.0.1:8000'], /--test-zelk takes HOST:PORT/],
    [['--test-zelk', '127.0.0.1:0'], /--test-zelk takes HOST:PORT/],
    [['--test-zelk', '127.0.0.1'], /--test-zelk takes HOST:PORT/],
    [['--test-zelk', 'localhost:8000'], /--test-zelk takes HOST:PORT/],
    [['--test-zelk'], /--test-zelk needs a value/],
    [['--test-parameters', '[1]'], /--test-parameters takes a JSON object/],
    [['--test-parameters', '{"rtc.zelk_port":'], /--test-parameters takes a JSON object/],
  ];
  for (const [args, message] of cases) {
    const run = spawnSync(testHost, ['--tls-port', '0', '--plain-port', '0', ...args],
      { encoding: 'utf8', env: sandbox.env, timeout: 20000 });
    assert.equal(run.status, 2, `${args.join(' ')}: ${run.stderr}`);
    assert.match(run.stderr, message, args.join(' '));
  }
  const help = spawnSync(testHost, ['--help'], { encoding: 'utf8', env: sandbox.env, timeout: 20000 });
  assert.equal(help.status, 0);
  for (const option of ['--test-media-engine', '--test-zelk HOST:PORT', '--test-parameters JSON'])
    assert.ok(help.stdout.includes(option), option);
});

test('two pages join "demo", see each other, and one leaving is told to the other', async () => {
  const uidA = joinedUid(await join(pageA));
  const uidB = joinedUid(await join(pageB));
  assert.notEqual(uidA, uidB);
  // Both logged in to the media edge with the uids their pages were told.
  await serviceSays(new RegExp(`login cid \\d+ uid ${uidA} `), `the login of ${uidA}`);
  await serviceSays(new RegExp(`login cid \\d+ uid ${uidB} `), `the login of ${uidB}`);

  // Each engine hears the other's state through the media edge: both start
  // muted (the agent mutes the local streams after "initialize").
  for (const [page, peer] of [[pageA, uidB], [pageB, uidA]]) {
    const heard = await expectText(page, (j) => j.event === 'onUserMuteAudio' && j.uid === peer,
      `the state of ${peer}`);
    assert.equal(heard.text, `{"event":"onUserMuteAudio","uid":${peer},"muted":true}`);
  }

  // B leaves: its own deferred reply, its quit at the service, and A is
  // told that B quit (reason 0).
  const fromA = pageA.received.length;
  assert.equal((await leave(pageB)).text, LEAVE_REPLY);
  await serviceSays(new RegExp(`quit cid \\d+ uid ${uidB} `), `the quit of ${uidB}`);
  const left = await expectText(pageA, isCommand('onPeerLeave'), 'onPeerLeave on A', undefined, fromA);
  assert.equal(left.text, `{"command":"onPeerLeave","uid":${uidB},"reason":0}`);

  // A's leave is answered later, as an event, with no other joinChannel
  // reply on the way.
  assert.equal((await leave(pageA)).text, LEAVE_REPLY);
  for (const page of [pageA, pageB])
    assert.equal(texts(page).filter((t) => t.startsWith('{"command":"joinChannel"')).length, 1);
});

test('a channel key the service refuses answers the join with the engine error', async () => {
  const reply = await join(pageB, { channelKey: 'invalid-key' });
  // 110: invalid channel key, the engine's value as reported.
  assert.equal(reply.text, '{"command":"joinChannel","code":110}');
  assert.equal((await leave(pageB)).text, LEAVE_REPLY);
});

test('the service going away mid-call: interruption at once, loss after the lost period', async () => {
  const joinedA = await join(pageA);
  joinedUid(joinedA);
  const uidB = joinedUid(await join(pageB));
  await expectText(pageA, (j) => j.event === 'onUserMuteAudio' && j.uid === uidB, 'A to hear of B',
    undefined, joinedA.index);

  const fromA = pageA.received.length;
  const fromB = pageB.received.length;
  service.proc.kill('SIGTERM');
  assert.equal((await withTimeout(service.exited, 'the loopback service to end')).code, 0);

  const interruptedA = await expectText(pageA, isError(111), 'the interruption on A',
    INTERRUPTION_WAIT_MS, fromA);
  await expectText(pageB, isError(111), 'the interruption on B', INTERRUPTION_WAIT_MS, fromB);
  const lostA = await expectText(pageA, isError(112), 'the loss on A',
    INTERRUPTION_WAIT_MS, interruptedA.index);
  assert.ok(lostA.at - interruptedA.at >= LOST_PERIOD_MS / 2,
    `loss ${lostA.at - interruptedA.at} ms after the interruption, period ${LOST_PERIOD_MS} ms`);
  // B's period (10 s) has not passed yet.
  assert.ok(!texts(pageB).slice(fromB).includes('{"event":"error","code":112}'),
    texts(pageB).join('\n'));
  // Neither page was sent a second join reply.
  assert.ok(!texts(pageA).slice(fromA).some((t) => t.startsWith('{"command":"joinChannel"')));

  // Leaving needs no server.
  assert.equal((await leave(pageA)).text, LEAVE_REPLY);
  assert.equal((await leave(pageB)).text, LEAVE_REPLY);
});

test('a join with no service to answer: code 10 once the lost period has passed', async () => {
  // The service has gone (previous test); A's period is still 2 s.
  const sent = Date.now();
  const reply = await join(pageA);
  assert.equal(reply.text, '{"command":"joinChannel","code":10}');
  assert.ok(reply.at - sent >= LOST_PERIOD_MS / 2, `${reply.at - sent} ms`);
  assert.equal((await leave(pageA)).text, LEAVE_REPLY);
});

test('the service restarted on the same ports: both pages rejoin with new tickets', async () => {
  // The previous tests stopped the service; it comes back where it was.
  const ports = { control: service.controlPort, edge: service.edgePort };
  if (service.proc.exitCode === null && service.proc.signalCode === null) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  service = await startLoopbackService(loopbackService, [], ports);
  const joinedA = await join(pageA);
  joinedUid(joinedA);
  const uidB = joinedUid(await join(pageB));
  await expectText(pageA, (j) => j.event === 'onUserMuteAudio' && j.uid === uidB, 'A to hear of B',
    undefined, joinedA.index);

  const fromA = pageA.received.length;
  const fromB = pageB.received.length;
  service.proc.kill('SIGTERM');
  assert.equal((await withTimeout(service.exited, 'the loopback service to end')).code, 0);
  await expectText(pageA, isError(111), 'the interruption on A', INTERRUPTION_WAIT_MS, fromA);
  await expectText(pageB, isError(111), 'the interruption on B', INTERRUPTION_WAIT_MS, fromB);

  // A new run of the service: new tickets, which the links must take.
  service = await startLoopbackService(loopbackService, [], ports);
  const isRejoin = (j) => j.event === 'onRejoinChannelSuccess';
  const rejoinA = await expectText(pageA, isRejoin, 'A to rejoin', REJOIN_WAIT_MS, fromA);
  const rejoinB = await expectText(pageB, isRejoin, 'B to rejoin', REJOIN_WAIT_MS, fromB);
  assert.ok(rejoinA.json.uid > 0 && rejoinB.json.uid > 0, `${rejoinA.text} ${rejoinB.text}`);
  // Both are members of the new run's media edge, with tickets it issued
  // (a refused login says "refused with code").
  await serviceSays(/(loopback service: login [^\n]* from [^ \n]+\n[\s\S]*){2}/,
    'two accepted logins on the new run');
  const accepted = service.stdout.split('\n')
    .filter((l) => /^loopback service: login .* from [^ ]+$/.test(l));
  assert.equal(new Set(accepted.map((l) => l.replace(/ from .*/, ''))).size, 2, accepted.join('\n'));

  assert.equal((await leave(pageA)).text, LEAVE_REPLY);
  assert.equal((await leave(pageB)).text, LEAVE_REPLY);
});

test('page text with a line break leaves one log line', async () => {
  // The engine takes no control characters in a channel name (102) and
  // logs no such name.
  const forged = '\nERROR   (forged) line';
  const reply = await join(pageA, { channelName: `demo${forged}` });
  assert.equal(reply.text, '{"command":"joinChannel","code":102}');
  // An unknown video profile is logged with the name the page sent.
  assert.equal((await request(pageA, { command: 'setVideoProfile', profile: `x${forged}` })).text,
    '{"command":"setVideoProfile","code":2}');
  const logs = path.join(sandbox.tmp, 'data', 'Kovrant', 'Logs');
  const read = () => fs.readdirSync(logs).map((f) => fs.readFileSync(path.join(logs, f), 'utf8'))
    .join('\n');
  // The log is written in batches.
  await waitUntil(() => read().includes('setVideoProfile: x\\nERROR   (forged) line'),
    'the escaped name in the log');
  assert.ok(!/^ERROR   \(forged\)/m.test(read()), 'a forged line in the log');
});
