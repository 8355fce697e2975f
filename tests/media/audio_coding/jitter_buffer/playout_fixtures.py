#!/usr/bin/python3
"""Signals and measures of the jitter buffer's playout tests.

  playout_fixtures.py make DIR
      Writes 16-bit little-endian mono raw files into DIR:
        vowel_R.raw   1 s of a synthetic /a/ (125 Hz pulses through three
                      formant resonators, peak -6 dBFS), R = 8000 ... 48000;
        espeak_R.raw  0.6 s from the steady middle of an espeak-ng "aaah"
                      spoken on one pitch;
        white_R.raw, pink_R.raw  2 s of sox noise at -40 dBFS RMS
                      (R = 8000, 16000, 32000);
        speech_16000.raw and speech_16000.labels  four espeak-ng words
                      with 700 ms pauses; labels: "start end speech|pause"
                      in samples.
  playout_fixtures.py pitch LIST
      For each line "FILE RATE START LENGTH" of LIST: the period in samples
      (autocorrelation peak, 2 to 15 ms, parabolic fit) of LENGTH samples
      from START, one line each.
  playout_fixtures.py welch LIST
      For each line "REF TEST RATE FMAX" of LIST: the largest difference in
      dB between the level-aligned Welch spectra of the two files, over
      third-octave bands from 150 Hz to FMAX, one line each.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

RATES = (8000, 16000, 32000, 48000)


def write_raw(path, x):
    np.clip(np.round(x), -32768, 32767).astype("<i2").tofile(path)


def read_raw(path):
    return np.fromfile(path, dtype="<i2").astype(np.float64)


def sox_to_array(args, rate):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "out.raw")
        subprocess.run(["sox"] + args + ["-r", str(rate), "-b", "16", "-e", "signed",
                                         "-c", "1", "-t", "raw", out],
                       check=True, stderr=subprocess.DEVNULL)
        return read_raw(out)


def vowel(rate):
    from scipy import signal
    n = rate
    pulses = np.zeros(n)
    pulses[::rate // 125] = 1.0
    y = pulses
    for f, bw in ((700.0, 110.0), (1220.0, 120.0), (2600.0, 160.0)):
        r = np.exp(-np.pi * bw / rate)
        a = [1.0, -2.0 * r * np.cos(2.0 * np.pi * f / rate), r * r]
        y = signal.lfilter([1.0 - r], a, y)
    y = y - np.mean(y)
    return y / np.max(np.abs(y)) * 16384.0


def espeak(tmp, rate):
    wav = os.path.join(tmp, "vowel.wav")
    # A level intonation, so that the clean pitch stays put over a loss.
    subprocess.run(["espeak-ng", "-m", "-v", "en", "-s", "80",
                    '<speak><prosody pitch="40" range="0">aaaaaaah</prosody></speak>',
                    "-w", wav], check=True)
    x = sox_to_array([wav], rate)
    mid = x[int(0.4 * rate):int(1.0 * rate)]
    return mid / np.max(np.abs(mid)) * 16384.0


def noise(kind, rate):
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "n.raw")
        subprocess.run(["sox", "-R", "-n", "-r", str(rate), "-b", "16", "-e", "signed", "-c", "1",
                        "-t", "raw", out, "synth", "2.2", kind + "noise"],
                       check=True, stderr=subprocess.DEVNULL)
        x = read_raw(out)[int(0.2 * rate):]
    x = x - np.mean(x)
    target = 32768.0 * 10 ** (-40.0 / 20.0)
    return x / np.sqrt(np.mean(x * x)) * target


def speech(tmp, rate):
    words = ("seven", "apple", "morning", "table")
    pause = np.zeros(int(0.7 * rate))
    rng = np.random.default_rng(3)
    pieces, labels, pos = [pause.copy()], [], 0
    labels.append((0, len(pause), "pause"))
    pos = len(pause)
    for w in words:
        wav = os.path.join(tmp, w + ".wav")
        subprocess.run(["espeak-ng", "-v", "en", "-s", "150", w, "-w", wav], check=True)
        trimmed = os.path.join(tmp, w + "_t.wav")
        subprocess.run(["sox", wav, trimmed, "silence", "1", "0.01", "2%", "reverse",
                        "silence", "1", "0.01", "2%", "reverse"], check=True)
        x = sox_to_array([trimmed], rate)
        x = x / np.max(np.abs(x)) * 16000.0
        pieces.append(x)
        labels.append((pos, pos + len(x), "speech"))
        pos += len(x)
        pieces.append(pause.copy())
        labels.append((pos, pos + len(pause), "pause"))
        pos += len(pause)
    y = np.concatenate(pieces)
    # A faint noise floor, as a real line has.
    y = y + rng.normal(0.0, 3.0, len(y))
    return y, labels


def make(directory):
    with tempfile.TemporaryDirectory() as tmp:
        for rate in RATES:
            write_raw(os.path.join(directory, "vowel_%d.raw" % rate), vowel(rate))
            write_raw(os.path.join(directory, "espeak_%d.raw" % rate), espeak(tmp, rate))
        for rate in RATES[:3]:
            for kind in ("white", "pink"):
                write_raw(os.path.join(directory, "%s_%d.raw" % (kind, rate)), noise(kind, rate))
        y, labels = speech(tmp, 16000)
        write_raw(os.path.join(directory, "speech_16000.raw"), y)
        with open(os.path.join(directory, "speech_16000.labels"), "w") as f:
            for start, end, kind in labels:
                f.write("%d %d %s\n" % (start, end, kind))


def pitch(path, rate, start, length):
    x = read_raw(path)[start:start + length]
    x = x - np.mean(x)
    lo, hi = int(0.002 * rate), min(int(0.015 * rate), length // 2)
    c = np.array([np.dot(x[:length - k], x[k:]) / (length - k) for k in range(hi + 2)])
    k = lo + int(np.argmax(c[lo:hi + 1]))
    a, b, d = c[k - 1], c[k], c[k + 1]
    den = a - 2 * b + d
    frac = 0.5 * (a - d) / den if den != 0 else 0.0
    print("%.3f" % (k + frac))


def welch(ref_path, test_path, rate, fmax):
    from scipy import signal
    ref, test = read_raw(ref_path), read_raw(test_path)
    f, pr = signal.welch(ref, rate, nperseg=1024)
    _, pt = signal.welch(test, rate, nperseg=1024)
    edges = [150.0]
    while edges[-1] * 2 ** (1 / 3) <= fmax:
        edges.append(edges[-1] * 2 ** (1 / 3))
    band_ref, band_test = [], []
    for lo, hi in zip(edges[:-1], edges[1:]):
        m = (f >= lo) & (f < hi)
        if np.any(m):
            band_ref.append(np.sum(pr[m]))
            band_test.append(np.sum(pt[m]))
    band_ref, band_test = np.array(band_ref), np.array(band_test)
    offset = 10 * np.log10(np.sum(band_test) / np.sum(band_ref))
    diff = 10 * np.log10(band_test / band_ref) - offset
    print("%.3f" % np.max(np.abs(diff)))


if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "make":
        make(sys.argv[2])
    elif cmd == "pitch":
        for line in open(sys.argv[2]):
            f = line.split()
            pitch(f[0], int(f[1]), int(f[2]), int(f[3]))
    elif cmd == "welch":
        for line in open(sys.argv[2]):
            f = line.split()
            welch(f[0], f[1], int(f[2]), float(f[3]))
    else:
        sys.exit("unknown command " + cmd)
