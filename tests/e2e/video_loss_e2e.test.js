'use strict';
// A call keeps its picture under packet loss: the call of scripts/demo
// (tests/e2e/demo_call.js: the loopback service, two shipped `kovrant`
// agents with synthetic cameras, two private PulseAudio daemons, two pages,
// a sentence each way) in a network namespace of its own, where nftables
// drops a share of every UDP datagram sent on lo at random, both ways, from
// the moment both pages show frames. Media crosses lo twice (sender to the
// service's edge, edge to receiver), so 10 % per datagram is about 19 % end
// to end.
//
// One case per run, in rotation (a counter file beside the build's
// programs, tests/e2e's CMake entry), or the case KOVRA_LOSS_CASE names:
//   vp8-10  VP8 over RTP at 10 %: at least 20 frames/s each way
//   vp8-3   VP8 over RTP at 3 %: at least 25 frames/s each way
//   evp-10  the private mode at 10 %: at least 0.55 of the frame rate of
//           a clean call run just before it (0.65 to 1.14 in 32 directions,
//           three below 0.75, since the repair stream takes its first
//           answer's delay whole: a direction slows where its receiver gave
//           frames up and asked for key frames, or where a report of that
//           loss turned its sender's parity on; docs/performance.md)
// and in every case: picture PSNR at least 30 dB, speech envelope
// correlation at least 0.8 (0.6 at 10 %, below), capture-to-page latency
// p95 below 400 ms. The
// figures, with the engines' own repair counts from their logs, are
// printed as "# " lines.
//
//   node video_loss_e2e.test.js KOVRANT LOOPBACK_SERVICE GEN_CERT TEST_PA ROTATION_FILE
//
// Skips where unshare, ip, nft or a network namespace with nftables are
// not available.

const { test } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const [kovrant, loopbackService, genCert, testPa, rotationFile] = process.argv.slice(2);
if (!kovrant || !loopbackService || !genCert || !testPa || !rotationFile) {
  console.error('usage: node video_loss_e2e.test.js KOVRANT LOOPBACK_SERVICE GEN_CERT TEST_PA ROTATION_FILE');
  process.exit(2);
}

const DEMO_CALL = path.join(__dirname, 'demo_call.js');
const UNSHARE = '/usr/bin/unshare';
const IP = '/usr/sbin/ip';
const NFT = '/usr/sbin/nft';
const SECONDS = 10;  // the call lasts as long as the two sentences, about 10 s

// Speech at 10 % per datagram: the envelope correlation ranged 0.74 to
// 0.93 on this loaded machine (60 directions, six below 0.8; 0.68 to 0.95
// on the build before; the private mode alone later 0.67 to 0.93 in 32,
// four below 0.8), what stays lost being a request or an answer of the
// voice's repair dropped on the way (it asks once per gap), the start of
// a talk spurt after a long silence, where the jitter buffer starts again
// with nothing buffered and answers come too late, and the frames the
// decoder plays after one it concealed, up to 10 dB too loud where its
// pitch loop runs on the concealed history (the encoder is never told a
// loss, so it scales its pitch history the least); the floor there is 0.6,
// below the lowest run with a margin (docs/performance.md); at 3 % it is
// 0.8.
const CASES = {
  'vp8-10': { codec: 'vp8', loss: 10, minFps: 20, minSpeech: 0.6 },
  'vp8-3': { codec: 'vp8', loss: 3, minFps: 25, minSpeech: 0.8 },
  'evp-10': { codec: 'evp', loss: 10, minShareOfClean: 0.55, minSpeech: 0.6 },
};
const ROTATION = ['vp8-10', 'evp-10', 'vp8-3'];
const MIN_PSNR = 30;
const MAX_LATENCY_P95 = 400;

// The case of this run: the environment's, else the next in rotation.
function caseOfRun() {
  const named = process.env.KOVRA_LOSS_CASE;
  if (named) {
    if (!CASES[named]) throw new Error(`KOVRA_LOSS_CASE names no case: ${named}`);
    return named;
  }
  let i = 0;
  try { i = Number(fs.readFileSync(rotationFile, 'utf8')) || 0; } catch (err) { i = 0; }
  try { fs.writeFileSync(rotationFile, String(i + 1)); } catch (err) { /* read-only: stays */ }
  return ROTATION[i % ROTATION.length];
}

function namespaceRefusal() {
  for (const tool of [UNSHARE, IP, NFT]) if (!fs.existsSync(tool)) return `missing ${tool}`;
  const probe = spawnSync(UNSHARE, ['-n', '/bin/sh', '-c',
    `${IP} link set lo up && ${NFT} add table inet kovraprobe`], { encoding: 'utf8' });
  if (probe.error || probe.status !== 0) {
    return `no network namespace with nftables here: ${(probe.stderr || String(probe.error)).trim()}`;
  }
  return '';
}
const refusal = namespaceRefusal();

// Lines of the engines' logs that tell what the repair did.
const REPAIR_LINES = /\[videostream\] .* repair:|FEC decoder of uid|Video receiver of uid|video repair: asked/;

// One call of demo_call.js in a namespace of its own; its report (and the
// repair lines of both engines' logs). Everything of the call stays in a
// folder of this test's own: the demo's results in out/, and its scratch
// folder in t/ (its temporary folder), where no clean-up of the machine's
// /tmp by another program reaches it by name. That the scratch folder is
// there is checked, with what the demo printed, rather than read blind.
function runCall(codec, loss, label) {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), `kovrant-loss-${label}-`));
  const out = path.join(base, 'out');
  const tmp = path.join(base, 't');
  fs.mkdirSync(tmp);
  const args = [DEMO_CALL, kovrant, loopbackService, genCert, testPa, out,
    '--seconds', String(SECONDS), '--video-codec', codec, '--keep'];
  if (loss) args.push('--loss', String(loss));
  const run = spawnSync(UNSHARE, ['-n', '/bin/sh', '-c', `${IP} link set lo up && exec "$0" "$@"`,
    process.execPath, ...args], { encoding: 'utf8', timeout: 90000, maxBuffer: 64 << 20,
    env: { ...process.env, TMPDIR: tmp } });
  const ended = run.error ? `not ended by itself (${run.error.code || run.error.message}, ` +
    `${run.signal || 'no signal'})` : `exit ${run.status}${run.signal ? `, ${run.signal}` : ''}`;
  const text = `# the demo: ${ended}\n${run.stdout}\n${run.stderr}`;
  const named = [...text.matchAll(/^demo: the scratch folder is kept: (.+)$/gm)].map((m) => m[1]);
  const scratch = named.length === 1 && named[0].startsWith(`${tmp}${path.sep}`) ? named[0] : null;
  let problem = '';
  if (named.length !== 1) problem = `the demo named ${named.length} kept scratch folders`;
  else if (!scratch) problem = `the demo kept a scratch folder outside ${tmp}: ${named[0]}`;
  else if (!fs.existsSync(scratch)) problem = `the scratch folder the demo kept is gone: ${scratch}`;
  const repair = [];
  if (!problem) {
    for (const side of fs.readdirSync(scratch).filter((n) => /^agent-[AB]-/.test(n))) {
      const logs = path.join(scratch, side, 'data', 'Kovrant', 'Logs');
      if (!fs.existsSync(logs)) continue;
      for (const file of fs.readdirSync(logs).filter((n) => /^Kovrant(_\d+)?\.log$/.test(n))) {
        for (const line of fs.readFileSync(path.join(logs, file), 'utf8').split('\n')) {
          if (REPAIR_LINES.test(line)) repair.push(`${side.slice(0, 7)} ${line.replace(/^.*?\d+; /, '')}`);
        }
      }
    }
  }
  let report = null;
  try { report = JSON.parse(fs.readFileSync(path.join(out, 'report.json'), 'utf8')); } catch (err) { /* below */ }
  return { run, text, report, repair, base, problem };
}

// A passing run leaves nothing behind; a failing one keeps the calls'
// folders (recordings, frames, the agents' logs) and names them.
function cleanUp(calls) {
  for (const call of calls) fs.rmSync(call.base, { recursive: true, force: true });
}
function keptFolders(calls) {
  return calls.map((c) => c.base).join('; ');
}

function describe(label, call) {
  const r = call.report;
  const lines = [`# ${label}: ${r.seconds.toFixed(1)} s call, video "${r.videoCodec}"`];
  if (r.loss) {
    lines.push(`#   loss on lo: ${r.loss.dropped} of ${r.loss.datagrams} UDP datagrams ` +
      `(${(100 * r.loss.dropped / Math.max(r.loss.datagrams, 1)).toFixed(1)} %)`);
  }
  for (const [direction, d] of Object.entries(r.directions)) {
    lines.push(`#   ${direction}: ${d.fps.toFixed(1)} frames/s, latency p50 ${d.latencyP50} ms ` +
      `p95 ${d.latencyP95} ms, PSNR ${d.psnr} dB, speech ${d.speechCorrelation}`);
  }
  for (const line of call.repair) lines.push(`#   ${line}`);
  console.log(lines.join('\n'));
}

function expectCall(label, call) {
  assert.ok(call.run.status === 0 && call.report && !call.problem,
    `the ${label} call failed${call.problem ? ` (${call.problem})` : ''} ` +
    `(kept: ${keptFolders([call])}):\n${call.text.slice(-4000)}`);
  describe(label, call);
}

test('a call keeps its picture and its sound under packet loss', { skip: refusal || false }, () => {
  const name = caseOfRun();
  const c = CASES[name];
  console.log(`# case ${name}: ${c.codec} at ${c.loss} % per datagram`);
  const calls = [];
  let clean = null;
  if (c.minShareOfClean) {
    clean = runCall(c.codec, 0, `${name}-clean`);
    calls.push(clean);
    expectCall(`${c.codec} clean`, clean);
  }
  const lossy = runCall(c.codec, c.loss, name);
  calls.push(lossy);
  expectCall(`${c.codec} at ${c.loss} %`, lossy);
  checkFloors(c, clean, lossy);
  cleanUp(calls);
});

function checkFloors(c, clean, lossy) {
  const kept = ` (kept: ${keptFolders(clean ? [clean, lossy] : [lossy])})`;
  const r = lossy.report;
  // The rule was in place through the call and dropped about its share.
  const share = r.loss.dropped / Math.max(r.loss.datagrams, 1);
  assert.ok(r.loss.datagrams >= 1000 && Math.abs(share - c.loss / 100) <= 0.03,
    `the loss on lo: ${JSON.stringify(r.loss)}`);
  for (const [direction, d] of Object.entries(r.directions)) {
    const floor = c.minFps || c.minShareOfClean * clean.report.directions[direction].fps;
    assert.ok(d.fps >= floor, `${direction}: ${d.fps.toFixed(1)} frames/s, below ${floor.toFixed(1)}${kept}`);
    assert.ok(d.psnr >= MIN_PSNR, `${direction}: PSNR ${d.psnr} dB, below ${MIN_PSNR}${kept}`);
    assert.ok(d.speechCorrelation >= c.minSpeech,
      `${direction}: speech correlation ${d.speechCorrelation}, below ${c.minSpeech}${kept}`);
    assert.ok(d.latencyP95 < MAX_LATENCY_P95,
      `${direction}: capture-to-page p95 ${d.latencyP95} ms, not below ${MAX_LATENCY_P95}${kept}`);
  }
  // The repair is what holds the picture: both engines asked for lost video.
  assert.equal(lossy.repair.filter((l) => /\[videostream\] .* repair: requested [1-9]/.test(l)).length, 2,
    `${lossy.repair.join('\n')}${kept}`);
}
