"""Measures of the echo canceller quality test, on raw 16-bit mono files.

  basic RATE ECHO NEAR NOISE OUT LINEAR [SPX_OUT SPX_LINEAR]
      ERLE over echo-active far-end-only frames after 2 s (0-8 s segment);
      linear ERLE from LINEAR (the error before suppression, at the low
      band's rate; "-" for none) over the same frames and over those after
      4 s, once the filter has converged; near-end attenuation in the double
      talk (8-11 s); at 32 and 48 kHz the ERLE of each 8 kHz band. The
      speexdsp outputs, when given, are measured alike under "spx_" names.
  reconv RATE ECHO NOISE OUT CHANGE_S
      ERLE in 0.5 s windows; seconds after CHANGE_S until a window is back
      within 3 dB of the mean of the 2 s before the change.
  window RATE ECHO NOISE OUT FROM_S TO_S [FROM_S TO_S ...]
      ERLE over the echo-active frames of each stretch, as erle_FROM_TO.
Prints "name value" lines.
"""
import sys

import numpy as np


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def frames(x, n):
    return x[: len(x) // n * n].reshape(-1, n)


def lag_of(ref, y, rate, start_s, end_s, max_lag):
    """The lag (0..max_lag) at which y best matches ref over a stretch, by
    normalised cross-correlation computed through the FFT."""
    a, b = int(start_s * rate), int(end_s * rate)
    r = ref[a:b]
    seg = y[a: b + max_lag]
    if len(seg) < len(r) + max_lag:
        seg = np.concatenate([seg, np.zeros(len(r) + max_lag - len(seg))])
    size = 1 << int(np.ceil(np.log2(len(seg) + len(r))))
    corr = np.fft.irfft(np.fft.rfft(seg, size) * np.conj(np.fft.rfft(r, size)), size)[: max_lag + 1]
    energy = np.concatenate([[0.0], np.cumsum(seg ** 2)])
    norms = np.sqrt(energy[len(r): len(r) + max_lag + 1] - energy[: max_lag + 1]) + 1e-9
    return int(np.argmax(corr / norms))


def shift(y, lag):
    return np.concatenate([y[lag:], np.zeros(lag)])


def active(x, rate, start_s, end_s, below_db=30.0):
    n = rate // 100
    p = np.mean(frames(x, n) ** 2, axis=1)
    idx = np.arange(len(p))
    win = (idx >= start_s * 100) & (idx < end_s * 100)
    top = p[win].max() if np.any(win) else 0.0
    return win & (p > top * 10 ** (-below_db / 10)) & (p > 0)


def erle(mic, out, mask, rate):
    n = rate // 100
    pm = np.sum(frames(mic, n) ** 2, axis=1)
    po = np.sum(frames(out, n)[: len(pm)] ** 2, axis=1)
    m = mask[: len(po)]
    return 10 * np.log10(np.sum(pm[m]) / max(np.sum(po[m]), 1e-9))


def band(x, rate, lo, hi):
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    spectrum[(f < lo) | (f >= hi)] = 0
    return np.fft.irfft(spectrum, len(x))


def basic(rate, echo, near, noise, out, linear, spx_out=None, spx_linear=None):
    measure_one(rate, echo, near, noise, out, linear, "")
    if spx_out is not None:
        measure_one(rate, echo, near, noise, spx_out, spx_linear, "spx_")


def measure_one(rate, echo, near, noise, out, linear, prefix):
    rate = int(rate)
    e, s, v, y = load(echo), load(near), load(noise), load(out)
    n = min(len(e), len(s), len(v), len(y))
    e, s, v, y = e[:n], s[:n], v[:n], y[:n]
    mic = np.clip(e + s + v, -32768, 32767)
    lag = lag_of(mic, y, rate, 11.2, 12.8, rate // 40)
    y = shift(y, lag)
    print(prefix + "lag", lag)
    mask = active(e, rate, 2.0, 8.0)
    print(prefix + "erle", erle(e + v, y, mask, rate))
    # Over every frame of the stretch, as the canceller's own averages see it.
    every = active(e, rate, 2.0, 8.0, 200.0)
    print(prefix + "erle_all_frames", erle(e + v, y, every, rate))
    if linear != "-" and rate <= 16000:
        # The linear error comes sample for sample with the input.
        lin = load(linear)[:n]
        print(prefix + "erle_linear", erle(e + v, lin, mask, rate))
        print(prefix + "erle_linear_converged", erle(e + v, lin, active(e, rate, 4.0, 8.0), rate))
    near_mask = active(s, rate, 8.0, 11.0, 35.0)
    fs = rate // 100
    ps = np.mean(frames(s, fs) ** 2, axis=1)
    py = np.mean(frames(y, fs) ** 2, axis=1)[: len(ps)]
    m = near_mask[: len(py)]
    print(prefix + "dt_attenuation", 10 * np.log10(np.mean(ps[m]) / max(np.mean(py[m]), 1e-9)))
    if rate > 16000:
        for lo in range(0, rate // 2, 8000):
            hi = lo + 8000
            eb, yb, vb = band(e, rate, lo, hi), band(y, rate, lo, hi), band(v, rate, lo, hi)
            print(f"{prefix}erle_band_{lo // 1000}_{hi // 1000}", erle(eb + vb, yb, mask, rate))


def windows(rate, e, v, y, start_s, end_s):
    out = []
    t = start_s
    while t + 0.5 <= end_s + 1e-9:
        mask = active(e, rate, t, t + 0.5, 30.0)
        out.append((t, erle(e + v, y, mask, rate) if np.any(mask) else np.nan))
        t += 0.5
    return out


def reconv(rate, echo, noise, out, change_s):
    rate, change_s = int(rate), float(change_s)
    e, v, y = load(echo), load(noise), load(out)
    n = min(len(e), len(v), len(y))
    e, v, y = e[:n], v[:n], y[:n]
    lag = lag_of(e + v, y, rate, 0.2, 1.0, rate // 40)
    y = shift(y, lag)
    before = [w for t, w in windows(rate, e, v, y, change_s - 2, change_s) if not np.isnan(w)]
    level = float(np.mean(before))
    print("erle_before", level)
    after = windows(rate, e, v, y, change_s, n / rate - 0.5)
    back = -1.0
    for t, w in after:
        if not np.isnan(w) and w >= level - 3:
            back = t + 0.5 - change_s
            break
    print("reconvergence_s", back)


def window(rate, echo, noise, out, *stretches):
    rate = int(rate)
    e, v, y = load(echo), load(noise), load(out)
    n = min(len(e), len(v), len(y))
    e, v, y = e[:n], v[:n], y[:n]
    lag = lag_of(e + v, y, rate, 0.2, 1.0, rate // 40)
    y = shift(y, lag)
    for a, b in zip(stretches[0::2], stretches[1::2]):
        print(f"erle_{a}_{b}", erle(e + v, y, active(e, rate, float(a), float(b)), rate))


if __name__ == "__main__":
    {"basic": basic, "reconv": reconv, "window": window}[sys.argv[1]](*sys.argv[2:])
