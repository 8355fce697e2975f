#!/usr/bin/python3
"""Recomputes the voice detector's first spectral peak of each 10 ms frame
with numpy/scipy, independently of our code: the same 2nd-order high-pass,
the 240-sample sine window from 80 samples before the frame, 17
autocorrelation values with the white-noise and lag weights, Levinson by
scipy's Toeplitz solver, a 512-point FFT of A(z) and the first local minimum
of |A|^2 refined by a parabola through the inverted powers.

Usage: envelope_peaks.py IN.raw (s16le, 16 kHz) OUT.txt (one Hz per frame,
-1 where the frame cannot be analysed).
"""
import sys

import numpy as np
import scipy.linalg
import scipy.signal


def main():
    x = np.fromfile(sys.argv[1], dtype="<i2").astype(np.float64)
    y = scipy.signal.lfilter([0.974827, -1.949650, 0.974827], [1.0, -1.971999, 0.972457], x)
    win = np.round(np.sin(np.pi * np.arange(240) / 239.0) * 1e8) / 1e8
    weights = np.round(0.985 ** np.arange(17) * 1e6) / 1e6
    out = []
    for j in range(len(x) // 160):
        start = 160 * j - 80
        if start < 0 or start + 240 > len(y):
            out.append(-1.0)
            continue
        seg = y[start:start + 240] * win
        r = np.array([np.dot(seg[:240 - k], seg[k:]) for k in range(17)])
        r[0] *= 1.0001
        r *= weights
        if r[0] <= 0:
            out.append(-1.0)
            continue
        a = np.concatenate([[1.0], scipy.linalg.solve_toeplitz(r[:16], -r[1:17])])
        p = np.abs(np.fft.rfft(a, 512)) ** 2
        peak = 0.0
        for k in range(2, 256):
            if p[k - 1] < p[k - 2] and p[k - 1] < p[k]:
                ip, ic, inn = 1 / p[k - 2], 1 / p[k - 1], 1 / p[k]
                off = -0.5 * (inn - ip) / (inn + ip - 2 * ic)
                peak = (k - 1 + min(0.999, max(-0.999, off))) * 31.25
                break
        out.append(peak)
    with open(sys.argv[2], "w") as f:
        f.write("\n".join("%.4f" % v for v in out) + "\n")


if __name__ == "__main__":
    main()
