#!/usr/bin/python3
"""A loudspeaker-to-microphone path through a room, held at a fixed delay.

  echo_path.py BULK_MS RT60_MS SEED BASE_MS

One process on the sound server named by PULSE_SERVER: it records the
speaker sink's monitor ("spk.monitor") and plays into the microphone sink
("mic"), 48 kHz mono, through a room response made of exponentially
decaying noise (60 dB down after RT60_MS, energy -10 dB) plus -70 dBFS
white noise, in 10 ms blocks (overlap-save, one FFT per block, no delay of
its own).

The path's delay, from a sample leaving the speaker to its direct sound
reaching the microphone, is held at BASE_MS + BULK_MS: per block it is the
record stream's latency (how long ago the block was captured), plus what
waits in this process, plus the playback stream's latency (how long until
what is written now plays). The process keeps a delay line that makes up
the difference. On a loaded machine the streams queue (a late read leaves
the capture waiting, a late write underruns the playback and the stream
restarts later): when the median over the last 200 ms has left the target
by more than 3 ms, the delay line drops or adds the difference at once, so
the room keeps its delay instead of growing with each hold-up. Between
such moves the path is a fixed sample delay.

Prints one JSON line a second: the path's delay over that second (min,
median, max of the blocks' figures, ms) and the moves made so far. With
KOVRA_ROOM_TRACE set, writes each block's figures to that file (time,
record latency, delay line, samples still to drop, playback latency; ms).
"""
import ctypes
import json
import os
import sys
import time

import numpy as np

RATE = 48000
BLOCK = RATE // 100
BAND_MS = 3.0
WINDOW_BLOCKS = 20

PA_SAMPLE_S16LE = 3
PA_STREAM_PLAYBACK = 1
PA_STREAM_RECORD = 2


class SampleSpec(ctypes.Structure):
    _fields_ = [('format', ctypes.c_int), ('rate', ctypes.c_uint32), ('channels', ctypes.c_uint8)]


class BufferAttr(ctypes.Structure):
    _fields_ = [('maxlength', ctypes.c_uint32), ('tlength', ctypes.c_uint32), ('prebuf', ctypes.c_uint32),
                ('minreq', ctypes.c_uint32), ('fragsize', ctypes.c_uint32)]


pa = ctypes.CDLL('libpulse-simple.so.0')
pa.pa_simple_new.restype = ctypes.c_void_p
pa.pa_simple_new.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_int, ctypes.c_char_p, ctypes.c_char_p,
                             ctypes.POINTER(SampleSpec), ctypes.c_void_p, ctypes.POINTER(BufferAttr),
                             ctypes.POINTER(ctypes.c_int)]
pa.pa_simple_read.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
pa.pa_simple_write.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t, ctypes.POINTER(ctypes.c_int)]
pa.pa_simple_get_latency.restype = ctypes.c_uint64
pa.pa_simple_get_latency.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int)]
pa_lib = ctypes.CDLL('libpulse.so.0')
pa_lib.pa_strerror.restype = ctypes.c_char_p


def fail(what, error):
    sys.exit(f'echo_path: {what}: {pa_lib.pa_strerror(error.value).decode()}')


def open_stream(direction, device, name, attr):
    sample_format = SampleSpec(PA_SAMPLE_S16LE, RATE, 1)
    error = ctypes.c_int(0)
    s = pa.pa_simple_new(None, b'echo_path', direction, device, name, ctypes.byref(sample_format), None,
                         ctypes.byref(attr), ctypes.byref(error))
    if not s:
        fail(f'opening {device.decode()}', error)
    return s


def latency_ms(s):
    error = ctypes.c_int(0)
    t = pa.pa_simple_get_latency(s, ctypes.byref(error))
    if t == ctypes.c_uint64(-1).value:
        fail('reading a latency', error)
    return t / 1000.0


def room(rt60_ms, seed, gain_db=-10.0):
    n = int(RATE * rt60_ms / 1000.0)
    rng = np.random.default_rng(seed)
    t = np.arange(n) / RATE
    h = rng.standard_normal(n) * 10 ** (-3.0 * t / (rt60_ms / 1000.0))
    return h * np.sqrt(10 ** (gain_db / 10) / np.sum(h ** 2))


def main():
    bulk_ms, rt60_ms, seed, base_ms = (int(a) for a in sys.argv[1:5])
    target_ms = base_ms + bulk_ms
    h = room(rt60_ms, seed)
    size = 1
    while size < len(h) + BLOCK:
        size *= 2
    spectrum = np.fft.rfft(h, size)
    history = np.zeros(size)
    rng = np.random.default_rng(seed + 1)
    noise_rms = 32768.0 * 10 ** (-70 / 20)
    none = 0xFFFFFFFF
    # A room does not slow down when the machine is busy: where allowed, the
    # process (and the sound library's thread it starts) runs first.
    try:
        os.sched_setscheduler(0, os.SCHED_FIFO, os.sched_param(10))
    except (AttributeError, PermissionError, OSError):
        pass
    rec = open_stream(PA_STREAM_RECORD, b'spk.monitor', b'room in',
                      BufferAttr(none, none, none, none, 2 * BLOCK))
    out = open_stream(PA_STREAM_PLAYBACK, b'mic', b'room out',
                      BufferAttr(none, 2 * 2 * BLOCK, none, none, none))
    error = ctypes.c_int(0)
    # The delay line, starting with the bulk: what waits to be written.
    line = np.zeros(RATE * bulk_ms // 1000, dtype='<i2')
    debt = 0  # samples still to drop from what comes in
    recent = []
    second = []
    moves = {'dropped': 0, 'added': 0, 'droppedMs': 0.0, 'addedMs': 0.0}
    buf = ctypes.create_string_buffer(2 * BLOCK)
    next_report = time.monotonic() + 1.0
    trace = open(os.environ['KOVRA_ROOM_TRACE'], 'w') if os.environ.get('KOVRA_ROOM_TRACE') else None
    while True:
        if pa.pa_simple_read(rec, buf, 2 * BLOCK, ctypes.byref(error)) < 0:
            fail('reading', error)
        lat_in = latency_ms(rec)
        block = np.frombuffer(buf.raw, dtype='<i2').astype(np.float64)
        history = np.concatenate([history[BLOCK:], block])
        y = np.fft.irfft(np.fft.rfft(history) * spectrum, size)[-BLOCK:]
        y += rng.standard_normal(BLOCK) * noise_rms
        y = np.clip(np.round(y), -32768, 32767).astype('<i2')
        if debt:
            cut = min(debt, len(y))
            y = y[cut:]
            debt -= cut
        line = np.concatenate([line, y])
        n = min(BLOCK, len(line))
        if n:
            chunk = line[:n].tobytes()
            if pa.pa_simple_write(out, chunk, len(chunk), ctypes.byref(error)) < 0:
                fail('writing', error)
            line = line[n:]
        lat_out = latency_ms(out)
        # This block's last sample: captured lat_in ago, written after what
        # waits before it in the line, played lat_out after that.
        path_ms = lat_in + (len(line) - debt) * 1000.0 / RATE + lat_out
        if trace:
            trace.write(f'{time.monotonic():.3f} {lat_in:.1f} {len(line) / 48:.1f} {debt / 48:.1f} {lat_out:.1f}\n')
        recent.append(path_ms)
        second.append(path_ms)
        if len(recent) >= WINDOW_BLOCKS:
            off = float(np.median(recent)) - target_ms
            if abs(off) > BAND_MS:
                k = int(round(abs(off) * RATE / 1000.0))
                if off > 0:
                    cut = min(k, len(line))
                    line = line[cut:]
                    debt += k - cut
                    moves['dropped'] += 1
                    moves['droppedMs'] = round(moves['droppedMs'] + off, 1)
                else:
                    line = np.concatenate([np.zeros(k, dtype='<i2'), line])
                    moves['added'] += 1
                    moves['addedMs'] = round(moves['addedMs'] - off, 1)
                recent = []
            else:
                recent = recent[1:]
        now = time.monotonic()
        if now >= next_report:
            s = np.array(second)
            print(json.dumps({'pathMs': [round(float(s.min()), 1), round(float(np.median(s)), 1),
                                         round(float(s.max()), 1)], 'targetMs': target_ms, **moves}),
                  flush=True)
            second = []
            next_report = now + 1.0


if __name__ == '__main__':
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
