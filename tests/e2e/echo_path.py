#!/usr/bin/python3
"""A loudspeaker-to-microphone path through a room, between two streams.

  echo_path.py BULK_MS RT60_MS SEED

Reads 48 kHz mono signed 16-bit samples from stdin (parec of the speaker
sink's monitor), writes the same stream to stdout (pacat into the microphone
sink): the input after BULK_MS of delay, through a room response made of
exponentially decaying noise (60 dB down after RT60_MS, energy -10 dB),
plus -70 dBFS white noise. Works in 10 ms blocks (overlap-save with one FFT
per block), so it adds no buffering of its own beyond the block. When it has
fallen behind (a loaded machine held it up and more than 30 ms of input
waits in the pipe), it drops the backlog, down to one block: a room's delay
does not grow, and a catch-up burst would otherwise stay queued in the
microphone stream for the rest of the call.
"""
import array
import fcntl
import os
import sys
import termios

import numpy as np

RATE = 48000
BLOCK = RATE // 100


def room(rt60_ms, seed, gain_db=-10.0):
    n = int(RATE * rt60_ms / 1000.0)
    rng = np.random.default_rng(seed)
    t = np.arange(n) / RATE
    h = rng.standard_normal(n) * 10 ** (-3.0 * t / (rt60_ms / 1000.0))
    return h * np.sqrt(10 ** (gain_db / 10) / np.sum(h ** 2))


def read_exact(fd, n):
    """n bytes from the unbuffered pipe (FIONREAD then sees all that waits)."""
    parts = []
    while n > 0:
        part = os.read(fd, n)
        if not part:
            return b''
        parts.append(part)
        n -= len(part)
    return b''.join(parts)


def main():
    bulk_ms, rt60_ms, seed = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    h = np.concatenate([np.zeros(RATE * bulk_ms // 1000), room(rt60_ms, seed)])
    size = 1
    while size < len(h) + BLOCK:
        size *= 2
    spectrum = np.fft.rfft(h, size)
    history = np.zeros(size)
    rng = np.random.default_rng(seed + 1)
    noise_rms = 32768.0 * 10 ** (-70 / 20)
    fd = sys.stdin.fileno()
    out = sys.stdout.buffer
    pending = array.array('i', [0])
    while True:
        fcntl.ioctl(fd, termios.FIONREAD, pending, True)
        backlog = pending[0] // (2 * BLOCK)
        if backlog > 3:
            read_exact(fd, (backlog - 1) * 2 * BLOCK)
        data = read_exact(fd, 2 * BLOCK)
        if len(data) < 2 * BLOCK:
            return
        block = np.frombuffer(data, dtype='<i2').astype(np.float64)
        history = np.concatenate([history[BLOCK:], block])
        y = np.fft.irfft(np.fft.rfft(history) * spectrum, size)[-BLOCK:]
        y += rng.standard_normal(BLOCK) * noise_rms
        out.write(np.clip(np.round(y), -32768, 32767).astype('<i2').tobytes())
        out.flush()


if __name__ == '__main__':
    try:
        main()
    except (BrokenPipeError, KeyboardInterrupt):
        pass
