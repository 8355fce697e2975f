"""Similarity of a recording to a reference by normalised cross-correlation.

The reference is cut into 250 ms windows; each window is aligned on its own
(within 60 ms of where the whole signal aligns) so that a gap the sound
server inserts when a stream underruns does not count against the path
under test. Prints the energy-weighted mean of the windows' correlation
peaks (1.0 = the same signal).

    xcorr.py <reference.raw> <recorded.raw> <rate>   (16-bit mono, same rate)
"""
import sys

import numpy as np


def best_lag(ref, rec):
    n = 1
    while n < len(ref) + len(rec):
        n *= 2
    corr = np.fft.irfft(np.fft.rfft(rec, n) * np.conj(np.fft.rfft(ref, n)), n)
    lag = int(np.argmax(np.abs(corr[: len(rec)])))
    return lag


def main():
    ref = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    rec = np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64)
    rate = int(sys.argv[3])
    if len(ref) == 0 or len(rec) < len(ref) // 2:
        print("0.0")
        return
    lag = best_lag(ref, rec)
    win = rate // 4
    slack = rate * 60 // 1000
    drift = 0
    total = 0.0
    weight = 0.0
    for start in range(0, len(ref) - win + 1, win):
        seg = ref[start:start + win]
        energy = np.sum(seg * seg)
        if energy <= 0:
            continue
        lo = max(0, lag + drift + start - slack)
        hi = min(len(rec), lag + drift + start + win + slack)
        if hi - lo < win:
            break
        part = rec[lo:hi]
        best = 0.0
        best_off = 0
        for off in range(0, len(part) - win + 1):
            a = part[off:off + win]
            denom = np.sqrt(np.sum(a * a) * energy)
            c = abs(np.dot(a, seg)) / denom if denom > 0 else 0.0
            if c > best:
                best, best_off = c, off
        drift = lo + best_off - (lag + start)
        total += best * energy
        weight += energy
    print("%.4f" % (total / weight if weight > 0 else 0.0))


if __name__ == "__main__":
    main()
