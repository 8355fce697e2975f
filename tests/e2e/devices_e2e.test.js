'use strict';
// The page's device commands against the real media engine: a test host on a
// private PulseAudio daemon of its own (null sinks "spk", "spk2", "mic",
// "mic2", and one whose description is 200 characters of Cyrillic) with two
// synthetic cameras. "getDevices" lists the cameras, then the daemon's sinks,
// then its sources, as pactl shows them; the device in use is the one the
// list's default entry names by its id, and "selectDevice" with the ids the
// list gave moves the agent's playback and recording streams between sinks
// and sources as pactl sees them; a device id with quotes stays one id and
// moves nothing; the second camera chosen reaches the video engine.
//
//   node devices_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA
//
// Skips (exit 0 with a note) where pulseaudio is missing: scripts/install-deps
// installs it.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const {
  makeSandbox, startAgent, stopAgent, connect, command,
  startLoopbackService, withTimeout, waitUntil,
} = require('./e2e_helpers');
const { startPulse: startTestPulse, stopPulse } = require('./call_helpers');

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node devices_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const APP_ID = '0123456789abcdef0123456789abcdef';
const LONG_NAME = 'ж'.repeat(200);
const missing = ['/usr/bin/pulseaudio', '/usr/bin/pactl'].filter((tool) => !fs.existsSync(tool));
const skip = missing.length ? `missing: ${missing.map((t) => path.basename(t)).join(', ')}` : false;

// A private sound server: the committed test set-up plus spk2, mic2 and the
// long-named sink.
async function startPulse(tmp) {
  const daemon = await startTestPulse(tmp, fs.readFileSync(testPa, 'utf8')
    + 'load-module module-null-sink sink_name=spk2 sink_properties=device.description=spk2\n'
    + 'load-module module-null-sink sink_name=mic2 sink_properties=device.description=mic2\n');
  const loaded = pactl(daemon, ['load-module', 'module-null-sink', 'sink_name=long',
    `sink_properties=device.description=${LONG_NAME}`]);
  assert.equal(loaded.status, 0, loaded.stderr);
  return daemon;
}

function pactl(daemon, args) {
  return spawnSync('/usr/bin/pactl', args, { env: daemon.env, encoding: 'utf8' });
}

// pactl's JSON list of sinks, sources, sink-inputs or source-outputs.
function pactlJson(daemon, what) {
  const run = pactl(daemon, ['-f', 'json', 'list', what]);
  assert.equal(run.status, 0, run.stderr);
  return JSON.parse(run.stdout);
}

// Descriptions by index from the plain listing: pactl's JSON form loses
// non-ASCII ones.
function descriptions(daemon, what) {
  const run = pactl(daemon, ['list', what]);
  assert.equal(run.status, 0, run.stderr);
  const out = new Map();
  let index = null;
  for (const line of run.stdout.split('\n')) {
    const head = /^(?:Sink|Source) #(\d+)$/.exec(line);
    if (head) index = Number(head[1]);
    const description = /^\tDescription: (.*)$/.exec(line);
    if (description && index !== null) out.set(index, description[1]);
  }
  return out;
}

// What the agent should list for the daemon's sinks or sources: the default
// one first as "default (...)", then the others in the daemon's order; the
// id is the daemon's index.
function expectedAudio(daemon, what, kind) {
  const list = pactlJson(daemon, what);
  const names = descriptions(daemon, what);
  const fallback = pactl(daemon, [what === 'sinks' ? 'get-default-sink' : 'get-default-source']).stdout.trim();
  const entry = (d, label) => ({ deviceId: String(d.index), label, kind });
  const first = list.filter((d) => d.name === fallback).map((d) => entry(d, `default (${names.get(d.index)})`));
  return first.concat(list.filter((d) => d.name !== fallback).map((d) => entry(d, names.get(d.index))));
}

// The bytes of a label as a 127-byte buffer keeps them: the whole text, or
// its longest prefix of whole characters that fits.
function cut(label) {
  let out = '';
  for (const ch of label) {
    if (Buffer.byteLength(out + ch) > 127) break;
    out += ch;
  }
  return out;
}

let tmp;
let service;
let agent;

function selectDevice(deviceId, kind) {
  return command(agent.page, { command: 'selectDevice', device: { deviceId, kind } });
}

// The agent's own stream among the daemon's sink-inputs or source-outputs.
function ownStream(what) {
  const pid = String(agent.host.proc.pid);
  return pactlJson(agent.pulse, what).find((s) => s.properties
    && s.properties['application.process.id'] === pid);
}

before(async () => {
  if (skip) return;
  tmp = fs.mkdtempSync('/tmp/kovrant-devices-e2e-');
  service = await startLoopbackService(loopbackService);
  const sandbox = makeSandbox(genCert, 'kovrant-devices-');
  const pulse = await startPulse(tmp);
  sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir,
    KOVRANT_SYNTHETIC_CAMERA: 'pattern@320x240,pattern@160x120' };
  const host = await startAgent(testHost, sandbox, ['--test-zelk', `127.0.0.1:${service.controlPort}`]);
  const page = await connect(`ws://127.0.0.1:${host.plainPort}/`);
  agent = { sandbox, pulse, host, page };
  assert.equal((await command(page, { command: 'initialize', appID: APP_ID })).text,
    '{"command":"initialize","code":true}');
});

after(async () => {
  if (agent) {
    agent.page.close();
    const { code } = await stopAgent(agent.host, 'SIGTERM');
    assert.equal(code, 0, agent.host.stderr);
    await stopPulse(agent.pulse);
    if (!process.env.KOVRA_E2E_KEEP) agent.sandbox.remove();
  }
  if (service && service.proc.exitCode === null) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

test('getDevices lists the cameras, then the sinks, then the sources', { skip }, async () => {
  const reply = await command(agent.page, { command: 'getDevices' });
  // The text is valid UTF-8 (ws would have closed the connection otherwise;
  // checked again here on the bytes).
  const raw = agent.page.received[reply.index].data;
  assert.doesNotThrow(() => new TextDecoder('utf-8', { fatal: true }).decode(raw));
  assert.equal(reply.json.code, true, reply.text);
  const devices = reply.json.devices;
  for (const d of devices) assert.deepEqual(Object.keys(d), ['deviceId', 'label', 'kind']);

  const cameras = devices.filter((d) => d.kind === 'videoinput');
  assert.equal(cameras.length, 2, reply.text);
  assert.equal(new Set(cameras.map((d) => d.deviceId)).size, 2);
  for (const camera of cameras) assert.ok(camera.deviceId.length > 0 && camera.label.length > 0);

  const expected = cameras
    .concat(expectedAudio(agent.pulse, 'sinks', 'audiooutput'))
    .concat(expectedAudio(agent.pulse, 'sources', 'audioinput'))
    .map((d) => ({ ...d, label: cut(d.label) }));
  assert.deepEqual(devices, expected);
  // The long name arrived cut on a character boundary, not dropped.
  const long = devices.find((d) => d.kind === 'audiooutput' && d.label.startsWith('жж'));
  assert.ok(long, reply.text);
  assert.equal(long.label, 'ж'.repeat(63));
});

test('selectDevice answers 2 for an unknown kind or an empty id', { skip }, async () => {
  for (const [id, kind] of [['spk', 'camera'], ['', 'audiooutput'], ['x', 'speaker']]) {
    assert.equal((await selectDevice(id, kind)).text, '{"command":"selectDevice","code":2}', `${id} ${kind}`);
  }
});

// The ids a page has are the ones "getDevices" listed.
async function listedAudio() {
  const reply = await command(agent.page, { command: 'getDevices' });
  assert.equal(reply.json.code, true, reply.text);
  const of = (kind) => reply.json.devices.filter((d) => d.kind === kind);
  return { outputs: of('audiooutput'), inputs: of('audioinput') };
}

test('selectDevice takes the ids getDevices listed: the agent\'s streams move to spk2 and mic2', { skip }, async () => {
  const join = await command(agent.page, { command: 'joinChannel', channelKey: APP_ID, channelName: 'devices' });
  assert.match(join.text, /"code":true/);
  assert.equal((await command(agent.page, { command: 'unmuteLocal' })).text,
    '{"command":"unmuteLocal","code":true}');
  const sinks = pactlJson(agent.pulse, 'sinks');
  const sources = pactlJson(agent.pulse, 'sources');
  const sinkIndex = (name) => sinks.find((s) => s.name === name).index;
  const sourceIndex = (name) => sources.find((s) => s.name === name).index;
  const { outputs, inputs } = await listedAudio();
  const idOf = (list, label) => {
    const entry = list.find((d) => d.label === label);
    assert.ok(entry, `${label} in ${JSON.stringify(list)}`);
    return entry.deviceId;
  };

  // The device in use before any choice is the one the list's default entry
  // names by its id.
  await waitUntil(() => ownStream('sink-inputs') !== undefined, 'the agent\'s playback stream');
  assert.equal(outputs[0].label, 'default (spk)');
  assert.equal(String(ownStream('sink-inputs').sink), outputs[0].deviceId);
  const spk2 = idOf(outputs, 'spk2');
  assert.equal(spk2, String(sinkIndex('spk2')));
  assert.equal((await selectDevice(spk2, 'audiooutput')).text,
    '{"command":"selectDevice","code":true}');
  await waitUntil(() => { const s = ownStream('sink-inputs'); return s && s.sink === sinkIndex('spk2'); },
    'the playback stream on spk2');

  await waitUntil(() => ownStream('source-outputs') !== undefined, 'the agent\'s recording stream');
  assert.equal(inputs[0].label, 'default (Monitor of mic)');
  assert.equal(String(ownStream('source-outputs').source), inputs[0].deviceId);
  const mic2 = idOf(inputs, 'Monitor of mic2');
  assert.equal(mic2, String(sourceIndex('mic2.monitor')));
  assert.equal((await selectDevice(mic2, 'audioinput')).text,
    '{"command":"selectDevice","code":true}');
  await waitUntil(() => { const s = ownStream('source-outputs'); return s && s.source === sourceIndex('mic2.monitor'); },
    'the recording stream on mic2');
  // Only one stream each: the old ones were closed, not left beside.
  const pid = String(agent.host.proc.pid);
  for (const what of ['sink-inputs', 'source-outputs']) {
    assert.equal(pactlJson(agent.pulse, what).filter((s) => s.properties['application.process.id'] === pid).length, 1, what);
  }
});

test('a device id with quotes is one id: the streams stay where they are', { skip }, async () => {
  const pid = String(agent.host.proc.pid);
  const before = { sink: ownStream('sink-inputs').sink, source: ownStream('source-outputs').source };
  // Taken (the write is queued for the engine thread); no such device.
  assert.equal((await selectDevice('x","recordingDevice":"0', 'audiooutput')).text,
    '{"command":"selectDevice","code":true}');
  // A choice after it is carried out after it: once spk is back, the
  // refused id has been handled. spk comes back by the id the list's
  // default entry gave.
  const spk = pactlJson(agent.pulse, 'sinks').find((s) => s.name === 'spk').index;
  assert.notEqual(before.sink, spk);
  const { outputs } = await listedAudio();
  assert.equal(outputs[0].label, 'default (spk)');
  assert.equal((await selectDevice(outputs[0].deviceId, 'audiooutput')).text,
    '{"command":"selectDevice","code":true}');
  await waitUntil(() => { const s = ownStream('sink-inputs'); return s && s.sink === spk; },
    'the playback stream back on spk');
  assert.equal(ownStream('source-outputs').source, before.source);
  for (const what of ['sink-inputs', 'source-outputs']) {
    assert.equal(pactlJson(agent.pulse, what).filter((s) => s.properties['application.process.id'] === pid).length, 1, what);
  }
});

test('selectDevice chooses the second camera', { skip }, async () => {
  const reply = await command(agent.page, { command: 'getDevices' });
  const cameras = reply.json.devices.filter((d) => d.kind === 'videoinput');
  assert.equal(cameras.length, 2, reply.text);
  const log = path.join(agent.sandbox.tmp, 'data', 'Kovrant', 'Logs', 'Kovrant.log');
  const chosen = 'setCaptureDevice: index=1';
  const before = fs.readFileSync(log, 'utf8').split(chosen).length;
  assert.equal((await selectDevice(cameras[1].deviceId, 'videoinput')).text,
    '{"command":"selectDevice","code":true}');
  // The video engine took the second camera of its list.
  await waitUntil(() => fs.readFileSync(log, 'utf8').split(chosen).length > before,
    'the camera choice in the engine log');
});
