#!/usr/bin/python3
"""Trains the 252 free rows of the RUVA high-band stage-1 codebook.

Training speech: festival (cmu_us_slt_arctic_hts, 32 kHz) and espeak-ng
sentences below, none of which is a test sentence. Each clip is split by
the codec's QMF (the same taps and arithmetic as qmf_decomp, in numpy), at
32 kHz (high band 8-16 kHz, L = 80) and again after sox converts it to
16 kHz (high band 4-8 kHz, L = 40). Per 20 ms frame with some energy, the
envelope is found as the encoder finds it: Burg's method over 4 windows of
L + 8 samples, order 8, white-noise conditioning 2.5e-5, expansion 0.99995,
then LSFs in Q15 (32768 = pi). The stage-1 cost with its weight 64 on every
coefficient is a plain squared distance, so k-means (fixed seed) finds the
rows; each is then sorted, kept inside 2874 .. 31175 and spaced at least 100
apart. Writes cdbk1_trained.json beside this script, which
gen_ruva_highband_tables.py reads.

    /usr/bin/python3 tools/codec_tables/ruva/train_highband_cdbk1.py
"""
import json
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
LO, HI, GAP = 2874, 31175, 100
H0_HALF = [2, -7, -7, 18, 15, -39, -25, 75, 35, -130, -41, 212, 38, -327, -17, 483, -32, -689, 124, 956,
           -283, -1307, 543, 1780, -973, -2467, 1733, 3633, -3339, -6409, 9059, 30153]
H0 = np.array(H0_HALF + H0_HALF[::-1], dtype=np.int64)

FESTIVAL = [
    "A gentle rain fell on the village all through the afternoon.",
    "Thick fog rolled over the hills and hid the old stone bridge.",
    "She packed three sandwiches, an apple, and a flask of tea.",
    "The committee will publish its findings early next spring.",
    "Children laughed and shouted as the kites rose into the sky.",
    "Fresh snow crunched softly under our boots on the mountain path.",
    "He sharpened the pencil and started sketching the lighthouse.",
    "Several shipments were delayed by the storm at sea.",
    "Switch off the lights and lock the side door when you leave.",
    "Sixty six thistles stood beside the fence in the sunshine.",
    "Which of these fishes swims fastest in shallow water?",
    "The orchestra rehearsed the symphony twice before the concert.",
]
ESPEAK = [
    ("en-us", "Bright sparks flew from the blacksmith's hammer and anvil."),
    ("en+f3", "Chess players seldom rush their opening moves in serious games."),
    ("en+m3", "The science fair shows projects from students across the state."),
    ("en-us", "Whispering pines surround the cabin near the frozen lake."),
]


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_speech(tmp):
    clips = []
    for i, text in enumerate(FESTIVAL):
        txt = os.path.join(tmp, "f%d.txt" % i)
        with open(txt, "w") as f:
            f.write(text + "\n")
        wav = os.path.join(tmp, "f%d.wav" % i)
        run(["text2wave", "-eval", "(voice_cmu_us_slt_arctic_hts)", txt, "-o", wav])
        clips.append(wav)
    for i, (voice, text) in enumerate(ESPEAK):
        wav = os.path.join(tmp, "e%d.wav" % i)
        run(["espeak-ng", "-v", voice, "-w", wav, text])
        clips.append(wav)
    out = {}
    for rate in (32000, 16000):
        raws = []
        for c in clips:
            raw = c + ".%d.raw" % rate
            run(["sox", "-q", "-D", c, "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw,
                 "norm", "-3", "rate", "-v", str(rate)])
            raws.append(np.fromfile(raw, dtype="<i2").astype(np.int64))
        out[rate] = raws
    return out


def qmf_high(x):
    s = x >> 1
    h = H0 * np.array([1 if m % 2 == 0 else -1 for m in range(64)])
    y = np.convolve(s, h)[: len(s)][::2]
    y = (y + 16384) >> 15
    return np.clip(y, -32767, 32767).astype(np.float64)


def burg(windows, d=8):
    f = [w.copy() for w in windows]
    b = [w.copy() for w in windows]
    energy = sum(float(np.dot(w, w)) for w in windows)
    noise = energy * 2.5e-5 + 1e-9
    A = np.zeros(d)
    n = len(windows[0])
    for k in range(d):
        num, den = 0.0, 2 * noise
        for w in range(len(windows)):
            fn, bn = f[w][k + 1:n], b[w][k:n - 1]
            num += float(np.dot(fn, bn))
            den += float(np.dot(fn, fn) + np.dot(bn, bn))
        rc = -2 * num / den
        for w in range(len(windows)):
            fn = f[w][k + 1:n] + rc * b[w][k:n - 1]
            bn = b[w][k:n - 1] + rc * f[w][k + 1:n]
            f[w][k + 1:n] = fn
            b[w][k + 1:n] = bn
        A[:k] = A[:k] + rc * A[:k][::-1]
        A[k] = rc
    chirp = 0.99995 ** np.arange(1, d + 1)
    return -A * chirp  # prediction coefficients


def lsf_q15(a):
    # A(z) = 1 - sum a_k z^-k; LSFs are the angles of the roots of P and Q.
    A = np.concatenate(([1.0], -a, [0.0]))
    P = A + A[::-1]
    Q = A - A[::-1]
    ang = []
    for poly in (P, Q):
        r = np.roots(poly)
        t = np.angle(r)
        ang.extend(t[(t > 1e-6) & (t < np.pi - 1e-6)])
    ang = np.sort(np.array(ang))
    if len(ang) != len(a):
        return None
    return ang / np.pi * 32768.0


def frames_lsf(high, L):
    B = 4 * L
    out = []
    for s in range(8, len(high) - B, B):
        seg = high[s - 8:s + B]
        if np.mean(seg ** 2) < 30.0 ** 2:
            continue
        wins = [seg[k * L:k * L + L + 8] for k in range(4)]
        v = lsf_q15(burg(wins))
        if v is not None:
            out.append(v)
    return out


def kmeans(data, k, rng, iters=40):
    cent = data[rng.choice(len(data), k, replace=False)]
    for _ in range(iters):
        d2 = ((data[:, None, :] - cent[None, :, :]) ** 2).sum(axis=2)
        lab = d2.argmin(axis=1)
        for j in range(k):
            m = data[lab == j]
            cent[j] = m.mean(axis=0) if len(m) else data[rng.integers(len(data))]
    return cent


def tidy(row):
    row = np.sort(np.clip(row, LO, HI))
    for j in range(1, 8):
        row[j] = max(row[j], row[j - 1] + GAP)
    if row[7] > HI:
        row -= row[7] - HI
    for j in range(6, -1, -1):
        row[j] = min(row[j], row[j + 1] - GAP)
    return [int(round(v)) for v in row]


def main():
    with tempfile.TemporaryDirectory() as tmp:
        speech = make_speech(tmp)
    data = []
    for rate, L in ((32000, 80), (16000, 40)):
        for x in speech[rate]:
            data.extend(frames_lsf(qmf_high(x), L))
    data = np.array(data)
    print("training vectors:", len(data), file=sys.stderr)
    rng = np.random.default_rng(32)
    cent = kmeans(data, 252, rng)
    rows = [tidy(c) for c in cent]
    rows.sort()
    with open(os.path.join(HERE, "cdbk1_trained.json"), "w") as f:
        json.dump({"rows": rows, "training_vectors": int(len(data))}, f, indent=0)


if __name__ == "__main__":
    main()
