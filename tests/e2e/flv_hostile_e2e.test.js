'use strict';
// A hostile HTTP-FLV server against the agent, as a page that may name any
// stream URL would bring one on: a test host with the real media engine in
// a channel of the loopback service plays, in turn, a flood of AVC sequence
// headers (65,000-byte SPS at 20 MB/s for 30 s), one HTTP chunk that never
// ends, and garbage (flv_hostile_server.py, each for up to 30 s). For each:
// the agent's resident memory stays within 32 MB of where it began (read
// from /proc), the agent closes the connection within a second of its
// bound (4 MiB of one chunk; for garbage, the largest playable tag, so
// within a second of the start), the player writes a few dozen lines to the
// engine log at most, and the page hears the stream end
// ({"event":"warning","code":1}). A URL the player refuses is answered with
// warning 2. Afterwards a good stream plays: the page is shown its pictures.
//
//   node flv_hostile_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA
//
// Skips (exit 0 with a note) where ffmpeg or pulseaudio is missing.

const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { stopAgent, expectText, waitUntil, sleep } = require('./e2e_helpers');
const { stopPulse } = require('./call_helpers');
const { startStreamServer, expectOk, joinForStream } = require('./flv_helpers');

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node flv_hostile_e2e.test.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}

const FFMPEG = '/usr/bin/ffmpeg';
const WIDTH = 320;
const HEIGHT = 240;
const RSS_SLACK_KB = 32 * 1024;
// The player's first start takes its own memory once (decoder, threads,
// buffers: about 28 MB within the first 1.5 s here, more on a slow machine),
// so what a stream adds is measured from two seconds into it; a stream that
// ends sooner is measured from its start.
const RSS_SETTLE_MS = 2000;
const MAX_LOG_LINES = 40;
const missing = [FFMPEG, '/usr/bin/pulseaudio', '/usr/bin/pactl']
  .filter((tool) => !fs.existsSync(tool)).map((tool) => path.basename(tool));
const skip = missing.length ? `missing: ${missing.join(', ')}` : false;

let tmp;
let sandbox;
let pulse;
let service;
let host;
let server;
let report;
let page;
let video;

function rssKb(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) : 0;
}

// The engine log's files and their texts.
function engineLog() {
  const dir = path.join(sandbox.tmp, 'data', 'Kovrant', 'Logs');
  const files = new Map();
  if (fs.existsSync(dir)) {
    for (const f of fs.readdirSync(dir)) files.set(f, fs.readFileSync(path.join(dir, f), 'utf8'));
  }
  return files;
}

// What the log's files gained since then (a file that rolled over: all of it).
function logSince(then) {
  let added = '';
  for (const [f, text] of engineLog()) {
    const old = then.get(f) || '';
    added += text.startsWith(old) ? text.slice(old.length) : text;
  }
  return added;
}

// The lines the player and its HTTP request wrote in text (the call's own
// media lines go on beside them at their own pace).
function playerLines(text) {
  return text.split('\n').filter((l) =>
    /HTTP[-_]FLV|http on|response|chunk|unparsed|reserve buffer|bytes from buffer/.test(l));
}

function reports() {
  if (!fs.existsSync(report)) return [];
  return fs.readFileSync(report, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}

function play(url) {
  return expectOk(page, { command: 'setParameters',
    parameters: JSON.stringify({ 'rtc.api.video.start_play_stream': url }) });
}

// Binary messages of the video connection come four to a picture.
function pictureCount() {
  return Math.floor(video.received.filter((m) => m.isBinary).length / 4);
}

before(async () => {
  if (skip) return;
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-flv-hostile-'));
  report = path.join(tmp, 'report.jsonl');
  const flv = path.join(tmp, 'good.flv');
  const made = spawnSync(FFMPEG, ['-v', 'error', '-f', 'lavfi', '-i', `testsrc=size=${WIDTH}x${HEIGHT}:rate=25`,
    '-f', 'lavfi', '-i', 'sine=frequency=440:sample_rate=32000', '-t', '3', '-c:v', 'libx264', '-g', '25',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '1', '-f', 'flv', '-y', flv],
  { encoding: 'utf8' });
  assert.equal(made.status, 0, made.stderr);
  server = await startStreamServer('flv_hostile_server.py', [flv, report]);
  const parts = {};
  try {
    await joinForStream({ testHost, genCert, loopbackService, testPa, tmp, prefix: 'kovrant-flv-hostile-agent-',
      channel: 'flv-hostile', width: WIDTH, height: HEIGHT }, parts);
  } finally {
    ({ service, sandbox, pulse, host, page, video } = parts);
  }
});

after(async () => {
  if (video) video.close();
  if (page) page.close();
  if (host) {
    const { code } = await stopAgent(host);
    assert.equal(code, 0, host.stderr);
  }
  await stopPulse(pulse);
  if (server) server.proc.kill('SIGTERM');
  if (service) service.proc.kill('SIGTERM');
  if (tmp && !process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
});

const streams = [
  { path: '/headers', bound: null, told: false },
  { path: '/endless', bound: 'passed4', told: true },
  { path: '/garbage', bound: 'began', told: true },
];

for (const s of streams) {
  test(`a stream of ${s.path.slice(1)} neither grows the agent nor floods its log`, { skip }, async (t) => {
    const pid = host.proc.pid;
    const startRss = rssKb(pid);
    const startLog = engineLog();
    const from = page.received.length;
    const reported = reports().length;
    await play(`http://127.0.0.1:${server.port}${s.path}`);
    const playedAt = Date.now();
    let baseRss = startRss;
    let mostRss = startRss;
    let settled = false;
    const sample = () => {
      const now = rssKb(pid);
      if (!settled && Date.now() - playedAt >= RSS_SETTLE_MS) {
        settled = true;
        baseRss = now;
        mostRss = now;
      }
      mostRss = Math.max(mostRss, now);
    };
    await waitUntil(() => {
      sample();
      return reports().length > reported;
    }, `the end of ${s.path}`, 40000);
    sample();
    const r = reports()[reported];
    // The figures, for the record of a run.
    const closedIn = s.bound && r[s.bound] !== null && r.stopped !== null ? (r.stopped - r[s.bound]).toFixed(3) : '-';
    const end = r.stopped !== null ? `the agent closed it ${(r.stopped - r.began).toFixed(2)} s after its start` : 'the server ended it';
    t.diagnostic(`${s.path}: ${(r.sent / 1e6).toFixed(1)} MB sent, ${end}; ` +
      `RSS ${startRss} kB at the start, ${baseRss} kB ${settled ? 'after 2 s' : 'at the end'}, at most ${mostRss} kB ` +
      `(+${mostRss - baseRss} kB); closed ${closedIn} s after the bound`);
    assert.ok(mostRss - baseRss < RSS_SLACK_KB,
      `RSS ${startRss} kB at the start, ${baseRss} kB ${settled ? 'after 2 s' : 'at the end'}, at most ${mostRss} kB`);
    if (s.bound) {
      assert.ok(r[s.bound] !== null && r.stopped !== null, JSON.stringify(r));
      assert.ok(r.stopped - r[s.bound] < 1.0, `closed ${(r.stopped - r[s.bound]).toFixed(3)} s after the bound`);
      const told = await expectText(page, (j) => j.event === 'warning', 'the warning', 5000, from);
      assert.equal(told.json.code, 1, told.text);
      t.diagnostic(`${s.path}: the page heard ${told.text}`);
    } else {
      assert.equal(r.stopped, null, `the agent left a valid stream: ${JSON.stringify(r)}`);
    }
    await expectOk(page, { command: 'setParameters',
      parameters: JSON.stringify({ 'rtc.api.video.stop_play_stream': true }) });
    await sleep(300);
    const added = playerLines(logSince(startLog));
    t.diagnostic(`${s.path}: ${added.length} lines of the player in the engine log`);
    assert.ok(added.length <= MAX_LOG_LINES, `${added.length} lines of the player:\n${added.slice(0, 60).join('\n')}`);
  });
}

test('a refused URL is answered with warning 2; then a good stream plays', { skip }, async (t) => {
  const from = page.received.length;
  await play(`https://127.0.0.1:${server.port}/good`);
  const refused = await expectText(page, (j) => j.event === 'warning', 'the warning', 5000, from);
  assert.equal(refused.json.code, 2, refused.text);
  const before = pictureCount();
  await play(`http://127.0.0.1:${server.port}/good`);
  const playedAt = Date.now();
  await waitUntil(() => pictureCount() >= before + 20, 'twenty pictures of the good stream', 20000);
  t.diagnostic(`refused: the page heard ${refused.text}; the good stream's 20th picture came ${Date.now() - playedAt} ms after its start`);
});
