'use strict';
// The examples of docs/protocol.md against a running agent: every example
// whose command a page can send on one control connection (before a join,
// in a channel of the loopback service, and its leave) is read from the
// document, sent as it stands, and each answer and event the document shows
// after it ("→" lines) must arrive with the code it shows. Examples that
// need a device, a window, a video connection or another user are checked
// by their own end-to-end tests and listed in ELSEWHERE; a command example
// that is neither checked here nor listed there fails the test, so a new
// example can't go unchecked.
//
//   node protocol_examples_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const {
  makeSandbox, startAgent, stopAgent, connect, expectText, startLoopbackService, withTimeout,
} = require('./e2e_helpers');

const [testHost, genCert, loopbackService] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService) {
  console.error('usage: node protocol_examples_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE');
  process.exit(2);
}

const DOC = path.join(__dirname, '..', '..', 'docs', 'protocol.md');
// Commands whose examples other tests check: video connections
// (video_channel_e2e, browser_e2e), devices (devices_e2e), windows
// (windows_e2e), a remote user's stream (video_call_e2e), the video
// statistics (no answer); and what the agent sends under a command name
// (join_e2e, video_call_e2e).
const ELSEWHERE = new Set(['preview', 'subscribe', 'videoStat', 'getDevices', 'selectDevice',
  'getWindows', 'startScreenSharing', 'onAddVideoStream', 'onPeerLeave']);
// The order a page meets them in: before the join, the join, in the
// channel, the leave, and the settings of a next call after it.
const BEFORE_JOIN = ['initialize', 'getVersion', 'startRecording', 'setVideoProfile'];
const IN_CHANNEL = ['renewChannelKey', 'enableAudio', 'enableLocalVideo', 'muteLocal', 'setParameters'];
const AFTER_LEAVE = ['setChannelProfile', 'setClientRole', 'setEncryptionMode', 'setEncryptionSecret',
  'enableDualStreamMode'];

// [{ command, message, expected: [{ command | event, code }] }] in the
// document's order: a four-space line holding one command, then its "→"
// lines (a trailing note such as "(later)" is not part of the JSON).
function examples() {
  const lines = fs.readFileSync(DOC, 'utf8').split('\n');
  const found = [];
  for (let i = 0; i < lines.length; i++) {
    const m = /^    (\{"command":.*\})\s*(\(.*\))?$/.exec(lines[i]);
    if (!m) continue;
    let message;
    try { message = JSON.parse(m[1]); } catch (err) { continue; }
    const expected = [];
    for (let j = i + 1; j < lines.length && /^    → /.test(lines[j]); j++) {
      const answer = /^    → (\{.*\})\s*(\(.*\))?$/.exec(lines[j]);
      if (!answer) { expected.push(null); continue; }  // an answer over several lines
      try { expected.push(JSON.parse(answer[1])); } catch (err) { expected.push(null); }
    }
    found.push({ command: message.command, message, expected, line: i + 1 });
  }
  return found;
}

let sandbox;
let service;
let host;

before(async () => {
  sandbox = makeSandbox(genCert, 'kovrant-examples-');
  service = await startLoopbackService(loopbackService);
  host = await startAgent(testHost, sandbox,
    ['--test-media-engine', '--test-zelk', `127.0.0.1:${service.controlPort}`]);
});

after(async () => {
  if (host) await stopAgent(host, 'SIGTERM');
  if (service) {
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
  }
  if (sandbox) sandbox.remove();
});

test('every code in the examples of docs/protocol.md is what the agent answers', async () => {
  const byCommand = new Map();
  for (const e of examples()) {
    if (!byCommand.has(e.command)) byCommand.set(e.command, []);
    byCommand.get(e.command).push(e);
  }
  const order = [...BEFORE_JOIN, 'joinChannel', ...IN_CHANNEL, 'leaveChannel', ...AFTER_LEAVE];
  for (const command of byCommand.keys()) {
    assert.ok(order.includes(command) || ELSEWHERE.has(command),
      `docs/protocol.md has an example of "${command}" that no test checks`);
  }

  const page = await connect(`ws://127.0.0.1:${host.plainPort}/`);
  const checked = [];
  for (const command of order) {
    for (const example of byCommand.get(command) || []) {
      // A message shown without its answer, or an answer over several lines.
      if (example.expected.length === 0 || example.expected.includes(null)) continue;
      const from = page.received.length;
      page.send(JSON.stringify(example.message));
      for (const want of example.expected) {
        const what = `docs/protocol.md:${example.line}: ${JSON.stringify(want)}`;
        const pred = want.command !== undefined
          ? (m) => m.command === want.command
          : (m) => m.event === want.event && m.code === want.code;
        // A deferred answer may take the engine's own time-outs (10 s).
        const got = await expectText(page, pred, what, 15000, from);
        assert.equal(got.json.code, want.code, `${what}: the agent answered ${got.text}`);
      }
      checked.push(command);
    }
  }
  // The document's own examples of the main paths are among them.
  for (const command of ['initialize', 'joinChannel', 'startRecording', 'setParameters', 'leaveChannel']) {
    assert.ok(checked.includes(command), `no example of ${command} was checked`);
  }
  page.close();
});
