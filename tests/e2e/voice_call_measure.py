#!/usr/bin/python3
"""Chirps for the mouth-to-ear measure of voice_call_measure.js, and their
analysis.

  voice_call_measure.py make CHIRPS.wav COUNT
  voice_call_measure.py latency CHIRPS.wav RECORDING.wav

"make" writes COUNT chirps (0.3 s linear sweeps 400 Hz to 3 kHz, Hann
tapered, -12 dBFS peak) one every 2 s, 48 kHz mono. "latency" reads a
stereo recording whose left channel holds the chirps as they entered the
first agent's microphone and whose right channel holds the second agent's
speaker; for every chirp found on the left it finds the copy on the right
within 1 s after it, by the envelope of the matched filter (so a phase
change in the codec does not move the peak), and prints one JSON object:
the latencies' count, p50, p95, min and max in ms, each latency in order,
and the chirps missed.
"""
import json
import sys
import wave

import numpy as np

RATE = 48000
PERIOD = 2.0
LENGTH = 0.3
LEAD = 0.5


def chirp():
    t = np.arange(int(LENGTH * RATE)) / RATE
    f0, f1 = 400.0, 3000.0
    phase = 2 * np.pi * (f0 * t + (f1 - f0) * t * t / (2 * LENGTH))
    return np.sin(phase) * np.hanning(len(t))


def make(path, count):
    c = chirp() * 32767 * 10 ** (-12 / 20)
    out = np.zeros(int((LEAD + count * PERIOD) * RATE))
    for k in range(count):
        at = int((LEAD + k * PERIOD) * RATE)
        out[at:at + len(c)] += c
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.round(out).astype('<i2').tobytes())


def read_stereo(path):
    with wave.open(path, 'rb') as w:
        if w.getnchannels() != 2 or w.getframerate() != RATE:
            raise SystemExit('expected a 48 kHz stereo recording')
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
    data = data.reshape(-1, 2)
    return data[:, 0], data[:, 1]


def matched_envelope(x, template):
    """|analytic signal| of the cross-correlation of x with the template."""
    n = len(x) + len(template)
    size = 1 << (n - 1).bit_length()
    cross = np.fft.fft(x, size) * np.conj(np.fft.fft(template, size))
    # The analytic signal: keep the positive frequencies, doubled.
    h = np.zeros(size)
    h[0] = 1
    h[1:size // 2] = 2
    h[size // 2] = 1
    return np.abs(np.fft.ifft(cross * h))[:len(x)]


def latency(chirps_path, recording_path):
    left, right = read_stereo(recording_path)
    template = chirp()
    el = matched_envelope(left, template)
    er = matched_envelope(right, template)
    # Chirps on the left: peaks above half the strongest, at least 1 s apart.
    found = []
    threshold = 0.5 * el.max()
    i = 0
    while i < len(el):
        if el[i] > threshold:
            j = min(len(el), i + RATE)
            peak = i + int(np.argmax(el[i:j]))
            found.append(peak)
            i = peak + RATE
        else:
            i += 1
    lat, missed = [], 0
    noise = np.median(er) + 1e-9
    for p in found:
        window = er[p:p + RATE]
        if len(window) < RATE // 2:
            missed += 1
            continue
        k = int(np.argmax(window))
        # A copy must stand well above the channel's background, and a
        # maximum at the window's end is the next chirp's rise, not a copy.
        if window[k] < 8 * noise or k >= len(window) - RATE // 100:
            missed += 1
            continue
        lat.append(1000.0 * k / RATE)
    with wave.open(chirps_path, 'rb') as w:
        expected = int(round((w.getnframes() / RATE - LEAD) / PERIOD))
    result = {'chirps_sent': expected, 'chirps_seen': len(found), 'copies': len(lat),
              'missed': missed + max(0, expected - len(found))}
    if lat:
        a = np.array(lat)
        result.update({'p50_ms': round(float(np.percentile(a, 50)), 1),
                       'p95_ms': round(float(np.percentile(a, 95)), 1),
                       'min_ms': round(float(a.min()), 1), 'max_ms': round(float(a.max()), 1),
                       'each_ms': [round(v, 1) for v in lat]})
    return result


def main():
    if len(sys.argv) == 4 and sys.argv[1] == 'make':
        make(sys.argv[2], int(sys.argv[3]))
    elif len(sys.argv) == 4 and sys.argv[1] == 'latency':
        print(json.dumps(latency(sys.argv[2], sys.argv[3])))
    else:
        raise SystemExit(__doc__)


if __name__ == '__main__':
    main()
