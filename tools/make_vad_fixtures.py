#!/usr/bin/python3
"""Makes the voice activity test material: espeak-ng speech with known gaps
at 8, 16, 32 and 48 kHz, the same with sox white and pink noise at 20, 10
and 5 dB SNR, and per-10-ms labels.

Usage: make_vad_fixtures.py OUT_DIR [TALKER [RATE]]

TALKER is espeak-ng (the default) or festival (text2wave, its default
voice); the sentences, gaps, rates and file names are the same for both.
RATE makes the material of that one rate only.

Writes, per rate R: speech_R.raw (clean, s16le mono), white_SNR_R.raw and
pink_SNR_R.raw (noisy), labels_R.txt (one line per 10 ms frame: 1 speech,
0 gap, 2 the 200 ms after speech that scoring leaves out). Speech frames are
those of the clean signal within 35 dB of its loudest frame, inside the
spoken segments; everything in the inserted gaps is 0 (or 2 right after a
segment). voiced_R.txt marks, one line per frame, the speech frames that are
voiced (1) and the rest (0): the clean signal's normalised autocorrelation
over 30 ms centred on the frame reaches 0.7 at some lag of 2.5-16 ms
(62.5-400 Hz), a measure independent of the detector under test. Needs
espeak-ng, sox and numpy.
"""
import os
import subprocess
import sys

import numpy as np

SENTENCES = [
    "Voice activity detection decides whether a frame holds speech.",
    "The quick brown fox jumps over the lazy dog.",
    "Seven silent seconds separate these short sentences.",
]
GAP_SECONDS = [1.2, 0.8, 1.0, 1.5]
RATES = [8000, 16000, 32000, 48000]
SNRS = [20, 10, 5]


def run(cmd):
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def speech_at(rate, out_dir, index, text, talker):
    wav = os.path.join(out_dir, "s%d.wav" % index)
    raw = os.path.join(out_dir, "s%d_%d.raw" % (index, rate))
    if talker == "festival":
        subprocess.run(["text2wave", "-o", wav], input=text.encode(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        run(["espeak-ng", "-w", wav, text])
    run(["sox", wav, "-r", str(rate), "-c", "1", "-e", "signed", "-b", "16", "-L",
         "-t", "raw", raw])
    x = np.fromfile(raw, dtype="<i2").astype(np.float64)
    os.remove(raw)
    return x


VOICED_CORRELATION = 0.7


def voiced_frames(x, labels, rate):
    """1 for a speech frame whose 30 ms neighbourhood is periodic."""
    frame = rate // 100
    width = 3 * frame
    min_lag, max_lag = rate // 400, rate // 62
    out = []
    for i, lab in enumerate(labels):
        start = i * frame + frame // 2 - width // 2
        if lab != 1 or start < 0 or start + width + max_lag > len(x):
            out.append(0)
            continue
        seg = x[start:start + width + max_lag]
        # Centring the first window is enough: sum (a - mean a) b is the
        # covariance whatever the second window's mean.
        a = seg[:width] - seg[:width].mean()
        cov = np.correlate(seg[min_lag:], a, mode="valid")[:max_lag - min_lag + 1]
        c1 = np.concatenate([[0.0], np.cumsum(seg)])
        c2 = np.concatenate([[0.0], np.cumsum(seg * seg)])
        lags = np.arange(min_lag, max_lag + 1)
        s1 = c1[lags + width] - c1[lags]
        s2 = c2[lags + width] - c2[lags]
        var_b = np.maximum(s2 - s1 * s1 / width, 0.0)
        den = np.sqrt((a * a).sum() * var_b)
        r = np.where(den > 0, cov / np.where(den > 0, den, 1.0), 0.0)
        out.append(1 if r.max() >= VOICED_CORRELATION else 0)
    return out


def noise(kind, n, rate, out_dir):
    raw = os.path.join(out_dir, "noise.raw")
    run(["sox", "-R", "-n", "-r", str(rate), "-c", "1", "-e", "signed", "-b", "16", "-L",
         "-t", "raw", raw, "synth", "%.3f" % (n / rate + 0.1), kind + "noise"])
    x = np.fromfile(raw, dtype="<i2").astype(np.float64)[:n]
    os.remove(raw)
    return x


def main():
    out_dir = sys.argv[1]
    talker = sys.argv[2] if len(sys.argv) > 2 else "espeak-ng"
    if talker not in ("espeak-ng", "festival"):
        sys.exit("unknown talker %r (espeak-ng or festival)" % talker)
    rates = RATES
    if len(sys.argv) > 3:
        if not sys.argv[3].isdigit() or int(sys.argv[3]) not in RATES:
            sys.exit("unknown rate %r (one of %s)" % (sys.argv[3], RATES))
        rates = [int(sys.argv[3])]
    os.makedirs(out_dir, exist_ok=True)
    for rate in rates:
        frame = rate // 100
        pieces, labels = [], []
        for i, gap in enumerate(GAP_SECONDS):
            g = int(gap * rate) // frame * frame
            pieces.append(np.zeros(g))
            after = 20  # 200 ms after a segment are not scored
            lab = [0] * (g // frame)
            if i > 0:
                for k in range(min(after, len(lab))):
                    lab[k] = 2
            labels.extend(lab)
            if i < len(SENTENCES):
                s = speech_at(rate, out_dir, i, SENTENCES[i], talker)
                s = s[: len(s) // frame * frame]
                pieces.append(s)
                e = (s.reshape(-1, frame) ** 2).mean(axis=1)
                top = e.max()
                labels.extend([1 if v > top * 10 ** (-3.5) else 2 for v in e])
        clean = np.concatenate(pieces)
        clean.astype("<i2").tofile(os.path.join(out_dir, "speech_%d.raw" % rate))
        with open(os.path.join(out_dir, "labels_%d.txt" % rate), "w") as f:
            f.write("\n".join(str(v) for v in labels) + "\n")
        with open(os.path.join(out_dir, "voiced_%d.txt" % rate), "w") as f:
            f.write("\n".join(str(v) for v in voiced_frames(clean, labels, rate)) + "\n")
        speech_power = (clean[np.repeat(np.array(labels) == 1, frame)] ** 2).mean()
        for kind in ("white", "pink"):
            nz = noise(kind, len(clean), rate, out_dir)
            for snr in SNRS:
                scale = np.sqrt(speech_power / (10 ** (snr / 10.0)) / (nz ** 2).mean())
                mix = np.clip(clean + scale * nz, -32768, 32767)
                mix.astype("<i2").tofile(
                    os.path.join(out_dir, "%s_%d_%d.raw" % (kind, snr, rate)))
    for i in range(len(SENTENCES)):
        p = os.path.join(out_dir, "s%d.wav" % i)
        if os.path.exists(p):
            os.remove(p)


if __name__ == "__main__":
    main()
