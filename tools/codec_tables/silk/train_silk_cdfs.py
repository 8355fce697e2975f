#!/usr/bin/python3
"""Trains the SILK codebooks and entropy tables on our encoder's own output.

Each round: write the tables, build the encoder with `silk_analysis_dump`
and `silk_symbol_counts`; dump what the encoder's analysis hands its NLSF
and LTP quantisers on the training speech at the codec's operating points
(analysis_dump.npz) and write the tables again (the codebooks trained on
that dump); rebuild, count the symbols the encoder now writes
(symbol_counts.json) and write the tables from those counts. Run from the
repository root with a configured build folder:
    /usr/bin/python3 tools/codec_tables/silk/train_silk_cdfs.py [build dir] [rounds]
It leaves analysis_dump.npz and symbol_counts.json beside it (both
committed: gen_silk_tables.py reads them) and the tables written from the
last dump and counts.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import gen_silk_tables as gen  # noqa: E402

# (internal rate, bit rate): the table's rows and the usual range above them.
OPERATING_POINTS = [(8000, 8000), (8000, 16000), (16000, 16000), (16000, 32000), (24000, 40000)]
# The analysis dump (rate, bit rate, complexity): the operating points at
# complexity 2, 12 kHz, which shares the order-16 NLSF codebooks, and the
# lowest rows at complexity 0 (whole-frame NLSFs only, the early-stopping
# LTP search).
DUMP_POINTS = [(r, b, 2) for r, b in OPERATING_POINTS] + [(12000, 16000, 2), (8000, 8000, 0), (16000, 16000, 0)]
# Every fourth voiced frame's long-term analysis is kept (about 9000
# frames: plenty for 70 entries, and a fraction of the file).
LTP_FRAME_STEP = 4


def build(build_dir, target):
    subprocess.run(['cmake', '--build', build_dir, '-j3', '--target', target], check=True,
                   stdout=subprocess.DEVNULL)


def pack_dump(d):
    """The dump tool's float32 records, kept compact: NLSFs in Q15, weights
    in 1/16 steps of log2, taps in Q14, each weight matrix's upper triangle in
    half precision times one float scale."""
    out = {}
    for order in (10, 16):
        rec = np.fromfile(os.path.join(d, 'nlsf%d.f32' % order), dtype='<f4').reshape(-1, 2 + 2 * order)
        out['type%d' % order] = rec[:, 0].astype(np.int8)
        out['nlsf%d' % order] = np.round(rec[:, 2:2 + order] * 32768).astype(np.int16)
        # Weights as log2 in 1/16 steps (all of them lie in 1 .. 2^15).
        out['w%d' % order] = np.clip(np.round(16 * np.log2(rec[:, 2 + order:])), 0, 255).astype(np.uint8)
    rec = np.fromfile(os.path.join(d, 'ltp.f32'), dtype='<f4').reshape(-1, 3 + 4 * 30)[::LTP_FRAME_STEP]
    out['ltp_per'] = rec[:, 1].astype(np.int8)
    out['ltp_mu'] = rec[:, 2].astype(np.float32)
    sub = rec[:, 3:].reshape(-1, 4, 30)
    out['ltp_b'] = np.clip(np.round(sub[:, :, :5] * 16384), -32768, 32767).astype(np.int16)
    W = sub[:, :, 5:].reshape(-1, 4, 5, 5).astype(float)
    scale = np.maximum(np.abs(W).reshape(-1, 4, 25).max(axis=2), 1e-30)
    iu = np.triu_indices(5)
    out['ltp_W'] = (W[:, :, iu[0], iu[1]] / scale[:, :, None]).astype(np.float16).reshape(-1, 15)
    out['ltp_Wscale'] = scale.astype(np.float32).reshape(-1)
    out['ltp_b'] = out['ltp_b'].reshape(-1, 4, 5)
    np.savez_compressed(gen.ANALYSIS_FILE, **out)


def main():
    build_dir = sys.argv[1] if len(sys.argv) > 1 else 'build'
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    with tempfile.TemporaryDirectory() as d:
        files = {}
        for rate in sorted({p[0] for p in OPERATING_POINTS + DUMP_POINTS}):
            files[rate] = []
            for i, sig in enumerate(gen.training_speech(rate)):
                path = os.path.join(d, 'train_%d_%d.raw' % (rate, i))
                sig.astype('<i2').tofile(path)
                files[rate].append(path)
        dump = os.path.join(d, 'dump')
        os.mkdir(dump)
        for r in range(rounds):
            gen.main()
            build(build_dir, 'silk_analysis_dump')
            for f in os.listdir(dump):
                os.remove(os.path.join(dump, f))
            for rate, bitrate, complexity in DUMP_POINTS:
                subprocess.run([os.path.join(build_dir, 'silk_analysis_dump'), dump, str(rate), str(bitrate),
                                str(complexity)] + files[rate], check=True)
            pack_dump(dump)
            print('round %d: analysis dumped' % (r + 1))
            gen.main()
            build(build_dir, 'silk_symbol_counts')
            if os.path.exists(gen.COUNTS_FILE):
                os.remove(gen.COUNTS_FILE)
            for rate, bitrate in OPERATING_POINTS:
                subprocess.run([os.path.join(build_dir, 'silk_symbol_counts'), gen.COUNTS_FILE, str(rate), str(bitrate)]
                               + files[rate], check=True)
            print('round %d: counts written' % (r + 1))
        gen.main()


if __name__ == '__main__':
    sys.exit(main())
