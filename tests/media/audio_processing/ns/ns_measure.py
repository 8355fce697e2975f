#!/usr/bin/python3
"""Measures of the noise suppressor tests (raw 16-bit little-endian mono).

table CLEAN.raw LABELS MANIFEST
    MANIFEST lines: "label noisy.raw out.raw delay". Prints per line:
    label att=<dB> level=<dB> segsnr_gain=<dB> lsd=<dB>
    att: noise attenuation in the labelled pauses after 2 s; level: active
    speech level change against the clean speech; segsnr_gain: segmental
    SNR of the output minus that of the input (20 ms frames in speech,
    clamped to -10..35 dB); lsd: log-spectral distance to the clean speech
    over speech frames.
banddelay IN.raw OUT.raw
    32 kHz: the delay (samples) of the 0-7 kHz and 9-15 kHz bands of OUT
    against IN, by cross-correlation. Prints "low=<n> high=<n>".
bands RATE IN.raw OUT.raw FROM
    Attenuation (dB) of OUT against IN in 0.1-7.5, 8.5-15.5 and 16.5-23.5 kHz
    from sample FROM on. Prints "b0=<dB> b1=<dB> b2=<dB>".
alias IN_RATE OUT.raw F0 F1 SECONDS
    OUT is a linear sweep F0..F1 over SECONDS: the largest level (dB against
    the sweep) of the mirror image at RATE/2 - f while f is 300-1000 Hz
    away from RATE/4. Prints "image=<dB>".
"""
import sys

import numpy as np

RATE = 16000


def load(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def frames(x, n):
    m = len(x) // n
    return x[:m * n].reshape(m, n)


def table(clean_path, labels_path, manifest):
    clean = load(clean_path)
    labels = [tuple(int(v) for v in l.split()) for l in open(labels_path) if l.strip()]
    speech = np.zeros(len(clean), dtype=bool)
    for s, e in labels:
        speech[s:e] = True
    margin = int(0.05 * RATE)
    grown = np.convolve(speech.astype(float), np.ones(2 * margin + 1), "same") > 0
    pause = ~grown
    pause[:2 * RATE] = False
    for line in open(manifest):
        if not line.strip():
            continue
        label, noisy_p, out_p, delay = line.split()
        delay = int(delay)
        noisy = load(noisy_p)[:len(clean)]
        out = load(out_p)[delay:delay + len(clean)]
        n = min(len(out), len(clean))
        c, x, y = clean[:n], noisy[:n], out[:n]
        p = pause[:n]
        att = 10 * np.log10(np.sum(x[p] ** 2) / max(np.sum(y[p] ** 2), 1e-9))
        sp = speech[:n]
        level = 10 * np.log10(np.sum(y[sp] ** 2) / np.sum(c[sp] ** 2))
        fl = 320
        cf, xf, yf = frames(c, fl), frames(x, fl), frames(y, fl)
        spf = frames(sp.astype(float), fl).mean(axis=1) > 0.9
        energetic = np.sum(cf ** 2, axis=1) > fl * 100.0 ** 2
        use = spf & energetic

        def segsnr(z):
            e = np.sum((z - cf) ** 2, axis=1)
            s = np.sum(cf ** 2, axis=1)
            v = 10 * np.log10(s / np.maximum(e, 1e-9))
            return np.mean(np.clip(v, -10, 35)[use])

        gain = segsnr(yf) - segsnr(xf)
        win = np.hanning(fl)
        C = np.abs(np.fft.rfft(cf[use] * win, axis=1)) ** 2 + 1e-3
        Y = np.abs(np.fft.rfft(yf[use] * win, axis=1)) ** 2 + 1e-3
        lsd = np.mean(np.sqrt(np.mean((10 * np.log10(C / Y)) ** 2, axis=1)))
        print("%s att=%.2f level=%.2f segsnr_gain=%.2f lsd=%.2f" % (label, att, level, gain, lsd))


def band(x, rate, lo, hi):
    X = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), 1.0 / rate)
    X[(f < lo) | (f > hi)] = 0
    return np.fft.irfft(X, len(x))


def banddelay(in_p, out_p):
    x, y = load(in_p), load(out_p)
    n = min(len(x), len(y))
    x, y = x[:n], y[:n]
    res = []
    for lo, hi in ((100, 7000), (9000, 15000)):
        a, b = band(x, 32000, lo, hi), band(y, 32000, lo, hi)
        c = [np.dot(a[:n - d], b[d:]) for d in range(0, 600)]
        res.append(int(np.argmax(c)))
    print("low=%d high=%d" % tuple(res))


def bands(rate, in_p, out_p, start):
    x, y = load(in_p)[start:], load(out_p)[start:]
    n = min(len(x), len(y))
    res = []
    for lo, hi in ((100, 7500), (8500, 15500), (16500, 23500)):
        a, b = band(x[:n], rate, lo, hi), band(y[:n], rate, lo, hi)
        res.append(10 * np.log10(np.sum(a ** 2) / max(np.sum(b ** 2), 1e-9)))
    print("b0=%.2f b1=%.2f b2=%.2f" % tuple(res))


def alias(rate, out_p, f0, f1, seconds):
    y = load(out_p)
    n = 1024
    hop = 512
    win = np.hanning(n)
    worst = -200.0
    freqs = np.fft.rfftfreq(n, 1.0 / rate)
    for start in range(0, len(y) - n, hop):
        t = (start + n / 2) / rate
        f = f0 + (f1 - f0) * t / seconds
        if not 300 <= abs(f - rate / 4) <= 1000:
            continue
        Y = np.abs(np.fft.rfft(y[start:start + n] * win)) ** 2
        main = Y[np.abs(freqs - f) < 60].sum()
        image = Y[np.abs(freqs - (rate / 2 - f)) < 60].sum()
        if main <= 0:
            continue
        worst = max(worst, 10 * np.log10(max(image, 1e-12) / main))
    print("image=%.2f" % worst)


def main():
    cmd = sys.argv[1]
    if cmd == "table":
        table(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == "banddelay":
        banddelay(sys.argv[2], sys.argv[3])
    elif cmd == "bands":
        bands(int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5]))
    elif cmd == "alias":
        alias(int(sys.argv[2]), sys.argv[3], float(sys.argv[4]), float(sys.argv[5]),
              float(sys.argv[6]))


if __name__ == "__main__":
    main()
