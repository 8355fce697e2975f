'use strict';
// Reports end to end: the loopback service with its report collector, two
// test hosts pointed at it (--test-report), one page each joining "demo"
// with a uid of its own and leaving again. The collector's lines are decoded
// by python3-thrift (report_check.py): each page's join and leave yield the
// session, control-server, media-edge, peer and quit records of its uid.
// tshark on lo sees every report datagram's length field equal 12 plus the
// payload, that is the UDP payload's length.
//
//   node report_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE GEN_PY

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const {
  makeSandbox, startAgent, stopAgent, connect, request, expectText,
  startLoopbackService, withTimeout, waitUntil, sleep,
} = require('./e2e_helpers');

const [testHost, genCert, loopbackService, genPy] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !genPy) {
  console.error('usage: node report_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE GEN_PY');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const UID_A = 1111;
const UID_B = 2222;
const CHECK = path.join(__dirname, 'report_check.py');
// Every uri a page's join and leave must produce.
const EXPECTED = [1001, 1002, 1003, 1006, 1005];

let sandbox;
let service;
let reportPort;
let capture;
let pcap;
const hosts = [];
const pages = [];

function decodeReports() {
  const run = spawnSync('/usr/bin/python3', [CHECK, genPy], { input: service.stdout, encoding: 'utf8' });
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  return run.stdout.trim().split('\n').filter((l) => l).map((l) => JSON.parse(l));
}

function urisOf(records, uid) {
  return new Set(records.filter((r) => r.uid === uid).map((r) => r.uri));
}

before(async () => {
  sandbox = makeSandbox(genCert, 'kovrant-report-e2e-');
  service = await startLoopbackService(loopbackService, ['--report-port', '0']);
  const m = /report udp 127\.0\.0\.1:(\d+)/.exec(service.stdout);
  assert.ok(m, service.stdout);
  reportPort = Number(m[1]);

  // The capture first, so that it sees the first report.
  pcap = path.join(sandbox.tmp, 'reports.pcap');
  capture = spawn('/usr/bin/dumpcap', ['-q', '-i', 'lo', '-f', `udp port ${reportPort}`, '-w', pcap],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  let captureErr = '';
  capture.stderr.on('data', (d) => { captureErr += d; });
  capture.exited = new Promise((resolve) => capture.on('exit', (code) => resolve(code)));
  await waitUntil(() => /Capturing on/.test(captureErr) || capture.exitCode !== null,
    'dumpcap to start');
  assert.equal(capture.exitCode, null, captureErr);

  const args = ['--test-media-engine', '--test-zelk', `127.0.0.1:${service.controlPort}`,
    '--test-report', `127.0.0.1:${reportPort}`];
  for (let i = 0; i < 2; ++i) {
    const host = await startAgent(testHost, sandbox, args);
    hosts.push(host);
    const page = await connect(`ws://127.0.0.1:${host.plainPort}/`);
    pages.push(page);
    assert.equal((await request(page, { command: 'initialize', appID: APP_ID })).text,
      '{"command":"initialize","code":true}');
  }
});

after(async () => {
  for (const page of pages) page.close();
  for (const host of hosts) {
    const { code } = await stopAgent(host, 'SIGTERM');
    assert.equal(code, 0, host.stderr);
  }
  if (capture && capture.exitCode === null) {
    capture.kill('SIGTERM');
    await withTimeout(capture.exited, 'dumpcap to end');
  }
  if (service && service.proc.exitCode === null) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  if (sandbox) sandbox.remove();
});

test('a join and a leave on both pages reach the collector as their records', async () => {
  const [pageA, pageB] = pages;
  const joinReply = (uid) => new RegExp(`^\\{"command":"joinChannel","uid":${uid},"code":true\\}$`);
  for (const [page, uid] of [[pageA, UID_A], [pageB, UID_B]]) {
    const from = page.received.length;
    page.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: 'demo', uid }));
    const reply = await expectText(page, (j) => j.command === 'joinChannel', 'the join reply', undefined, from);
    assert.match(reply.text, joinReply(uid));
  }
  // Each hears the other, which is when a peer record is made.
  for (const [page, peer] of [[pageA, UID_B], [pageB, UID_A]])
    await expectText(page, (j) => j.event === 'onUserMuteAudio' && j.uid === peer, `the state of ${peer}`);
  for (const page of [pageB, pageA]) {
    const from = page.received.length;
    page.send(JSON.stringify({ command: 'leaveChannel' }));
    await expectText(page, (j) => j.command === 'leaveChannel', 'the leave reply', undefined, from);
  }

  let records = [];
  const complete = () => {
    records = decodeReports();
    return [UID_A, UID_B].every((uid) => EXPECTED.every((uri) => urisOf(records, uid).has(uri)));
  };
  await waitUntil(complete, 'every record of both uids', 20000).catch((err) => {
    err.message += `\n${JSON.stringify([UID_A, UID_B].map((u) => [...urisOf(records, u)]))}`;
    throw err;
  });
  for (const uid of [UID_A, UID_B]) {
    const own = records.filter((r) => r.uid === uid);
    // One session and one quit per call, sent first as version 2 with an ack asked for.
    for (const uri of [1001, 1005]) {
      const first = own.filter((r) => r.uri === uri && r.version === 2);
      assert.equal(first.length, 1, `${uid} ${uri}: ${JSON.stringify(own)}`);
      assert.equal(first[0].needAck, 1);
      assert.ok(first[0].seq >= 1);
    }
    const sids = new Set(own.filter((r) => r.uri !== 1000).map((r) => r.sid));
    assert.equal(sids.size, 1, JSON.stringify([...sids]));
  }
});

test('tshark on lo: every report datagram is 12 bytes of header and its payload', async () => {
  await sleep(500);
  capture.kill('SIGTERM');
  await withTimeout(capture.exited, 'dumpcap to end');
  const run = spawnSync('/usr/bin/tshark', ['-r', pcap, '-Y', `udp.dstport == ${reportPort}`,
    '-T', 'fields', '-e', 'udp.length', '-e', 'data.data'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const lines = run.stdout.trim().split('\n').filter((l) => l);
  assert.ok(lines.length >= 2 * EXPECTED.length, run.stdout);
  for (const line of lines) {
    const [udpLength, hex] = line.split('\t');
    const field = parseInt(hex.slice(2, 4) + hex.slice(0, 2), 16);
    assert.equal(field, Number(udpLength) - 8, line.slice(0, 80));
    assert.equal(hex.length / 2, field);
  }
});
