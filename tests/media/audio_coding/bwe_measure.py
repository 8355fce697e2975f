#!/usr/bin/python3
"""Measures of the bandwidth extension tests (16-bit mono raw files at 16 kHz).

  bwe_measure.py lowsnr REF OUT DELAY
      SNR (dB) of OUT against REF delayed by DELAY samples, both limited to
      0-3400 Hz (FFT mask over the whole signal).
  bwe_measure.py bandgain REF OUT LO HI
      Energy of OUT between LO and HI Hz over that of REF (dB).
  bwe_measure.py lsd WB OUT LO HI
      Log-spectral distance (dB) between LO and HI Hz of OUT against the
      wideband original WB, over 20 ms Hann frames (10 ms hop) where WB is
      above -45 dBFS, after aligning OUT on WB by cross-correlation.
"""
import sys

import numpy as np


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64) / 32768.0


def band_limit(x, lo, hi, rate=16000):
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    spectrum[(f < lo) | (f > hi)] = 0
    return np.fft.irfft(spectrum, len(x))


def lowsnr(ref, out, delay):
    n = min(len(ref), len(out) - delay)
    r = band_limit(ref[:n], 0, 3400)
    o = band_limit(out[delay:delay + n], 0, 3400)
    return 10 * np.log10(np.sum(r * r) / max(np.sum((o - r) ** 2), 1e-20))


def bandgain(ref, out, lo, hi):
    r = band_limit(ref, lo, hi)
    o = band_limit(out, lo, hi)
    return 10 * np.log10(max(np.sum(o * o), 1e-20) / max(np.sum(r * r), 1e-20))


def lag_of(out, ref):
    n = min(len(out), len(ref))
    size = 1 << int(np.ceil(np.log2(2 * n)))
    a = band_limit(out[:n], 0, 3400)
    b = band_limit(ref[:n], 0, 3400)
    xc = np.fft.irfft(np.fft.rfft(a, size) * np.conj(np.fft.rfft(b, size)), size)
    return int(np.argmax(xc[:800]))


def lsd(wb, out, lo, hi):
    lag = lag_of(out, wb)
    out = out[lag:]
    n = min(len(wb), len(out))
    win = np.hanning(320)
    f = np.fft.rfftfreq(320, 1.0 / 16000)
    band = (f >= lo) & (f <= hi)
    values = []
    for start in range(0, n - 320, 160):
        x = wb[start:start + 320]
        if np.sqrt(np.mean(x * x)) < 10 ** (-45 / 20):
            continue
        p = np.abs(np.fft.rfft(x * win)) ** 2 + 1e-10
        q = np.abs(np.fft.rfft(out[start:start + 320] * win)) ** 2 + 1e-10
        d = 10 * np.log10(p[band]) - 10 * np.log10(q[band])
        values.append(np.sqrt(np.mean(d * d)))
    return float(np.mean(values))


def main():
    cmd = sys.argv[1]
    if cmd == "lowsnr":
        print("%.3f" % lowsnr(load(sys.argv[2]), load(sys.argv[3]), int(sys.argv[4])))
    elif cmd == "bandgain":
        print("%.3f" % bandgain(load(sys.argv[2]), load(sys.argv[3]), float(sys.argv[4]),
                                float(sys.argv[5])))
    elif cmd == "lsd":
        print("%.3f" % lsd(load(sys.argv[2]), load(sys.argv[3]), float(sys.argv[4]),
                           float(sys.argv[5])))
    else:
        print(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main())
