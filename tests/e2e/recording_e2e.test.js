'use strict';
// A page's recording commands through the agent: a test host in a channel
// of the loopback service, its deployment naming recording_server.py (the
// directory and the recording server in one, its key made by openssl
// genrsa and pinned) and an encryption secret set. Start, status, stop and
// status answer as the server says, a refused start is 1; the start request
// the server received carries the secret, which openssl decrypts with the
// private key. Without a directory (as in the shipped program) a start in a
// channel is answered 10 once its 10 s are over.
//
//   node recording_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const {
  makeSandbox, startAgent, stopAgent, connect, command, startLoopbackService, withTimeout,
} = require('./e2e_helpers');

const [testHost, genCert, loopbackService] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService) {
  console.error('usage: node recording_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const SECRET = 'e2e-channel-secret';
const PYTHON = '/usr/bin/python3';

let tmp;
let service;
let recording;
const hosts = [];
const pages = [];

function run(program, args, input) {
  const r = spawnSync(program, args, { encoding: input === undefined ? 'utf8' : 'buffer', input });
  assert.equal(r.status, 0, `${program} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

function startRecordingServer(publicPem, log) {
  const proc = spawn(PYTHON, [path.join(__dirname, 'recording_server.py'), publicPem, log],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  return withTimeout(new Promise((resolve) => {
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /^(\d+) (\d+)\n/.exec(out);
      if (m) resolve({ proc, port: Number(m[2]) });
    });
  }), 'the recording stand-in to listen');
}

async function joinedPage(extraArgs) {
  const sandbox = makeSandbox(genCert, 'kovrant-recording-e2e-');
  const host = await startAgent(testHost, sandbox, ['--test-media-engine',
    '--test-zelk', `127.0.0.1:${service.controlPort}`, ...extraArgs]);
  hosts.push(host);
  const page = await connect(`ws://127.0.0.1:${host.plainPort}/`);
  pages.push(page);
  assert.equal((await command(page, { command: 'initialize', appID: APP_ID })).text,
    '{"command":"initialize","code":true}');
  const join = await command(page, { command: 'joinChannel', channelKey: APP_ID, channelName: 'rec room' }, 30000);
  assert.equal(join.json.code, true, join.text);
  return page;
}

before(async () => {
  tmp = fs.mkdtempSync('/tmp/kovrant-recording-e2e-');
  const key = path.join(tmp, 'key.pem');
  const pub = path.join(tmp, 'pub.pem');
  run('openssl', ['genrsa', '-out', key, '2048']);
  run('openssl', ['rsa', '-in', key, '-pubout', '-out', pub]);
  const der = run('openssl', ['pkey', '-pubin', '-in', pub, '-outform', 'DER'], Buffer.alloc(0));
  const pin = require('node:crypto').createHash('sha256').update(der).digest('hex');
  recording = { key, log: path.join(tmp, 'requests.log'), pin };
  fs.writeFileSync(recording.log, '');
  Object.assign(recording, await startRecordingServer(pub, recording.log));
  service = await startLoopbackService(loopbackService);
});

after(async () => {
  for (const page of pages) page.close();
  for (const host of hosts) await stopAgent(host);
  if (recording && recording.proc) recording.proc.kill('SIGTERM');
  if (service) service.proc.kill('SIGTERM');
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

test('recording commands reach the recording server, the secret encrypted to the pinned key', async () => {
  const page = await joinedPage(['--test-recording-directory', `127.0.0.1:${recording.port}`,
    '--test-recording-key-pin', recording.pin,
    '--test-parameters', JSON.stringify({ 'rtc.encryption.master_key': SECRET })]);
  const steps = [
    [{ command: 'startRecording', recordingKey: 'rk-1' }, '{"command":"startRecording","code":true}'],
    [{ command: 'queryRecordingStatus' }, '{"command":"queryRecordingStatus","code":true,"status":1}'],
    [{ command: 'stopRecording', key: 'rk-1' }, '{"command":"stopRecording","code":true}'],
    [{ command: 'queryRecordingStatus' }, '{"command":"queryRecordingStatus","code":true,"status":0}'],
    [{ command: 'startRecording', recordingKey: 'refuse' }, '{"command":"startRecording","code":1}'],
    [{ command: 'startRecording' }, '{"command":"startRecording","code":2}'],
  ];
  for (const [message, reply] of steps) assert.equal((await command(page, message, 15000)).text, reply);

  const requests = fs.readFileSync(recording.log, 'utf8').trim().split('\n').map((l) => JSON.parse(l));
  assert.match(requests[0].path, /^\/kovra\/recording\/getRecordingServerAndPublicKey\?key=\d+&channelname=rec%20room$/);
  const start = requests.find((r) => r.path.startsWith('/kovra/recording/start/'));
  const m = /^\/kovra\/recording\/start\/rec%20room\/(\d+)\/rk-1\?type=([^&]+)&secret=([^&]+)$/.exec(start.path);
  assert.ok(m, start.path);
  const blob = Buffer.from(decodeURIComponent(m[3]).replace(/\r\n/g, ''), 'base64');
  assert.equal(blob.length, 256);
  const plain = run('openssl', ['pkeyutl', '-decrypt', '-inkey', recording.key, '-pkeyopt',
    'rsa_padding_mode:pkcs1'], blob);
  assert.equal(plain.toString(), SECRET);
});

test('without a recording directory a start is answered 10 after 10 s', async () => {
  const page = await joinedPage([]);
  const began = Date.now();
  assert.equal((await command(page, { command: 'startRecording', recordingKey: 'rk-2' }, 20000)).text,
    '{"command":"startRecording","code":10}');
  assert.ok(Date.now() - began >= 9500, `${Date.now() - began} ms`);
});
