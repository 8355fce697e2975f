#!/usr/bin/python3
"""Compares what went into one agent's microphone with what came out of the
other agent's speaker.

  voice_call_analyse.py tone|speech INPUT.wav OUTPUT.wav
  voice_call_analyse.py recording F1,F2 RECORDING.wav
  voice_call_analyse.py frames UID:EDGE_PORT CAPTURE.pcapng

Prints one JSON object: for "tone" the peak frequency of the received
bursts, the RMS difference in dB between the received bursts and the input
bursts, and whether anything clipped; for "speech" the correlation of the
10 ms RMS envelopes after the best alignment; for "recording" the share of
the recording's energy within 5 % of each given frequency; for "frames"
the media edge audio frames (uri 25) that user UID sent to the media edge
at EDGE_PORT in the capture (tshark reads it; the edge's relayed copies
are left out): their payload types, how many carry a coded frame and the
smallest such frame, and how many of the Opus ones (type 120) libopus
(through ctypes) decodes, with the peak frequency of the decoded audio.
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


def frames(who, capture):
    uid, port = who.split(':')
    run = subprocess.run(['/usr/bin/tshark', '-r', capture, '-T', 'fields', '-e', 'udp.dstport',
                          '-e', 'udp.payload'], capture_output=True, text=True, check=True)
    payloads = []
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
        (size,) = struct.unpack_from('<H', data, 25)
        payload = data[27:27 + size]
        if len(payload) != size:
            continue
        types[payload_type] = types.get(payload_type, 0) + 1
        # The voice engine's payload: level, noise and packing bytes, then
        # the coded frame.
        payloads.append((payload_type, payload[3:]))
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
    return {'frames': len(payloads), 'types': {str(k): v for k, v in types.items()},
            'nonEmpty': len(sizes), 'minSize': min(sizes) if sizes else 0, 'decoded': decoded,
            'peakHz': round(peak, 1)}


def main():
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
