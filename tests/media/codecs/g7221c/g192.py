#!/usr/bin/python3
"""Converts between ITU-T G.192 bitstreams and packed frames of 16-bit
little-endian words (bits most significant first), for the G.722.1 tests.

  g192.py to-words IN.itu OUT.pak OUT.flags
      One frame per G.192 frame; OUT.flags gets one byte per frame, 1 for an
      erased frame (sync 0x6B20), whose words are written as zeros.
  g192.py from-words IN.pak BITS_PER_FRAME OUT.itu
      Every frame written as a good frame (sync 0x6B21).
"""
import sys

import numpy as np

SYNC_GOOD = 0x6B21
SYNC_BAD = 0x6B20
BIT_ZERO = 0x007F
BIT_ONE = 0x0081


def to_words(src, pak, flags):
    data = np.fromfile(src, dtype="<u2")
    words_out, flags_out = [], []
    i = 0
    while i < len(data):
        if i + 2 > len(data):
            raise SystemExit("truncated frame header at word %d" % i)
        sync, n = int(data[i]), int(data[i + 1])
        if sync not in (SYNC_GOOD, SYNC_BAD) or n % 16 != 0:
            raise SystemExit("bad frame header at word %d: %04x %d" % (i, sync, n))
        soft = data[i + 2:i + 2 + n]
        if len(soft) != n:
            raise SystemExit("truncated frame at word %d" % i)
        if sync == SYNC_GOOD and not np.all((soft == BIT_ZERO) | (soft == BIT_ONE)):
            raise SystemExit("soft bit that is neither 0x007F nor 0x0081 at word %d" % i)
        bits = (soft == BIT_ONE).astype(np.uint32).reshape(-1, 16)
        weights = (1 << np.arange(15, -1, -1)).astype(np.uint32)
        words = (bits * weights).sum(axis=1).astype("<u2")
        if sync == SYNC_BAD:
            words[:] = 0
        words_out.append(words)
        flags_out.append(1 if sync == SYNC_BAD else 0)
        i += 2 + n
    np.concatenate(words_out).astype("<u2").tofile(pak)
    np.array(flags_out, dtype=np.uint8).tofile(flags)


def from_words(src, bits_per_frame, dst):
    words = np.fromfile(src, dtype="<u2")
    per = bits_per_frame // 16
    if bits_per_frame % 16 or len(words) % per:
        raise SystemExit("word count %d is not whole frames of %d bits" % (len(words), bits_per_frame))
    frames = words.reshape(-1, per)
    out = []
    for f in frames:
        bits = ((f[:, None].astype(np.uint32) >> np.arange(15, -1, -1)) & 1).reshape(-1)
        out.append(np.array([SYNC_GOOD, bits_per_frame], dtype=np.uint32))
        out.append(np.where(bits == 1, BIT_ONE, BIT_ZERO).astype(np.uint32))
    np.concatenate(out).astype("<u2").tofile(dst)


def main():
    if len(sys.argv) == 5 and sys.argv[1] == "to-words":
        to_words(sys.argv[2], sys.argv[3], sys.argv[4])
    elif len(sys.argv) == 5 and sys.argv[1] == "from-words":
        from_words(sys.argv[2], int(sys.argv[3]), sys.argv[4])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
