#!/usr/bin/python3
"""Compares what went into one agent's microphone with what came out of the
other agent's speaker.

  voice_call_analyse.py tone|speech INPUT.wav OUTPUT.wav
  voice_call_analyse.py recording F1,F2 RECORDING.wav

Prints one JSON object: for "tone" the peak frequency of the received
bursts, the RMS difference in dB between the received bursts and the input
bursts, and whether anything clipped; for "speech" the correlation of the
10 ms RMS envelopes after the best alignment; for "recording" the share of
the recording's energy within 5 % of each given frequency.
"""
import json
import sys
import wave

import numpy as np


def read(path):
    with wave.open(path, 'rb') as w:
        rate = w.getframerate()
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
    if channels > 1:
        data = data.reshape(-1, channels).mean(axis=1)
    return rate, data


def resample(data, rate, target):
    if rate == target:
        return data
    n = int(round(len(data) * target / rate))
    return np.interp(np.linspace(0, len(data) - 1, n), np.arange(len(data)), data)


def envelope(data, rate):
    block = rate // 100
    n = len(data) // block
    return np.sqrt(np.mean(data[:n * block].reshape(n, block) ** 2, axis=1))


def active(data, rate):
    """Samples of the 10 ms blocks within 20 dB of the loudest block."""
    env = envelope(data, rate)
    block = rate // 100
    keep = env > env.max() * 0.1
    mask = np.repeat(keep, block)
    return data[:len(mask)][mask]


def tone(inp, out):
    rate_in, x = read(inp)
    rate_out, y = read(out)
    y = resample(y, rate_out, 48000)
    x = resample(x, rate_in, 48000)
    if np.max(np.abs(y)) < 100:
        return {'peakHz': 0, 'rmsDiffDb': -99, 'clipped': False, 'silent': True}
    ya = active(y, 48000)
    xa = active(x, 48000)
    spectrum = np.abs(np.fft.rfft(ya * np.hanning(len(ya))))
    freqs = np.fft.rfftfreq(len(ya), 1 / 48000)
    peak = float(freqs[np.argmax(spectrum)])
    rms = lambda v: np.sqrt(np.mean(v ** 2))
    diff = 20 * np.log10(rms(ya) / rms(xa))
    clipped = bool(np.sum(np.abs(y) >= 32767) > 0)
    return {'peakHz': round(peak, 1), 'rmsDiffDb': round(float(diff), 2), 'clipped': clipped}


def speech(inp, out):
    rate_in, x = read(inp)
    rate_out, y = read(out)
    x = resample(x, rate_in, 16000)
    y = resample(y, rate_out, 16000)
    ex = envelope(x, 16000)
    ey = envelope(y, 16000)
    if len(ey) < len(ex) or ey.max() <= 0:
        return {'correlation': 0.0}
    best = -1.0
    best_lag = 0
    for lag in range(0, len(ey) - len(ex) + 1):
        seg = ey[lag:lag + len(ex)]
        if seg.std() == 0:
            continue
        c = float(np.corrcoef(ex, seg)[0, 1])
        if c > best:
            best, best_lag = c, lag
    return {'correlation': round(best, 3), 'lagMs': best_lag * 10}


def recording(frequencies, path):
    rate, y = read(path)
    spectrum = np.abs(np.fft.rfft(y)) ** 2
    freqs = np.fft.rfftfreq(len(y), 1 / rate)
    total = spectrum.sum() or 1.0
    bands = {}
    for f in frequencies.split(','):
        f0 = float(f)
        band = (freqs > f0 * 0.95) & (freqs < f0 * 1.05)
        bands[f] = round(float(spectrum[band].sum() / total), 3)
    return {'rate': rate, 'seconds': round(len(y) / rate, 2), 'bands': bands}


def main():
    kind, inp, out = sys.argv[1:4]
    if kind == 'recording':
        result = recording(inp, out)
    elif kind == 'tone':
        result = tone(inp, out)
    else:
        result = speech(inp, out)
    print(json.dumps(result))


if __name__ == '__main__':
    main()
