#!/usr/bin/python3
"""Trains the SILK entropy tables on our encoder's own symbols.

Starting from the generator's priors: write the tables, build the encoder
and `silk_symbol_counts`, count the symbols it writes on the training speech
at the codec's operating points, write the tables again from those counts,
and repeat. Run from the repository root with a configured build folder:
    /usr/bin/python3 tools/codec_tables/silk/train_silk_cdfs.py [build dir] [rounds]
It leaves symbol_counts.json beside it (committed: gen_silk_tables.py reads
it) and the tables written from the last counts.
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


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build'
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 2
    with tempfile.TemporaryDirectory() as d:
        files = {}
        for rate in sorted({r for r, _ in OPERATING_POINTS}):
            files[rate] = []
            for i, sig in enumerate(gen.training_speech(rate)):
                path = os.path.join(d, 'train_%d_%d.raw' % (rate, i))
                sig.astype('<i2').tofile(path)
                files[rate].append(path)
        for r in range(rounds):
            gen.main()
            subprocess.run(['cmake', '--build', build, '-j3', '--target', 'silk_symbol_counts'], check=True,
                           stdout=subprocess.DEVNULL)
            if os.path.exists(gen.COUNTS_FILE):
                os.remove(gen.COUNTS_FILE)
            for rate, bitrate in OPERATING_POINTS:
                subprocess.run([os.path.join(build, 'silk_symbol_counts'), gen.COUNTS_FILE, str(rate), str(bitrate)]
                               + files[rate], check=True)
            print('round %d: counts written' % (r + 1))
        gen.main()


if __name__ == '__main__':
    sys.exit(main())
