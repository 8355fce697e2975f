#!/usr/bin/python3
"""Compares a far-end recording of the two-engine test with the microphone
file that went in: first a 1 kHz tone, then speech.

usage: compare_far_end.py reference.wav recording.wav tone_seconds mode
mode "waveform": the correlations of the aligned tone and speech parts are
printed.
mode "envelope": the tone's peak frequency, its level difference in dB and
the correlation of 10 ms speech envelopes are printed.
Prints "key=value" lines; exits 2 on unreadable input.
"""
import sys
import wave

import numpy as np
from scipy.signal import resample_poly


def read(path):
    with wave.open(path, "rb") as w:
        if w.getsampwidth() != 2:
            sys.exit(2)
        data = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").astype(np.float64)
        channels = w.getnchannels()
        if channels > 1:
            data = data.reshape(-1, channels).mean(axis=1)
        return data, w.getframerate()


def align(reference, recording):
    """The lag of recording behind reference by cross-correlation (FFT)."""
    n = 1
    while n < len(reference) + len(recording):
        n *= 2
    spectrum = np.fft.rfft(recording, n) * np.conj(np.fft.rfft(reference, n))
    correlation = np.fft.irfft(spectrum, n)
    lag = int(np.argmax(correlation[: len(recording)]))
    return lag


def rms_db(x):
    return 20 * np.log10(np.sqrt(np.mean(x * x)) + 1e-9)


def main():
    reference, ref_rate = read(sys.argv[1])
    recording, rate = read(sys.argv[2])
    tone_seconds = float(sys.argv[3])
    mode = sys.argv[4]
    if ref_rate != rate:
        reference = resample_poly(reference, rate, ref_rate)
    original = reference
    lag = align(reference, recording)
    aligned = recording[lag: lag + len(reference)]
    reference = reference[: len(aligned)]
    print("rate=%d" % rate)
    print("lag_ms=%.1f" % (1000.0 * lag / rate))
    tone_end = int(tone_seconds * rate)
    if mode == "waveform":
        # The jitter buffer may shift its delay in the pause between the
        # tone and the speech, so each part is aligned on its own (50 ms
        # margins for the receiver's start-up and the part boundary).
        margin = rate // 20
        for name, start, end in (("tone", margin, tone_end - margin),
                                 ("speech", tone_end + margin, len(original) - margin)):
            part = original[start:end]
            window = recording[start: end + rate // 2]
            shift = align(part, window)
            out = window[shift: shift + len(part)]
            print("%s_correlation=%.5f" % (name, np.corrcoef(part[: len(out)], out)[0, 1]))
        return
    # The steady middle of the tone.
    t0, t1 = int(0.2 * rate), tone_end - int(0.2 * rate)
    tone = aligned[t0:t1] * np.hanning(t1 - t0)
    spectrum = np.abs(np.fft.rfft(tone, 8 * len(tone)))
    peak = np.argmax(spectrum) * rate / (8.0 * len(tone))
    print("tone_hz=%.2f" % peak)
    print("tone_level_diff_db=%.3f" % (rms_db(aligned[t0:t1]) - rms_db(reference[t0:t1])))
    block = rate // 100
    speech_ref = reference[tone_end:]
    speech_out = aligned[tone_end:]
    count = min(len(speech_ref), len(speech_out)) // block
    env_ref = np.sqrt(np.mean(speech_ref[: count * block].reshape(count, block) ** 2, axis=1))
    env_out = np.sqrt(np.mean(speech_out[: count * block].reshape(count, block) ** 2, axis=1))
    print("envelope_correlation=%.4f" % np.corrcoef(env_ref, env_out)[0, 1])


if __name__ == "__main__":
    main()
