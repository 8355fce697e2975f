#!/usr/bin/python3
"""Measures of decoded HVXC speech against its input (raw 8 kHz s16le):
  hvxc_measure.py IN.raw OUT.raw
Prints "delay N", "f0_agree X" (fraction of 20 ms frames that both signals
call voiced whose F0 differ by at most 10 %), "voiced_both N" and
"lpc_dist X" (mean distance in dB between the order-10 LPC envelopes of the
active frames). The decoded signal is aligned by cross-correlation first.
"""
import sys

import numpy as np


def load(p):
    return np.fromfile(p, dtype='<i2').astype(np.float64)


def align(a, b, maxlag=800):
    n = min(len(a), len(b)) - maxlag
    ea = np.convolve(a[:n] ** 2, np.ones(80), 'same')
    best, lag = -1e300, 0
    for d in range(0, maxlag):
        eb = np.convolve(b[d:d + n] ** 2, np.ones(80), 'same')
        c = np.dot(ea - ea.mean(), eb - eb.mean())
        if c > best:
            best, lag = c, d
    return lag


def f0(frame):
    x = frame - frame.mean()
    if np.sqrt((x ** 2).mean()) < 200:
        return 0.0
    r = np.correlate(x, x, 'full')[len(x) - 1:]
    lo, hi = 20, 160
    k = lo + int(np.argmax(r[lo:hi]))
    if r[k] < 0.45 * r[0]:
        return 0.0
    # parabolic refinement
    if 1 <= k < len(r) - 1:
        den = r[k - 1] - 2 * r[k] + r[k + 1]
        if den != 0:
            k = k + 0.5 * (r[k - 1] - r[k + 1]) / den
    return 8000.0 / k


def lpc_env(frame, order=10):
    w = frame * np.hamming(len(frame))
    r = np.array([np.dot(w[:len(w) - k], w[k:]) for k in range(order + 1)])
    if r[0] <= 0:
        return None
    r[0] *= 1.0001
    a = np.zeros(order + 1)
    a[0] = 1.0
    e = r[0]
    for m in range(1, order + 1):
        k = -(r[m] + np.dot(a[1:m], r[m - 1:0:-1])) / e
        a[1:m] = a[1:m] + k * a[m - 1:0:-1]
        a[m] = k
        e *= 1 - k * k
    h = np.abs(np.fft.rfft(a, 512))
    return 10 * np.log10(e / np.maximum(h ** 2, 1e-12))


def main():
    a, b = load(sys.argv[1]), load(sys.argv[2])
    d = align(a, b)
    b = b[d:]
    n = min(len(a), len(b))
    a, b = a[:n], b[:n]
    agree = both = 0
    dists = []
    for s in range(0, n - 320, 160):
        fa, fb = a[s:s + 320], b[s:s + 320]
        pa, pb = f0(fa), f0(fb)
        if pa > 0 and pb > 0:
            both += 1
            if abs(pa - pb) <= 0.1 * pa:
                agree += 1
        if np.sqrt((fa ** 2).mean()) > 300:
            ea, eb = lpc_env(fa), lpc_env(fb)
            if ea is not None and eb is not None:
                # level-independent: compare the envelope shapes
                dd = (ea - ea.mean()) - (eb - eb.mean())
                dists.append(np.sqrt(np.mean(dd ** 2)))
    print('delay %d' % d)
    print('voiced_both %d' % both)
    print('f0_agree %.4f' % (agree / both if both else 0.0))
    print('lpc_dist %.3f' % (np.mean(dists) if dists else 99.0))


if __name__ == '__main__':
    main()
