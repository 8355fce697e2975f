'use strict';
// What the HTTP-FLV end-to-end tests share: a python stream server of
// tests/e2e started and its port read, and a test host in a channel of the
// loopback service with the H.264 codec, its page and a video connection
// subscribed to user 1 (the player's user).

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');
const {
  makeSandbox, startAgent, connect, command, expectText, startLoopbackService, withTimeout,
} = require('./e2e_helpers');
const { startPulse } = require('./call_helpers');

const APP_ID = '0123456789abcdef0123456789abcdef';
const ORIGIN = 'http://127.0.0.1';

// Starts `/usr/bin/python3 tests/e2e/SCRIPT ARGS...`, whose first line is
// "PID PORT" (it may come in more than one piece): {proc, port}.
function startStreamServer(script, args) {
  const proc = spawn('/usr/bin/python3', [path.join(__dirname, script), ...args],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const ready = new Promise((resolve, reject) => {
    let out = '';
    const onData = (d) => {
      out += String(d);
      const end = out.indexOf('\n');
      if (end < 0) return;
      proc.stdout.off('data', onData);
      const port = Number(out.slice(0, end).trim().split(' ')[1]);
      if (Number.isInteger(port) && port > 0) resolve({ proc, port });
      else reject(new Error(`${script} printed ${JSON.stringify(out.slice(0, end))}`));
    };
    proc.stdout.on('data', onData);
    proc.once('exit', (code) => reject(new Error(`${script} ended (${code})`)));
  });
  return withTimeout(ready, 'the stream server');
}

async function expectOk(ws, message) {
  assert.equal((await command(ws, message)).text, `{"command":"${message.command}","code":true}`);
}

// A test host with the real media engine on a private PulseAudio daemon,
// joined to `channel` with the H.264 codec and local video on, its page,
// and a video connection subscribed to user 1 at width x height. Each part
// goes into `state` as soon as it exists (service, sandbox, pulse, host,
// page, video), so that the caller can stop what was made when a later
// step fails.
async function joinForStream({ testHost, genCert, loopbackService, testPa, tmp, prefix, channel,
  width, height }, state) {
  state.service = await startLoopbackService(loopbackService);
  const sandbox = state.sandbox = makeSandbox(genCert, prefix, tmp);
  const pulse = state.pulse = await startPulse(tmp, fs.readFileSync(testPa, 'utf8'));
  sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir,
    KOVRANT_SYNTHETIC_CAMERA: `pattern@${width}x${height}` };
  const host = state.host = await startAgent(testHost, sandbox,
    ['--test-zelk', `127.0.0.1:${state.service.controlPort}`, '--allow-origin', ORIGIN]);
  const url = `ws://127.0.0.1:${host.plainPort}/`;
  const page = state.page = await connect(url, { origin: ORIGIN });
  await expectOk(page, { command: 'initialize', appID: APP_ID });
  await expectOk(page, { command: 'setParameters', parameters: JSON.stringify({ 'rtc.video.codec': 'h264' }) });
  const from = page.received.length;
  page.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: channel }));
  const joined = await expectText(page, (j) => j.command === 'joinChannel', 'the join reply', 20000, from);
  assert.equal(joined.json.code, true, joined.text);
  await expectOk(page, { command: 'enableLocalVideo', enabled: true });
  await expectOk(page, { command: 'enableVideo', streamID: 0 });
  const video = state.video = await connect(url, { origin: ORIGIN });
  await expectOk(video, { command: 'subscribe', uid: 1, viewWidth: width, viewHeight: height });
  return state;
}

module.exports = { startStreamServer, expectOk, joinForStream };
