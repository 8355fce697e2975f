'use strict';
// What the two-agent calls share (the voice and video call tests and
// scripts/demo): a private PulseAudio daemon per agent, recording its
// speaker and playing into its microphone, the stamped camera sources made
// by ffmpeg, and the measures of the frames a page was shown.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn, spawnSync } = require('node:child_process');
const { withTimeout, waitUntil } = require('./e2e_helpers');

const FFMPEG = '/usr/bin/ffmpeg';

// A private sound server: its own runtime directory and home inside tmp,
// never the session's. config is a server script such as
// tests/media/audio_device/test.pa (null sinks "spk", the default sink, and "mic",
// whose monitor is the default source); @PIPE@ in it becomes a fifo in the
// daemon's directory. onStart gets the process (and the daemon's log) as
// soon as it is started.
async function startPulse(tmp, config, onStart = () => {}) {
  const dir = fs.mkdtempSync(path.join(tmp, 'pulse-'));
  const configPath = path.join(dir, 'test.pa');
  fs.writeFileSync(configPath, config.split('@PIPE@').join(path.join(dir, 'pipe.fifo')));
  const env = { ...process.env, XDG_RUNTIME_DIR: dir, HOME: dir };
  delete env.PULSE_SERVER;
  delete env.DBUS_SESSION_BUS_ADDRESS;
  const log = path.join(dir, 'daemon.log');
  const out = fs.openSync(log, 'w');
  const proc = spawn('/usr/bin/pulseaudio', ['-n', '-F', configPath, '--daemonize=no',
    '--exit-idle-time=-1', '--use-pid-file=no'], { env, stdio: ['ignore', out, out] });
  fs.closeSync(out);
  onStart(proc, log);
  const server = `unix:${dir}/pulse/native`;
  const daemon = { proc, dir, server, log, env: { ...env, PULSE_SERVER: server } };
  daemon.exited = new Promise((resolve) => proc.on('exit', resolve));
  await waitUntil(() => spawnSync('/usr/bin/pactl', ['info'], { env: daemon.env }).status === 0,
    'the sound server to answer', 15000);
  return daemon;
}

async function stopPulse(daemon) {
  if (!daemon || daemon.proc.exitCode !== null) return;
  daemon.proc.kill('SIGTERM');
  await withTimeout(daemon.exited, 'the sound server to end');
}

// Records the daemon's "spk" monitor (48 kHz mono) into file until stopped.
function record(daemon, file) {
  const proc = spawn('/usr/bin/parec', ['-d', 'spk.monitor', '--rate=48000', '--channels=1',
    '--format=s16le', '--file-format=wav', file], { env: daemon.env, stdio: 'ignore' });
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  return { proc, async stop() { proc.kill('SIGINT'); await withTimeout(exited, 'parec to end'); } };
}

// Plays a file into the daemon's "mic" sink and resolves when it is done;
// onStart gets the player's process.
function play(daemon, file, onStart = () => {}) {
  const run = spawn('/usr/bin/paplay', ['-d', 'mic', file], { env: daemon.env, stdio: 'ignore' });
  onStart(run);
  return withTimeout(new Promise((resolve, reject) => run.on('exit', (code) =>
    (code === 0 ? resolve() : reject(new Error(`paplay ended ${code}`))))), 'paplay', 30000);
}

// The synthetic cameras' sources: ffmpeg's testsrc2 (with an extra filter
// such as ",negate") as NV12 frames that the camera plays in a loop, and
// the luma below the stamp (rows 32..) of each, for the PSNR.
const WIDTH = 640;
const HEIGHT = 480;
const SOURCE_FRAMES = 60;  // index mod 60 names a frame's source frame

function makeSource(tmp, name, filter) {
  const nv12 = path.join(tmp, `${name}.nv12`);
  const run = spawnSync(FFMPEG, ['-v', 'error', '-f', 'lavfi',
    '-i', `testsrc2=size=${WIDTH}x${HEIGHT}:rate=30${filter}`, '-frames:v', String(SOURCE_FRAMES),
    '-pix_fmt', 'nv12', '-f', 'rawvideo', '-y', nv12], { encoding: 'utf8' });
  assert.equal(run.status, 0, `ffmpeg failed: ${run.stderr}`);
  const data = fs.readFileSync(nv12);
  const frameBytes = WIDTH * HEIGHT * 3 / 2;
  assert.equal(data.length, SOURCE_FRAMES * frameBytes);
  const y = [];
  for (let k = 0; k < SOURCE_FRAMES; k++) {
    y.push(data.subarray(k * frameBytes + 32 * WIDTH, k * frameBytes + WIDTH * HEIGHT));
  }
  return { nv12, y, camera: `${nv12}@${WIDTH}x${HEIGHT}` };
}

// Median PSNR (dB) of the luma below the stamp of the frames that kept
// their picture (makeFrameReader's plane) against the source frames of the
// same indices, by ffmpeg's psnr filter; its files go to dir.
function medianPsnr(frames, source, dir, label) {
  const sampled = frames.filter((f) => f.plane);
  assert.ok(sampled.length >= 3, `${label}: ${sampled.length} pictures kept`);
  const got = path.join(dir, `${label}-got.gray`);
  const want = path.join(dir, `${label}-want.gray`);
  fs.writeFileSync(got, Buffer.concat(sampled.map((f) => Buffer.from(f.plane))));
  fs.writeFileSync(want, Buffer.concat(sampled.map((f) => source.y[f.index % SOURCE_FRAMES])));
  const stats = path.join(dir, `${label}-psnr.log`);
  const size = `${WIDTH}x${HEIGHT - 32}`;
  const run = spawnSync(FFMPEG, ['-v', 'error', '-f', 'rawvideo', '-pix_fmt', 'gray', '-s', size, '-i', got,
    '-f', 'rawvideo', '-pix_fmt', 'gray', '-s', size, '-i', want,
    '-lavfi', `psnr=stats_file=${stats}`, '-f', 'null', '-'], { encoding: 'utf8' });
  assert.equal(run.status, 0, run.stderr);
  const values = fs.readFileSync(stats, 'utf8').trim().split('\n').map((line) => {
    const m = /psnr_avg:(\S+)/.exec(line);
    return m[1] === 'inf' ? 99 : Number(m[1]);
  }).sort((a, b) => a - b);
  assert.equal(values.length, sampled.length);
  return values[Math.floor(values.length / 2)];
}

// Capture-to-page latency (ms) of stamped frames: when the page read each
// one against the capture time in its stamp (both wall clock mod 2^32).
function stampLatency(frames) {
  const latency = frames.map((f) => ((f.at % 2 ** 32) - f.captureMs) >>> 0).sort((a, b) => a - b);
  return { p50: latency[Math.floor(latency.length / 2)], p95: latency[Math.floor(latency.length * 0.95)] };
}

module.exports = {
  startPulse, stopPulse, record, play, WIDTH, HEIGHT, SOURCE_FRAMES, makeSource, medianPsnr, stampLatency,
};
