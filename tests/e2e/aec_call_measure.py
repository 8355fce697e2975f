#!/usr/bin/python3
"""Signals and measures of the echo-cancellation call test.

  aec_call_measure.py prepare B_RAW.wav B_RAW2.wav A_RAW.wav A_RAW2.wav B_OUT.wav A_OUT.wav
  aec_call_measure.py call B_TALK.wav A_TALK.wav B_HEARD.wav OFFSET_S
  aec_call_measure.py path A_SPEAKER.wav A_MIC.wav OFFSET_S
  aec_call_measure.py level PLAYED.wav RECORDED.wav
  aec_call_measure.py warm B_RAW.wav SECONDS OUT.wav

"prepare" lays the talk out on a 20 s timeline at 48 kHz: B talks 0-12 s
(its solo part) and 16-20 s; A is silent until 12 s, talks alone 12-16 s
and with B (double talk) 16-20 s; both at -20 dBFS active level.

"call" measures what B heard (its speaker sink's monitor, OFFSET_S being
where the talk starts in that recording by the test's clock): the lag of
A's voice and of B's echo, each found by cross-correlation of 10 ms
envelopes (the echo's in 2 s windows, each aligned on its own); the echo's power over B's solo talk after 4 s against B's talk
over the same span; A's gain in its solo and double-talk parts.

"path" finds the delay of the room path at A (A's microphone against its
speaker monitor, both recorded from OFFSET_S apart) by cross-correlation.
"warm" repeats B's sentence (0.3 s apart) up to where it holds SECONDS of
speech (10 ms frames within 30 dB of the loudest), at B's talk level.
"level" gives the gain of recorded speech against the played speech, by
active level. Each prints one JSON object.
"""
import json
import sys
import wave

import numpy as np

RATE = 48000
TOTAL_S = 20.0
B_SOLO = (0.0, 12.0)
A_SOLO = (12.0, 16.0)
DOUBLE = (16.0, 20.0)


def read(path):
    with wave.open(path, 'rb') as w:
        rate = w.getframerate()
        channels = w.getnchannels()
        data = np.frombuffer(w.readframes(w.getnframes()), dtype='<i2').astype(np.float64)
    if channels > 1:
        data = data.reshape(-1, channels).mean(axis=1)
    if rate != RATE:
        n = int(round(len(data) * RATE / rate))
        data = np.interp(np.linspace(0, len(data) - 1, n), np.arange(len(data)), data)
    return data


def write(path, x):
    with wave.open(path, 'wb') as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(np.clip(np.round(x), -32768, 32767).astype('<i2').tobytes())


def envelope(x):
    block = RATE // 100
    n = len(x) // block
    return np.sqrt(np.mean(x[:n * block].reshape(n, block) ** 2, axis=1))


def active_db(x):
    env = envelope(x)
    loud = env[env > env.max() * 10 ** (-30 / 20)] if env.size and env.max() > 0 else env
    return 10 * np.log10(np.mean(loud ** 2) / 32768.0 ** 2 + 1e-20)


def place(timeline, x, start_s, end_s):
    a = int(start_s * RATE)
    n = min(len(x), int(end_s * RATE) - a)
    timeline[a:a + n] += x[:n]


def prepare(b_raw, b_raw2, a_raw, a_raw2, b_out, a_out):
    total = int(TOTAL_S * RATE)
    b = np.zeros(total)
    a = np.zeros(total)
    place(b, read(b_raw), 0.2, B_SOLO[1] - 0.2)
    place(b, read(b_raw2), DOUBLE[0], DOUBLE[1])
    place(a, read(a_raw), A_SOLO[0] + 0.2, A_SOLO[1])
    place(a, read(a_raw2), DOUBLE[0], DOUBLE[1])
    for x in (a, b):
        x *= 10 ** ((-20 - active_db(x)) / 20)
    write(b_out, b)
    write(a_out, a)


def power(x, start_s, end_s):
    a = max(0, int(start_s * RATE))
    e = max(a + 1, min(len(x), int(end_s * RATE)))
    return float(np.mean(x[a:e] ** 2)) + 1e-9


def lag_of(ref, rec, ref_span, offset_s, search_s):
    """Where ref's span shows up in rec (seconds into rec), by envelope
    cross-correlation within search_s after offset_s; with the peak's
    normalised correlation."""
    e_ref = envelope(ref)[int(ref_span[0] * 100):int(ref_span[1] * 100)]
    e_rec = envelope(rec)
    e_ref = e_ref - e_ref.mean()
    best = (-2.0, 0)
    first = int((offset_s + ref_span[0]) * 100)
    for k in range(max(0, first), first + int(search_s * 100)):
        seg = e_rec[k:k + len(e_ref)]
        if len(seg) < len(e_ref):
            break
        seg = seg - seg.mean()
        den = np.sqrt(np.sum(seg ** 2) * np.sum(e_ref ** 2))
        c = float(np.sum(seg * e_ref) / den) if den > 0 else 0.0
        if c > best[0]:
            best = (c, k)
    return best[1] / 100.0 - ref_span[0], best[0]


def windowed_lag_of(ref, rec, ref_span, offset_s, search_s, window_s=2.0, drift_s=0.5):
    """lag_of over ref_span in windows of window_s, each window aligned on
    its own within drift_s of the one before (the first within search_s):
    on a loaded machine the echo path at A may fall behind and drop its
    backlog, which moves the echo by a few hundred ms mid-talk. Returns the
    first window's lag and the windows' correlation, weighted by the
    reference's energy in each."""
    lag = None
    total = 0.0
    weight = 0.0
    start = ref_span[0]
    while start + window_s <= ref_span[1] + 1e-9:
        span = (start, start + window_s)
        if lag is None:
            l, c = lag_of(ref, rec, span, offset_s, search_s)
            first = l
        else:
            l, c = lag_of(ref, rec, span, prev - drift_s, 2 * drift_s)
        prev = l
        if lag is None:
            lag = first
        e = envelope(ref)[int(span[0] * 100):int(span[1] * 100)]
        w = float(np.sum(e ** 2))
        total += c * w
        weight += w
        start += window_s
    return lag, (total / weight if weight > 0 else 0.0)


def db(x):
    return round(10 * np.log10(x), 1)


def call(b_talk, a_talk, b_heard, offset_s):
    b = read(b_talk)
    a = read(a_talk)
    heard = read(b_heard)
    # A's voice reaches B one network and playout delay later (searched from
    # a little before: A's player may start before B's).
    a_lag, a_corr = lag_of(a, heard, A_SOLO, offset_s - 0.3, 1.8)
    # B's echo: B's talk out to A, round A's room and back.
    echo_lag, echo_corr = windowed_lag_of(b, heard, (4.0, B_SOLO[1]), offset_s, 2.0)
    round_trip = echo_lag - offset_s if echo_corr >= 0.5 else (a_lag - offset_s) * 2 + 0.1
    start, end = 4.0, B_SOLO[1] - max(0.0, round_trip)
    echo = power(heard, offset_s + round_trip + start, offset_s + round_trip + end)
    talk = power(b, start, end)
    gain_solo = power(heard, a_lag + A_SOLO[0], a_lag + A_SOLO[1]) / power(a, *A_SOLO)
    gain_double = power(heard, a_lag + DOUBLE[0], a_lag + DOUBLE[1]) / power(a, *DOUBLE)
    return {
        'echoDb': db(echo / talk),
        'roundTripMs': round(round_trip * 1000),
        'echoCorrelation': round(echo_corr, 3),
        'aLagMs': round((a_lag - offset_s) * 1000),
        'aCorrelation': round(a_corr, 3),
        'aSoloGainDb': db(gain_solo),
        'aDoubleGainDb': db(gain_double),
        'aDoubleLossDb': db(gain_solo / gain_double),
    }


def path(speaker, mic, offset_s):
    spk = read(speaker)
    m = read(mic)
    # Sample-exact cross-correlation over the loudest 4 s of the speaker.
    a = int(4.0 * RATE)
    ref = spk[a:a + 4 * RATE]
    start = max(0, a + int(offset_s * RATE))
    seg = m[start:start + 5 * RATE]
    n = 1
    while n < len(seg) + len(ref):
        n *= 2
    c = np.fft.irfft(np.fft.rfft(seg, n) * np.conj(np.fft.rfft(ref, n)), n)[:len(seg)]
    k = int(np.argmax(np.abs(c)))
    return {'pathMs': round(k * 1000.0 / RATE, 1)}


def warm(b_raw, seconds, out):
    b = read(b_raw)
    gap = np.zeros(int(0.3 * RATE))
    x = np.concatenate([b, gap])
    x = np.tile(x, int(np.ceil(3 * seconds * RATE / len(x))))
    env = envelope(x)
    speech = np.cumsum(env > env.max() * 10 ** (-30 / 20))
    end = int(np.searchsorted(speech, seconds * 100)) + 1
    x = x[:end * (RATE // 100)]
    x *= 10 ** ((-20 - active_db(x)) / 20)
    write(out, x)
    return {'speechS': round(speech[end - 1] / 100.0, 1), 'lengthS': round(len(x) / RATE, 1)}


def level(played, recorded):
    """Gain (dB) of recorded speech against the played speech, by active
    level (frames within 30 dB of the loudest)."""
    return {'gainDb': round(active_db(read(recorded)) - active_db(read(played)), 1)}


def main():
    kind = sys.argv[1]
    if kind == 'prepare':
        prepare(*sys.argv[2:8])
        print('{}')
    elif kind == 'call':
        print(json.dumps(call(sys.argv[2], sys.argv[3], sys.argv[4], float(sys.argv[5]))))
    elif kind == 'path':
        print(json.dumps(path(sys.argv[2], sys.argv[3], float(sys.argv[4]))))
    elif kind == 'warm':
        print(json.dumps(warm(sys.argv[2], float(sys.argv[3]), sys.argv[4])))
    elif kind == 'level':
        print(json.dumps(level(sys.argv[2], sys.argv[3])))
    else:
        sys.exit('unknown kind ' + kind)


if __name__ == '__main__':
    main()
