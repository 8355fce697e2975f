'use strict';
// The frames a video connection recorded (connect() of e2e_helpers keeps
// every message), as planar files that ffmpeg compares.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');

// Frames of a video connection: header (20 bytes), Y, U, V, in order; each
// with the time its header came.
function framesOf(ws) {
  const binary = ws.received.filter((m) => m.isBinary);
  const frames = [];
  for (let i = 0; i + 3 < binary.length; i++) {
    if (binary[i].data.length !== 20) continue;
    const h = binary[i].data;
    const width = h.readUInt16BE(2);
    const height = h.readUInt16BE(4);
    const stride = width + h.readUInt16BE(10);
    const [y, u, v] = binary.slice(i + 1, i + 4).map((m) => m.data);
    if (y.length !== stride * height) continue;
    frames.push({ width, height, stride, y, u, v, at: binary[i].at });
    i += 3;
  }
  return frames;
}

// The frame as a planar yuv420p file of width x height.
function writeI420(frame, file) {
  const cw = Math.ceil(frame.width / 2);
  const ch = Math.ceil(frame.height / 2);
  const cs = frame.stride / 2;
  const parts = [];
  for (let r = 0; r < frame.height; r++) parts.push(frame.y.subarray(r * frame.stride, r * frame.stride + frame.width));
  for (const plane of [frame.u, frame.v]) {
    for (let r = 0; r < ch; r++) parts.push(plane.subarray(r * cs, r * cs + cw));
  }
  fs.writeFileSync(file, Buffer.concat(parts));
}

function ffmpeg(args) {
  const r = spawnSync('ffmpeg', ['-hide_banner', '-y', ...args], { encoding: 'utf8' });
  assert.equal(r.status, 0, `ffmpeg ${args.join(' ')}: ${r.stderr}`);
  return r.stderr;
}

// ffmpeg's comparison of two yuv420p files of one size: SSIM "All" or the
// average PSNR in dB.
function compare(kind, a, b, width, height) {
  const input = ['-f', 'rawvideo', '-pix_fmt', 'yuv420p', '-s', `${width}x${height}`];
  const out = ffmpeg([...input, '-i', a, ...input, '-i', b, '-lavfi', kind, '-f', 'null', '-']);
  const m = kind === 'ssim' ? / All:([0-9.]+)/.exec(out) : / average:([0-9.]+|inf)/.exec(out);
  assert.ok(m, out);
  return m[1] === 'inf' ? Infinity : Number(m[1]);
}

module.exports = { framesOf, writeI420, ffmpeg, compare };
