'use strict';
// Measures a two-way call by hand (not a test): the CPU each agent takes
// over 60 s while both talk, and the mouth-to-ear latency of the call from
// one recording that holds a chirp and its copy through the call.
//
//   cd tests/e2e && npm ci && node voice_call_measure.js \
//     [--cpu-only] KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE [SECONDS] [CHIRPS]
//
// One private PulseAudio daemon serves both agents (never the desktop's).
// Its stereo null sink "both" has two one-channel halves: the sink "mouth"
// (left) and the sink "ear" (right). Agent A records from mouth's monitor
// and plays into "spkA"; agent B records from "micB" (silent but while both
// talk) and plays into ear. Each agent opens its streams on the server's
// default devices, so the defaults are set for A, A joins, then for B. A
// chirp played into
// mouth and its copy out of B land in the same recording of both's monitor,
// rendered by the same sink cycle, so their distance is the time from A's
// microphone to B's speaker: capture buffering, processing, Opus, the
// loopback service, the jitter buffer and B's playout buffering (a null
// sink has no converter or hardware delay of its own).
//
// With --cpu-only (anywhere in the arguments) the rig is built for the CPU
// figure alone and the latency measure is left out: each agent has a
// microphone and a speaker of its own (null sinks "micA"/"spkA" and
// "micB"/"spkB", the agent recording the mic's monitor), nothing shared, and
// every stream keeps the latency it asks for. In the default rig agent A's
// microphone is a half of the sink B plays into, so A is handed capture in
// the pieces of B's small playout latency, which a real microphone would not
// do.
//
// Prints one JSON line per measure and a summary; writes nothing outside a
// temporary directory (kept with KOVRA_E2E_KEEP=1).

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const {
  makeSandbox, startAgent, stopAgent, connect, waitForText, command, startLoopbackService, withTimeout,
  waitUntil, sleep,
} = require('./e2e_helpers');
const { startPulse } = require('./call_helpers');

const CPU_ONLY = process.argv.includes('--cpu-only');
const [testHost, genCert, loopbackService, secondsArg, chirpsArg] =
  process.argv.slice(2).filter((a) => a !== '--cpu-only');
if (!testHost || !genCert || !loopbackService) {
  console.error('usage: node voice_call_measure.js [--cpu-only] KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE [SECONDS] [CHIRPS]');
  process.exit(2);
}
const SECONDS = Number(secondsArg || 60);
const CHIRPS = Number(chirpsArg || 30);
if (!(SECONDS > 0 && SECONDS <= 600) || !(CHIRPS >= 3 && CHIRPS <= 200)) {
  console.error('SECONDS must be in (0, 600] and CHIRPS in [3, 200]');
  process.exit(2);
}
const PYTHON = '/usr/bin/python3';
const ANALYSE = path.join(__dirname, 'voice_call_measure.py');
const APP_ID = '0123456789abcdef0123456789abcdef';
const JOIN_REPLY = /^\{"command":"joinChannel","uid":(\d+),"code":true\}$/;
const CLK_TCK = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

const PULSE_CONFIG = `load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=both rate=48000 channels=2 channel_map=front-left,front-right
load-module module-remap-sink sink_name=mouth master=both channels=1 master_channel_map=front-left channel_map=mono
load-module module-remap-sink sink_name=ear master=both channels=1 master_channel_map=front-right channel_map=mono
load-module module-null-sink sink_name=spkA rate=48000 channels=1
load-module module-null-sink sink_name=micB rate=48000 channels=1
set-default-sink spkA
set-default-source mouth.monitor
`;

// The CPU-only rig: two separate microphones and speakers.
const PULSE_CONFIG_CPU_ONLY = `load-module module-native-protocol-unix auth-anonymous=1
load-module module-null-sink sink_name=micA rate=48000 channels=1
load-module module-null-sink sink_name=spkA rate=48000 channels=1
load-module module-null-sink sink_name=micB rate=48000 channels=1
load-module module-null-sink sink_name=spkB rate=48000 channels=1
set-default-sink spkA
set-default-source micA.monitor
`;

function run(cmd, args, env) {
  const r = spawnSync(cmd, args, { env, encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`${cmd} ${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}

// The agent's streams with the device each is connected to:
// [{ kind: 'sink-input'|'source-output', pid, device }].
function streamsOf(daemon) {
  const names = {};
  for (const what of ['sinks', 'sources']) {
    for (const line of run('/usr/bin/pactl', ['list', 'short', what], daemon.env).split('\n')) {
      const f = line.split('\t');
      if (f.length > 1) names[`${what}:${f[0]}`] = f[1];
    }
  }
  const out = [];
  for (const [kind, owner, table] of [['sink-inputs', 'Sink', 'sinks'], ['source-outputs', 'Source', 'sources']]) {
    const text = run('/usr/bin/pactl', ['list', kind], daemon.env);
    for (const block of text.split(/\n(?=(?:Sink Input|Source Output) #)/)) {
      const pid = /application\.process\.id = "(\d+)"/.exec(block);
      const dev = new RegExp(`\\n\\s*${owner}: (\\d+)`).exec(block);
      if (pid && dev) out.push({ kind: kind.slice(0, -1), pid: Number(pid[1]), device: names[`${table}:${dev[1]}`] });
    }
  }
  return out;
}

// The agents' streams cannot be moved (they ask the server not to), and
// each opens them on the server's default devices: so the defaults are set
// for one agent, it joins and opens its streams, then the next.
async function joinOn(daemon, agent, source, sink) {
  run('/usr/bin/pactl', ['set-default-source', source], daemon.env);
  run('/usr/bin/pactl', ['set-default-sink', sink], daemon.env);
  const reply = await command(agent.page, { command: 'initialize', appID: APP_ID });
  if (reply.text !== '{"command":"initialize","code":true}') throw new Error(`initialize: ${reply.text}`);
  await command(agent.page, { command: 'setParameters', parameters: JSON.stringify({ 'rtc.audio.codec': 'OPUS' }) });
  const from = agent.page.received.length;
  agent.page.send(JSON.stringify({ command: 'joinChannel', channelKey: APP_ID, channelName: 'demo' }));
  const join = await waitForText(agent.page, (j) => j.command === 'joinChannel', 'the join reply', undefined, from);
  if (!JOIN_REPLY.test(join.text)) throw new Error(`join failed: ${join.text}`);
  await command(agent.page, { command: 'unmuteLocal' });
  await waitUntil(() => {
    const s = streamsOf(daemon).filter((x) => x.pid === agent.pid);
    return s.some((x) => x.kind === 'sink-input') && s.some((x) => x.kind === 'source-output');
  }, `agent ${agent.name} to open its streams`, 20000);
  for (const s of streamsOf(daemon).filter((x) => x.pid === agent.pid)) {
    const want = s.kind === 'sink-input' ? sink : source;
    if (s.device !== want) throw new Error(`agent ${agent.name}'s ${s.kind} is on ${s.device}, not ${want}`);
  }
}

function cpuTicks(pid) {
  // Fields after the command name: utime and stime are the 12th and 13th.
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);
}

// Per thread of a process: name, context switches (voluntary: the thread
// slept and was woken) and CPU ticks, keyed by thread id.
function threadsOf(pid) {
  const out = {};
  for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      out[tid] = {
        name: /^Name:\t(.*)$/m.exec(status)[1],
        wakeups: Number(/^voluntary_ctxt_switches:\t(\d+)$/m.exec(status)[1]),
        ticks: Number(fields[11]) + Number(fields[12]),
      };
    } catch (err) {
      // A thread that ended between the listing and the read.
    }
  }
  return out;
}

// The busiest threads over an interval: wakeups per second and % of a core.
function threadRates(before, after, seconds) {
  const rows = [];
  for (const [tid, a] of Object.entries(after)) {
    const b = before[tid] || { wakeups: 0, ticks: 0 };
    rows.push({
      thread: a.name,
      wakeups_per_second: Math.round((a.wakeups - b.wakeups) / seconds),
      percent_of_one_core: Number((100 * (a.ticks - b.ticks) / CLK_TCK / seconds).toFixed(1)),
    });
  }
  return rows.filter((r) => r.wakeups_per_second > 0 || r.percent_of_one_core > 0)
    .sort((x, y) => y.wakeups_per_second - x.wakeups_per_second);
}

function play(daemon, sink, file) {
  const p = spawn('/usr/bin/paplay', ['-d', sink, file], { env: daemon.env, stdio: 'ignore' });
  return new Promise((resolve, reject) => p.on('exit', (code) =>
    (code === 0 ? resolve() : reject(new Error(`paplay ended ${code}`)))));
}

async function main() {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'kovrant-call-measure-'));
  const service = await startLoopbackService(loopbackService);
  const pulse = await startPulse(tmp, CPU_ONLY ? PULSE_CONFIG_CPU_ONLY : PULSE_CONFIG);
  const agents = [];
  try {
    for (const name of ['A', 'B']) {
      const sandbox = makeSandbox(genCert, `kovrant-measure-${name}-`);
      sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir };
      const host = await startAgent(testHost, sandbox, ['--test-zelk', `127.0.0.1:${service.controlPort}`]);
      const page = await connect(`ws://127.0.0.1:${host.plainPort}/`);
      agents.push({ name, sandbox, host, page, pid: host.proc.pid });
    }
    const [A, B] = agents;
    const micA = CPU_ONLY ? 'micA' : 'mouth';
    await joinOn(pulse, A, `${micA}.monitor`, 'spkA');
    await joinOn(pulse, B, 'micB.monitor', CPU_ONLY ? 'spkB' : 'ear');
    await sleep(2000);

    // Both talk: espeak-ng speech looped to SECONDS into each microphone.
    const speechA = path.join(tmp, 'a.wav');
    const speechB = path.join(tmp, 'b.wav');
    run('/usr/bin/espeak-ng', ['-w', path.join(tmp, 'a0.wav'), '-s', '150',
      'Two agents talk through the loopback service while the measurement counts their time.']);
    run('/usr/bin/espeak-ng', ['-w', path.join(tmp, 'b0.wav'), '-s', '140', '-v', 'en+f3',
      'The other side answers with a sentence of its own and keeps talking for a minute.']);
    for (const [src, dst] of [['a0.wav', speechA], ['b0.wav', speechB]]) {
      run('/usr/bin/sox', [path.join(tmp, src), '-r', '48000', '-c', '1', dst, 'pad', '0', '0.4',
        'repeat', '40', 'trim', '0', String(SECONDS)]);
    }
    const before = agents.map((a) => cpuTicks(a.pid));
    const threadsBefore = agents.map((a) => threadsOf(a.pid));
    const wallStart = process.hrtime.bigint();
    await Promise.all([play(pulse, micA, speechA), play(pulse, 'micB', speechB)]);
    const wall = Number(process.hrtime.bigint() - wallStart) / 1e9;
    const after = agents.map((a) => cpuTicks(a.pid));
    const threadsAfter = agents.map((a) => threadsOf(a.pid));
    const cpu = agents.map((a, i) => ({
      agent: a.name,
      cpu_seconds: (after[i] - before[i]) / CLK_TCK,
      wall_seconds: Number(wall.toFixed(2)),
      percent_of_one_core: Number((100 * (after[i] - before[i]) / CLK_TCK / wall).toFixed(2)),
    }));
    for (const c of cpu) console.log(JSON.stringify({ measure: 'cpu', ...c }));
    agents.forEach((a, i) => console.log(JSON.stringify({
      measure: 'threads', agent: a.name, threads: threadRates(threadsBefore[i], threadsAfter[i], wall),
    })));

    if (CPU_ONLY) return;

    // Latency: chirps into A's microphone, B's microphone silent.
    const chirps = path.join(tmp, 'chirps.wav');
    run(PYTHON, [ANALYSE, 'make', chirps, String(CHIRPS)]);
    const recording = path.join(tmp, 'both.wav');
    const rec = spawn('/usr/bin/parec', ['-d', 'both.monitor', '--rate=48000', '--channels=2',
      '--format=s16le', '--file-format=wav', recording], { env: pulse.env, stdio: 'ignore' });
    const recEnded = new Promise((resolve) => rec.on('exit', resolve));
    await sleep(500);
    await play(pulse, 'mouth', chirps);
    await sleep(1500);
    rec.kill('SIGINT');
    await withTimeout(recEnded, 'parec to end');
    const latency = JSON.parse(run(PYTHON, [ANALYSE, 'latency', chirps, recording]));
    console.log(JSON.stringify({ measure: 'mouth_to_ear', ...latency }));
  } finally {
    for (const a of agents) {
      a.page.close();
      await stopAgent(a.host, 'SIGTERM').catch(() => {});
      if (!process.env.KOVRA_E2E_KEEP) a.sandbox.remove();
    }
    if (pulse.proc.exitCode === null) {
      pulse.proc.kill('SIGTERM');
      await withTimeout(pulse.exited, 'the sound server to end').catch(() => {});
    }
    if (service.proc.exitCode === null) {
      service.proc.kill('SIGTERM');
      await withTimeout(service.exited, 'the loopback service to end').catch(() => {});
    }
    if (!process.env.KOVRA_E2E_KEEP) fs.rmSync(tmp, { recursive: true, force: true });
    else console.log(`# kept ${tmp}`);
  }
}

main().catch((err) => {
  console.error(err.stack || String(err));
  process.exit(1);
});
