#!/usr/bin/python3
"""Compares what went into one agent's microphone with what came out of the
other agent's speaker.

  voice_call_analyse.py tone|speech INPUT.wav OUTPUT.wav
  voice_call_analyse.py recording F1,F2 RECORDING.wav
  voice_call_analyse.py frames UID:EDGE_PORT[:START_TS] CAPTURE.pcapng
  voice_call_analyse.py selfcheck

Prints one JSON object: for "tone" the peak frequency of the received
bursts, the RMS difference in dB between the received bursts and the input
bursts, and whether anything clipped; for "speech" the correlation of the
10 ms RMS envelopes with each talk spurt aligned on its own lag (the
receiver's playout delay may move between and within spurts), and with one
lag for the whole sentence; for "recording" the share of
the recording's energy within 5 % of each given frequency; for "frames"
the media edge audio frames (uri 25) that user UID sent to the media edge
at EDGE_PORT in the capture (tshark reads it; the edge's relayed copies
are left out): their payload types, how many carry a coded frame and the
smallest such frame, and how many of the Opus ones (type 120) libopus
(through ctypes) decodes, with the peak frequency of the decoded audio;
with START_TS also the first frame's media timestamp and, apart, the
types of the frames up to media timestamp START_TS (the stream's start)
and how many of each carry a coded frame, and the types of the later
frames and how many of those carry none; for "selfcheck" the speech measure's figures on synthetic recordings.
"""
import ctypes
import json
import struct
import subprocess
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


# A pause between talk spurts: at least this long below SILENCE_DB under the
# sentence's loudest 10 ms block. The sender may stop sending in such a
# pause, and the receiver then starts the next spurt at a delay of its own
# and stretches it back toward its target over the next half second or so:
# pauses this short (between words) split the sentence finely enough to
# follow that stretch too; the ordering rule of per_spurt keeps such short
# pieces from wandering onto their neighbours.
SILENCE_DB = -30.0
MIN_PAUSE_MS = 40
# How far a spurt's own lag may lie from the whole sentence's lag.
SPURT_WINDOW_MS = 500
# Peaks of the one-lag figure (each more than the window from the others)
# around which the spurts are aligned.
CANDIDATE_LAGS = 3
# Envelope blocks by which an aligned spurt may overlap the one before it
# (the 10 ms blocks blur a spurt's edges).
OVERLAP_BLOCKS = 2
# How much of the pause on either side a spurt takes with it: its onset
# and decay, but not the next spurt, which may arrive earlier than this
# one's lag says when the delay shrank in the pause.
EDGE_BLOCKS = 5


def lag_curve(ex, ey):
    """The correlation of ex against ey at every lag (in blocks) that keeps
    ex inside ey; -1 where that stretch of ey never varies."""
    curve = np.full(max(len(ey) - len(ex) + 1, 0), -1.0)
    for lag in range(len(curve)):
        seg = ey[lag:lag + len(ex)]
        if seg.std() != 0:
            curve[lag] = float(np.corrcoef(ex, seg)[0, 1])
    return curve


def single_lag(ex, ey):
    """The best correlation of ex against ey over one lag for all of ex, and
    that lag in blocks; (-1, None) where ey is shorter or never varies."""
    curve = lag_curve(ex, ey)
    if len(curve) == 0 or curve.max() == -1.0:
        return -1.0, None
    lag = int(np.argmax(curve))
    return float(curve[lag]), lag


def candidate_lags(curve, window, count):
    """The lags of the curve's highest peaks, best first, each more than
    window blocks from those before it."""
    order = np.argsort(-curve, kind='stable')
    picked = []
    for lag in order:
        if curve[lag] == -1.0 or len(picked) == count:
            break
        if all(abs(int(lag) - p) > window for p in picked):
            picked.append(int(lag))
    return picked


def spurts(ex, min_pause):
    """Talk spurts of the source envelope as [start, end) block ranges of its
    loud blocks, split where at least min_pause quiet blocks lie between."""
    loud = np.flatnonzero(ex > ex.max() * 10 ** (SILENCE_DB / 20))
    if len(loud) == 0:
        return []
    runs = []
    start = prev = int(loud[0])
    for i in loud[1:]:
        i = int(i)
        if i - prev - 1 >= min_pause:
            runs.append((start, prev + 1))
            start = i
        prev = i
    runs.append((start, prev + 1))
    return runs


def corr(a, b):
    if a.std() == 0 or b.std() == 0:
        return -1.0
    return float(np.corrcoef(a, b)[0, 1])


def per_spurt(ex, ey, lag, window, min_pause):
    """Aligns every talk spurt of ex on its own lag within lag +- window and
    correlates all of ex with the aligned pieces of ey put together.

    Each spurt takes up to EDGE_BLOCKS of the pauses around it (at most
    half of each); the rest of a long pause is left out on both sides. A
    spurt's lag must keep it inside ey, and no spurt's sound may start
    before the previous one's has ended in ey (a receiver plays spurts in
    order): among such choices the one whose spurts correlate best,
    weighted by their length, is taken. A spurt that never arrived thus
    finds nothing of its own and keeps the figure low. Returns the
    correlation and each spurt's lag in blocks."""
    runs = spurts(ex, min_pause)
    if not runs:
        return -1.0, []
    pieces = []
    for k, (s, e) in enumerate(runs):
        before = s if k == 0 else (s - runs[k - 1][1]) // 2
        after = len(ex) - e if k == len(runs) - 1 else (runs[k + 1][0] - e) // 2
        pieces.append((s - min(before, EDGE_BLOCKS), e + min(after, EDGE_BLOCKS)))
    lags = np.arange(lag - window, lag + window + 1)
    scores = np.full((len(runs), len(lags)), -np.inf)
    for k in range(len(runs)):
        s, e = pieces[k]
        for j, candidate in enumerate(lags):
            if s + candidate < 0 or e + candidate > len(ey):
                continue
            scores[k, j] = corr(ex[s:e], ey[s + candidate:e + candidate]) * (e - s)
    # Best total up to spurt k with spurt k at lags[j]; spurt k may lie at
    # most (pause before it + OVERLAP_BLOCKS) earlier than spurt k - 1.
    total = scores[0].copy()
    choice = np.zeros((len(runs), len(lags)), dtype=int)
    for k in range(1, len(runs)):
        slack = runs[k][0] - runs[k - 1][1] + OVERLAP_BLOCKS
        nxt = np.full(len(lags), -np.inf)
        for j in range(len(lags)):
            if scores[k, j] == -np.inf:
                continue
            allowed = total[:min(len(lags), j + slack + 1)]
            if len(allowed) == 0 or np.max(allowed) == -np.inf:
                continue
            choice[k, j] = int(np.argmax(allowed))
            nxt[j] = scores[k, j] + allowed[choice[k, j]]
        total = nxt
    if np.max(total) == -np.inf:
        return -1.0, []
    picked = [int(np.argmax(total))]
    for k in range(len(runs) - 1, 0, -1):
        picked.append(choice[k, picked[-1]])
    picked.reverse()
    source = np.concatenate([ex[s:e] for s, e in pieces])
    aligned = np.concatenate([ey[pieces[k][0] + lags[j]:pieces[k][1] + lags[j]]
                              for k, j in enumerate(picked)])
    return corr(source, aligned), [int(lags[j]) for j in picked]


def envelopes(inp, out):
    rate_in, x = read(inp)
    rate_out, y = read(out)
    x = resample(x, rate_in, 16000)
    y = resample(y, rate_out, 16000)
    return envelope(x, 16000), envelope(y, 16000)


def speech_envelopes(ex, ey):
    """The correlation of the 10 ms envelopes: "correlation" aligns each talk
    spurt on its own lag (the receiver's playout delay may move between
    spurts), "singleLag" the whole sentence on one lag ("lagMs")."""
    if len(ey) < len(ex) or ey.max() <= 0 or ex.max() <= 0:
        return {'correlation': 0.0, 'singleLag': 0.0}
    curve = lag_curve(ex, ey)
    block_ms = 10
    window = SPURT_WINDOW_MS // block_ms
    # A recording may hold a stretch of the sentence twice (played again
    # after a loss, or a sound server's glitch), and its one-lag figure can
    # then peak at the copy as high as at the sentence, or higher: the
    # spurts are aligned around each of the few highest peaks, and the
    # best of those alignments counts.
    best = None
    for lag in candidate_lags(curve, window, CANDIDATE_LAGS):
        c, lags = per_spurt(ex, ey, lag, window, MIN_PAUSE_MS // block_ms)
        if best is None or c > best[0]:
            best = (c, lags, lag)
    if best is None:
        return {'correlation': 0.0, 'singleLag': 0.0}
    c, lags, lag = best
    return {'correlation': round(c, 3), 'singleLag': round(float(curve.max()), 3),
            'lagMs': lag * block_ms, 'spurtLagsMs': [v * block_ms for v in lags]}


def speech(inp, out):
    return speech_envelopes(*envelopes(inp, out))


def synthetic(shifts, rate=16000, drop=None, cut=None, seed=7, replay=None):
    """A source of five talk spurts (noise under a syllable-like envelope,
    250 ms pauses) and a recording in which spurt k starts shifts[k] ms
    later than in the source, long enough for the latest; spurt drop never
    arrives, and a recording cut ends after cut ms. Both as 10 ms
    envelopes."""
    rng = np.random.default_rng(seed)
    lengths = [420, 610, 380, 540, 470]
    pause = 250
    source = [np.zeros(pause * rate // 1000)]
    pieces = []
    for n in lengths:
        count = n * rate // 1000
        t = np.arange(count) / rate
        hump = 0.35 + 0.65 * np.abs(np.sin(np.pi * t * rng.uniform(3, 7) + rng.uniform(0, 3)))
        spurt = rng.standard_normal(count) * hump * rng.uniform(2000, 8000)
        pieces.append((sum(len(p) for p in source), spurt))
        source += [spurt, np.zeros(pause * rate // 1000)]
    x = np.concatenate(source)
    y = np.zeros(len(x) + (max(shifts) + 1100) * rate // 1000)
    for k, (at, spurt) in enumerate(pieces):
        if k == drop:
            continue
        start = at + shifts[k] * rate // 1000
        y[start:start + len(spurt)] += spurt
    if replay is not None:
        # The first spurts (with their pauses) of the source played again
        # replay ms after the sentence's start, each at the same delay this
        # time: a one-lag figure peaks there higher than at the sentence
        # itself, whose spurts came at moving delays.
        count = replay[1]
        end = pieces[count - 1][0] + len(pieces[count - 1][1])
        copy = x[pieces[0][0]:end]
        start = pieces[0][0] + replay[0] * rate // 1000
        y = np.concatenate([y, np.zeros(max(0, start + len(copy) - len(y)))])
        y[start:start + len(copy)] += copy
    # A faint noise floor, as a sound server's monitor gives.
    y += rng.standard_normal(len(y)) * 3
    if cut is not None:
        y = y[:cut * rate // 1000]
    return envelope(x, rate), envelope(y, rate)


def selfcheck():
    """The measure on synthetic recordings (see synthetic)."""
    moving = [300, 120, 430, 260, 480]
    cases = {
        'steady': synthetic([300] * 5),
        'moving': synthetic(moving),
        'missing': synthetic(moving, drop=2),
        'missingLast': synthetic(moving, drop=4),
        'cut': synthetic(moving, cut=3930),
        'replayed': synthetic(moving, replay=(5000, 4)),
    }
    return {name: speech_envelopes(ex, ey) for name, (ex, ey) in cases.items()}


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


def frames(who, capture):
    uid, port, *start = who.split(':')
    start_ts = int(start[0]) if start else None
    run = subprocess.run(['/usr/bin/tshark', '-r', capture, '-T', 'fields', '-e', 'udp.dstport',
                          '-e', 'udp.payload'], capture_output=True, text=True, check=True)
    payloads = []
    stamps = []
    types = {}
    for line in run.stdout.splitlines():
        fields = line.split('\t')
        if len(fields) != 2 or fields[0] != port:
            continue
        data = bytes.fromhex(fields[1].replace(':', ''))
        # u16 length, u16 service type, u16 uri, u32 cid, u32 uid, u16 seq,
        # u16 sent ts, u16 length, u8 payload type, u32 media ts, u16 payload
        # length, payload; little-endian.
        if len(data) < 27:
            continue
        (length, _service, uri, _cid, sender) = struct.unpack_from('<HHHII', data, 0)
        if uri != 25 or sender != int(uid) or length != len(data):
            continue
        payload_type = data[20]
        (media_ts, size) = struct.unpack_from('<IH', data, 21)
        payload = data[27:27 + size]
        if len(payload) != size:
            continue
        types[payload_type] = types.get(payload_type, 0) + 1
        # The voice engine's payload: level, noise and packing bytes, then
        # the coded frame.
        payloads.append((payload_type, payload[3:]))
        stamps.append(media_ts)
    opus = ctypes.CDLL('libopus.so.0')
    opus.opus_decoder_create.restype = ctypes.c_void_p
    error = ctypes.c_int(0)
    decoder = opus.opus_decoder_create(48000, 1, ctypes.byref(error))
    pcm = (ctypes.c_int16 * 5760)()
    decoded = 0
    audio = []
    for payload_type, payload in payloads:
        if not payload or payload_type != 120:
            continue
        n = opus.opus_decode(ctypes.c_void_p(decoder), payload, len(payload), pcm, 5760, 0)
        if n > 0:
            decoded += 1
            audio.extend(pcm[:n])
    opus.opus_decoder_destroy(ctypes.c_void_p(decoder))
    peak = 0.0
    if audio:
        y = np.array(audio, dtype=np.float64)
        ya = active(y, 48000)
        spectrum = np.abs(np.fft.rfft(ya * np.hanning(len(ya))))
        peak = float(np.fft.rfftfreq(len(ya), 1 / 48000)[np.argmax(spectrum)])
    sizes = [len(p) for _, p in payloads if p]
    result = {'frames': len(payloads), 'types': {str(k): v for k, v in types.items()},
              'nonEmpty': len(sizes), 'minSize': min(sizes) if sizes else 0, 'decoded': decoded,
              'peakHz': round(peak, 1)}
    if start_ts is not None:
        parts = {'startTypes': {}, 'startCoded': {}, 'laterTypes': {}, 'laterEmpty': 0}
        for (payload_type, payload), media_ts in zip(payloads, stamps):
            key = str(payload_type)
            if media_ts <= start_ts:
                parts['startTypes'][key] = parts['startTypes'].get(key, 0) + 1
                parts['startCoded'][key] = parts['startCoded'].get(key, 0) + (1 if payload else 0)
            else:
                parts['laterTypes'][key] = parts['laterTypes'].get(key, 0) + 1
                parts['laterEmpty'] += 0 if payload else 1
        result['firstTs'] = stamps[0] if stamps else None
        result.update(parts)
    return result


def main():
    if sys.argv[1:] == ['selfcheck']:
        print(json.dumps(selfcheck()))
        return
    kind, inp, out = sys.argv[1:4]
    if kind == 'recording':
        result = recording(inp, out)
    elif kind == 'frames':
        result = frames(inp, out)
    elif kind == 'tone':
        result = tone(inp, out)
    else:
        result = speech(inp, out)
    print(json.dumps(result))


if __name__ == '__main__':
    main()
