"""Similarity of a recording to a reference by normalised cross-correlation.

The reference is cut into 250 ms windows; each window is aligned on its own,
within 300 ms of where the window before it aligned, so that a gap the
sound server inserts when a stream underruns (the playing tool's, on a
loaded machine) does not count against the path under test. Prints the
energy-weighted mean of the windows' correlation peaks (1.0 = the same
signal) on the first line, then each window's peak and offset.

    xcorr.py <reference.raw> <recorded.raw> <rate>   (16-bit mono, same rate)
"""
import sys

import numpy as np


def correlate(part, seg):
    """Cross-correlation of seg against every offset of part (valid range)."""
    n = 1
    while n < len(part) + len(seg):
        n *= 2
    corr = np.fft.irfft(np.fft.rfft(part, n) * np.conj(np.fft.rfft(seg, n)), n)
    return corr[: len(part) - len(seg) + 1]


def main():
    ref = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    rec = np.fromfile(sys.argv[2], dtype="<i2").astype(np.float64)
    rate = int(sys.argv[3])
    if len(ref) == 0 or len(rec) < len(ref) // 2:
        print("0.0")
        print("recording of %d samples for a reference of %d" % (len(rec), len(ref)))
        return
    lag = int(np.argmax(np.abs(correlate(np.concatenate([rec, np.zeros(len(ref))]), ref))))
    win = rate // 4
    slack = rate * 300 // 1000
    drift = 0
    total = 0.0
    weight = 0.0
    lines = []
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
        sq = np.concatenate([[0.0], np.cumsum(part * part)])
        part_energy = sq[win:] - sq[:-win]
        denom = np.sqrt(np.maximum(part_energy, 0.0) * energy)
        corr = np.abs(correlate(part, seg))
        score = np.where(denom > 0, corr / np.where(denom > 0, denom, 1.0), 0.0)
        best_off = int(np.argmax(score))
        best = float(score[best_off])
        drift = lo + best_off - (lag + start)
        total += best * energy
        weight += energy
        lines.append("window %5.2f s: %.3f at %+d samples" % (start / rate, best, drift))
    print("%.4f" % (total / weight if weight > 0 else 0.0))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
