'use strict';
// Reads the frames of a video connection (a 20-byte header, then Y, U and
// V messages) and the synthetic camera's stamp in each: rows 0-15 hold the
// frame index, rows 16-31 the capture time (wall-clock ms mod 2^32), as 32
// blocks of 16x16 luma pixels each, most significant bit first, white for
// 1. A block's inner 8x8 pixels are averaged against the middle grey, so
// what a lossy codec does to its edges does not matter.
//
// The same function runs in node (page A) and, as source text, in the
// browser (page B): it uses nothing but typed arrays.
function makeFrameReader(sampleEvery, report) {
  let parts = [];
  return function onMessage(bytes) {
    // Resynchronise on a header after anything unexpected.
    if (bytes.length === 20) parts = [];
    else if (parts.length === 0) return;
    parts.push(bytes);
    if (parts.length < 4) return;
    const h = parts[0];
    const y = parts[1];
    parts = [];
    const width = (h[2] << 8) | h[3];
    const height = (h[4] << 8) | h[5];
    const stride = width + ((h[10] << 8) | h[11]);
    const at = Date.now();
    if (width < 512 || height < 32 || y.length < stride * height) {
      report({ width, height, index: -1, captureMs: 0, at, plane: null });
      return;
    }
    const words = [0, 0];
    for (let line = 0; line < 2; line++) {
      for (let bit = 0; bit < 32; bit++) {
        let sum = 0;
        for (let r = line * 16 + 4; r < line * 16 + 12; r++) {
          const base = r * stride + bit * 16 + 4;
          for (let c = 0; c < 8; c++) sum += y[base + c];
        }
        words[line] = words[line] * 2 + (sum >= 128 * 64 ? 1 : 0);
      }
    }
    let plane = null;
    if (sampleEvery > 0 && words[0] % sampleEvery === 0) {
      // Rows 32 and below, without the row padding.
      plane = new Uint8Array(width * (height - 32));
      for (let r = 32; r < height; r++) plane.set(y.subarray(r * stride, r * stride + width), (r - 32) * width);
    }
    report({ width, height, index: words[0], captureMs: words[1], at, plane });
  };
}

if (typeof module !== 'undefined') module.exports = { makeFrameReader };
