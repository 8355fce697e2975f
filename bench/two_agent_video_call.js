'use strict';
// Two agents in a video call at "720P_3" (1280x720, 30 fps): the CPU each
// agent takes (utime + stime from /proc over the window) beside what
// ffmpeg's libvpx takes to encode the same source in real-time mode at
// 1710 kb/s and decode it again, in the same run (once before the call and
// once after it, to bracket the load of a shared machine); and the capture-to-page
// latency from the synthetic camera's stamps (both pages are the npm `ws`
// client, so no browser is counted).
//
//   node bench/two_agent_video_call.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA
//
// KOVRA_BENCH_SECONDS (default 60) sets the window, KOVRA_BENCH_CODEC the
// codec ("evp" by default); pink noise plays into each agent's microphone
// unless KOVRA_BENCH_SILENT is set. With KOVRA_BENCH_PERF=FILE both agents
// are profiled over the window (`perf record -e cpu-clock -g`, which needs
// no hardware counters) and the top functions by their own samples are
// printed, memmove's share among them. Prints one line per figure; not a
// pass/fail test.

const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');

const E2E = path.join(__dirname, '..', 'tests', 'e2e');
const {
  makeSandbox, startAgent, stopAgent, connect, waitForText, startLoopbackService, withTimeout,
  sleep, waitUntil,
} = require(path.join(E2E, 'e2e_helpers'));
const { makeFrameReader } = require(path.join(E2E, 'video_frame_reader'));

const [testHost, genCert, loopbackService, testPa] = process.argv.slice(2);
if (!testHost || !genCert || !loopbackService || !testPa) {
  console.error('usage: node two_agent_video_call.js KOVRANT_TEST_HOST GEN_CERT_SCRIPT LOOPBACK_SERVICE TEST_PA');
  process.exit(2);
}
const SECONDS = Number(process.env.KOVRA_BENCH_SECONDS || 60);
const CODEC = process.env.KOVRA_BENCH_CODEC || 'evp';
const PERF = process.env.KOVRA_BENCH_PERF || '';
const WIDTH = 1280;
const HEIGHT = 720;
const FRAMES = 60;
const APP_ID = '0123456789abcdef0123456789abcdef';
const ORIGIN = 'http://127.0.0.1:8000';
const TICKS = Number(spawnSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).stdout.trim()) || 100;

function cpuSeconds(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / TICKS;  // utime, stime
}

// Per thread of a process: CPU seconds and context switches (voluntary ones
// are the thread's own waits, so they count its wakeups), keyed by thread id.
function threadSamples(pid) {
  const threads = new Map();
  let tids = [];
  try { tids = fs.readdirSync(`/proc/${pid}/task`); } catch (e) { return threads; }
  for (const tid of tids) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
      const name = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const voluntary = Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]);
      threads.set(tid, { name, cpu: (Number(fields[11]) + Number(fields[12])) / TICKS, voluntary });
    } catch (e) {
      // The thread ended between the listing and the read.
    }
  }
  return threads;
}

// Threads of one name taken together: CPU over the window and wakeups a
// second (a thread made during the window counts from zero).
function threadTable(before, after, elapsed) {
  const rows = new Map();
  for (const [tid, t] of after) {
    const b = before.get(tid) || { cpu: 0, voluntary: 0 };
    const r = rows.get(t.name) || { name: t.name, count: 0, cpu: 0, wakeups: 0, each: [] };
    r.count += 1;
    r.cpu += t.cpu - b.cpu;
    r.wakeups += (t.voluntary - b.voluntary) / elapsed;
    r.each.push(t.cpu - b.cpu);
    rows.set(t.name, r);
  }
  return [...rows.values()].sort((x, y) => y.cpu - x.cpu);
}

// CPU seconds (user + system) of a command, from GNU time's output.
function timedRun(args) {
  const run = spawnSync('/usr/bin/time', ['-f', '%U %S', ...args], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${args[0]} failed: ${run.stderr}`);
  const [user, sys] = run.stderr.trim().split('\n').pop().split(' ').map(Number);
  return user + sys;
}

async function startPulse(tmp) {
  const dir = fs.mkdtempSync(path.join(tmp, 'pulse-'));
  const config = fs.readFileSync(testPa, 'utf8').split('@PIPE@').join(path.join(dir, 'pipe.fifo'));
  fs.writeFileSync(path.join(dir, 'test.pa'), config);
  const env = { ...process.env, XDG_RUNTIME_DIR: dir, HOME: dir };
  delete env.PULSE_SERVER;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const proc = spawn('/usr/bin/pulseaudio', ['-n', '-F', path.join(dir, 'test.pa'), '--daemonize=no',
    '--exit-idle-time=-1', '--use-pid-file=no'], { env, stdio: 'ignore' });
  const server = `unix:${dir}/pulse/native`;
  await waitUntil(() => spawnSync('/usr/bin/pactl', ['info'], { env: { ...env, PULSE_SERVER: server } })
    .status === 0, 'the sound server', 15000);
  return { proc, dir, server, env: { ...env, PULSE_SERVER: server } };
}

async function command(ws, message) {
  const from = ws.received.length;
  ws.send(JSON.stringify(message));
  const reply = await waitForText(ws, (j) => j.command === message.command, message.command, 20000, from);
  return reply.json;
}

// CPU seconds of ffmpeg's libvpx encoding SECONDS of the source in real-time
// mode (one thread, 1710 kb/s) and of decoding the result.
function runReference(tmp, source) {
  const webm = path.join(tmp, 'ref.webm');
  const loops = Math.ceil((SECONDS * 30) / FRAMES);
  const encode = timedRun(['ffmpeg', '-v', 'error', '-stream_loop', String(loops), '-f', 'rawvideo',
    '-pix_fmt', 'nv12', '-s', `${WIDTH}x${HEIGHT}`, '-r', '30', '-i', source, '-t', String(SECONDS),
    '-c:v', 'libvpx', '-deadline', 'realtime', '-cpu-used', '8', '-b:v', '1710k', '-threads', '1',
    '-y', webm]);
  const decode = timedRun(['ffmpeg', '-v', 'error', '-threads', '1', '-i', webm, '-f', 'null', '-']);
  return { encode, decode, total: encode + decode };
}

// The functions with the most samples of their own, memmove's beside them.
function printProfile(file) {
  const run = spawnSync('/usr/bin/perf', ['report', '-i', file, '--no-children', '--sort', 'sym',
    '--stdio', '-g', 'none', '--percent-limit', '0.3'], { encoding: 'utf8', maxBuffer: 64 << 20 });
  if (run.status !== 0) throw new Error(`perf report failed: ${run.stderr}`);
  const rows = run.stdout.split('\n').filter((l) => /^\s+[\d.]+%/.test(l))
    .map((l) => /^\s+([\d.]+)%\s+\[.\]\s+(.*)$/.exec(l)).filter(Boolean)
    .map((m) => ({ share: Number(m[1]), name: m[2].trim() }));
  console.log(`profile (${file}), both agents, own samples:`);
  for (const r of rows.slice(0, 15)) console.log(`  ${r.share.toFixed(2)} %  ${r.name}`);
  const memmove = rows.filter((r) => /memmove|memcpy/.test(r.name)).reduce((t, r) => t + r.share, 0);
  console.log(`memmove/memcpy share: ${memmove.toFixed(2)} % of the agents' samples`);
}

async function main() {
  const tmp = fs.mkdtempSync('/tmp/kovrant-video-bench-');
  const source = path.join(tmp, 'src.nv12');
  spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${WIDTH}x${HEIGHT}:rate=30`,
    '-frames:v', String(FRAMES), '-pix_fmt', 'nv12', '-f', 'rawvideo', '-y', source]);
  let noise = null;
  if (!process.env.KOVRA_BENCH_SILENT) {
    noise = path.join(tmp, 'talk.wav');
    const made = spawnSync('sox', ['-R', '-n', '-r', '48000', '-c', '1', '-b', '16', noise, 'synth',
      String(SECONDS + 120), 'pinknoise', 'vol', '0.3']);
    if (made.status !== 0) throw new Error(`sox failed: ${made.stderr}`);
  }
  const reference1 = runReference(tmp, source);
  const service = await startLoopbackService(loopbackService);
  const sides = [];
  try {
    for (const name of ['A', 'B']) {
      const sandbox = makeSandbox(genCert, `kovrant-video-bench-${name}-`);
      const pulse = await startPulse(tmp);
      // Someone talks on each side, so that the voice engine sends and plays
      // out audio and the receiver's audio/video synchronisation has an
      // audio delay to hold video to (a silent microphone sends nothing).
      if (noise) {
        pulse.talk = spawn('/usr/bin/paplay', ['--latency-msec=20', '-d', 'mic', noise],
          { env: pulse.env, stdio: 'ignore' });
      }
      sandbox.env = { ...sandbox.env, PULSE_SERVER: pulse.server, XDG_RUNTIME_DIR: pulse.dir,
        KOVRANT_SYNTHETIC_CAMERA: `${source}@${WIDTH}x${HEIGHT}` };
      const host = await startAgent(testHost, sandbox,
        ['--test-zelk', `127.0.0.1:${service.controlPort}`, '--allow-origin', ORIGIN]);
      const url = `ws://127.0.0.1:${host.plainPort}/`;
      const page = await connect(url, { origin: ORIGIN });
      await command(page, { command: 'initialize', appID: APP_ID });
      await command(page, { command: 'setParameters', parameters: JSON.stringify({ 'rtc.video.codec': CODEC }) });
      await command(page, { command: 'setVideoProfile', profile: '720P_3' });
      sides.push({ name, sandbox, pulse, host, page, url });
    }
    for (const side of sides) {
      const reply = await command(side.page, { command: 'joinChannel', channelKey: APP_ID, channelName: 'demo' });
      side.uid = reply.uid;
      // The agent joins muted; the talking call sends its microphone.
      if (noise) await command(side.page, { command: 'unmuteLocal' });
      await command(side.page, { command: 'enableLocalVideo', enabled: true });
      await command(side.page, { command: 'enableVideo', streamID: 0 });
    }
    for (const [side, other] of [[sides[0], sides[1]], [sides[1], sides[0]]]) {
      await waitForText(side.page, (j) => j.command === 'onAddVideoStream' && j.uid === other.uid,
        'onAddVideoStream', 30000);
      const video = await connect(side.url, { origin: ORIGIN });
      side.frames = [];
      const read = makeFrameReader(0, (f) => { if (f.index >= 0) side.frames.push(f); });
      video.on('message', (data, isBinary) => {
        if (isBinary) read(new Uint8Array(data));
        video.received.length = 0;
      });
      video.send(JSON.stringify({ command: 'subscribe', uid: other.uid, viewWidth: WIDTH, viewHeight: HEIGHT }));
      side.video = video;
    }
    await waitUntil(() => sides.every((s) => s.frames.length > 0), 'the first frames', 30000);
    await sleep(2000);
    const start = sides.map((s) => cpuSeconds(s.host.proc.pid));
    const threadsBefore = sides.map((s) => threadSamples(s.host.proc.pid));
    const daemonBefore = sides.map((s) => cpuSeconds(s.pulse.proc.pid));
    const startedAt = Date.now();
    sides.forEach((s) => { s.frames.length = 0; });
    let perf = null;
    if (PERF) {
      // KOVRA_BENCH_PERF_DWARF: call chains unwound from the stack (the
      // system libraries have no frame pointers), at a lower rate: 99 Hz, or
      // the rate it gives when it is a number above 1.
      const dwarf = process.env.KOVRA_BENCH_PERF_DWARF;
      const dwarfHz = Number(dwarf) > 1 ? String(Math.round(Number(dwarf))) : '99';
      const chains = dwarf ? ['-F', dwarfHz, '--call-graph', 'dwarf,16384'] : ['-F', '499', '-g'];
      perf = spawn('/usr/bin/perf', ['record', '-q', '-e', 'cpu-clock', ...chains, '-o', PERF,
        '-p', sides.map((s) => s.host.proc.pid).join(',')], { stdio: 'ignore' });
      perf.done = new Promise((resolve) => perf.on('exit', resolve));
    }
    await sleep(SECONDS * 1000);
    const elapsed = (Date.now() - startedAt) / 1000;
    const used = sides.map((s, i) => cpuSeconds(s.host.proc.pid) - start[i]);
    const threadsAfter = sides.map((s) => threadSamples(s.host.proc.pid));
    const daemonUsed = sides.map((s, i) => cpuSeconds(s.pulse.proc.pid) - daemonBefore[i]);
    if (perf) {
      perf.kill('SIGINT');
      await withTimeout(perf.done, 'perf to end', 60000);
    }

    // The reference in the same run: libvpx real-time encode at 1710 kb/s
    // and the decode of its output, same source and length, once before
    // the call and once after it, so that the two bracket the call's load
    // on a shared machine; their mean is the reference.
    const reference2 = runReference(tmp, source);
    const reference = (reference1.total + reference2.total) / 2;
    const encode = (reference1.encode + reference2.encode) / 2;
    const decode = (reference1.decode + reference2.decode) / 2;
    console.log(`reference before the call ${reference1.total.toFixed(1)} s, after it ${reference2.total.toFixed(1)} s`);

    console.log(`two-agent call, ${CODEC}, 720P_3, ${elapsed.toFixed(1)} s window`);
    sides.forEach((s, i) => {
      const lat = s.frames.map((f) => ((f.at % 2 ** 32) - f.captureMs) >>> 0).sort((x, y) => x - y);
      const p = (q) => lat[Math.min(lat.length - 1, Math.floor(lat.length * q))];
      const seen = s.frames.length;
      const captured = seen ? s.frames[seen - 1].index - s.frames[0].index + 1 : 0;
      console.log(`agent ${s.name}: CPU ${used[i].toFixed(1)} s (${(100 * used[i] / elapsed).toFixed(0)} % of a core), ` +
        `${(used[i] / reference).toFixed(2)}x the reference; shows ${seen}/${captured} frames of the other, ` +
        `capture->page p50 ${p(0.5)} ms p95 ${p(0.95)} ms`);
    });
    console.log(`reference (libvpx realtime 1710 kb/s, 1 thread): encode ${encode.toFixed(1)} s + decode ` +
      `${decode.toFixed(1)} s = ${reference.toFixed(1)} s CPU`);
    // The sender's frame-rate control decides how many frames an agent
    // encodes and decodes (and so what its CPU covers): per frame pair
    // (one encoded, one decoded) the agent and the reference read alike.
    const refPerFrame = (1000 * reference) / (SECONDS * 30);
    sides.forEach((s, i) => {
      const sent = sides[1 - i].frames.length;  // what the other page saw of this agent
      const pairs = (sent + s.frames.length) / 2;
      const perFrame = pairs ? (1000 * used[i]) / pairs : 0;
      console.log(`agent ${s.name}: ${(sent / elapsed).toFixed(1)} frames/s sent, ` +
        `${(s.frames.length / elapsed).toFixed(1)} shown; CPU ${perFrame.toFixed(1)} ms per frame pair, ` +
        `reference ${refPerFrame.toFixed(1)} ms (${(perFrame / refPerFrame).toFixed(2)}x)`);
    });
    sides.forEach((s, i) => {
      console.log(`agent ${s.name} per thread (CPU s over the window, wakeups/s); its sound daemon ` +
        `${daemonUsed[i].toFixed(2)} s:`);
      for (const r of threadTable(threadsBefore[i], threadsAfter[i], elapsed)) {
        if (r.cpu < 0.05 && r.wakeups < 5) continue;
        console.log(`  ${r.name.padEnd(16)} x${r.count}  ${r.cpu.toFixed(2).padStart(6)} s  ` +
          `${r.wakeups.toFixed(0).padStart(5)}/s` +
          (r.count > 1 ? `  (${r.each.sort((x, y) => y - x).map((c) => c.toFixed(2)).join(', ')})` : ''));
      }
    });
    if (PERF) printProfile(PERF);
  } finally {
    for (const s of sides) {
      if (s.video) s.video.close();
      s.page.close();
      await stopAgent(s.host, 'SIGTERM');
      if (s.pulse.talk) s.pulse.talk.kill('SIGTERM');
      s.pulse.proc.kill('SIGTERM');
      s.sandbox.remove();
    }
    service.proc.kill('SIGTERM');
    await withTimeout(service.exited, 'the loopback service to end');
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
