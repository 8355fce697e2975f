#!/usr/bin/env python3
"""A second CityHash64 (version 1.1), written apart from engine/commons/
city_hash.cc from the same public description of the algorithm, for the
engine's tests: its values for the lengths the published seeded values do
not reach (33 to 64 bytes, and the 64-byte chunks of longer input) are what
the engine's must equal.

    city_hash_reference.py LENGTH...

prints, for each length, "LENGTH SEED VALUE" for the seeds 0, 7, 17 and
0xdeadbeefcafebabe over the first LENGTH bytes of the tests' data (byte i is
(i * 131 + 7) mod 256). It first checks itself against the published
values and exits 1 when one differs.
"""
import sys

M = (1 << 64) - 1
k0, k1, k2 = 0xc3a5c85c97cb3127, 0xb492b66fbe98f273, 0x9ae16a3b2f90404f
def f64(s, i):
    return int.from_bytes(s[i:i + 8], 'little')

def f32(s, i):
    return int.from_bytes(s[i:i + 4], 'little')

def rot(v, n):
    return v if n == 0 else ((v >> n) | (v << (64 - n))) & M

def sm(v):
    return v ^ (v >> 47)

def bswap(v):
    return int.from_bytes(v.to_bytes(8, 'little'), 'big')

def h16(u, v, mul=0x9ddfea08eb382d69):
    a = ((u ^ v) * mul) & M; a ^= a >> 47
    b = ((v ^ a) * mul) & M; b ^= b >> 47
    return (b * mul) & M
def l0to16(s):
    n = len(s)
    if n >= 8:
        mul = (k2 + n * 2) & M
        a = (f64(s, 0) + k2) & M; b = f64(s, n - 8)
        c = (rot(b, 37) * mul + a) & M; d = ((rot(a, 25) + b) * mul) & M
        return h16(c, d, mul)
    if n >= 4:
        mul = (k2 + n * 2) & M
        a = f32(s, 0)
        return h16((n + (a << 3)) & M, f32(s, n - 4), mul)
    if n > 0:
        a, b, c = s[0], s[n >> 1], s[n - 1]
        y = (a + (b << 8)) & M; z = (n + (c << 2)) & M
        return (sm(((y * k2) ^ (z * k0)) & M) * k2) & M
    return k2
def l17to32(s):
    n = len(s); mul = (k2 + n * 2) & M
    a = (f64(s, 0) * k1) & M; b = f64(s, 8); c = (f64(s, n - 8) * mul) & M; d = (f64(s, n - 16) * k2) & M
    return h16((rot((a + b) & M, 43) + rot(c, 30) + d) & M, (a + rot((b + k2) & M, 18) + c) & M, mul)
def l33to64(s):
    n = len(s); mul = (k2 + n * 2) & M
    a = (f64(s, 0) * k2) & M; b = f64(s, 8); c = f64(s, n - 24); d = f64(s, n - 32)
    e = (f64(s, 16) * k2) & M; f = (f64(s, 24) * 9) & M; g = f64(s, n - 8); h = (f64(s, n - 16) * mul) & M
    u = (rot((a + g) & M, 43) + (rot(b, 30) + c) * 9) & M
    v = ((((a + g) & M) ^ d) + f + 1) & M
    w = (bswap(((u + v) * mul) & M) + h) & M
    x = (rot((e + f) & M, 42) + c) & M
    y = ((bswap(((v + w) * mul) & M) + g) * mul) & M
    z = (e + f + c) & M
    a = (bswap(((x + z) * mul + y) & M) + b) & M
    b = (sm(((z + a) * mul + d + h) & M) * mul) & M
    return (b + x) & M
def weak(w, x, y, z, a, b):
    a = (a + w) & M; b = rot((b + a + z) & M, 21); c = a
    a = (a + x) & M; a = (a + y) & M; b = (b + rot(a, 44)) & M
    return ((a + z) & M, (b + c) & M)
def weaks(s, i, a, b):
    return weak(f64(s, i), f64(s, i + 8), f64(s, i + 16), f64(s, i + 24), a, b)
def city64(s):
    n = len(s)
    if n <= 32: return l0to16(s) if n <= 16 else l17to32(s)
    if n <= 64: return l33to64(s)
    x = f64(s, n - 40); y = (f64(s, n - 16) + f64(s, n - 56)) & M
    z = h16((f64(s, n - 48) + n) & M, f64(s, n - 24))
    v = weaks(s, n - 64, n, z); w = weaks(s, n - 32, (y + k1) & M, x)
    x = (x * k1 + f64(s, 0)) & M
    left = (n - 1) & ~63; p = 0
    while True:
        x = (rot((x + y + v[0] + f64(s, p + 8)) & M, 37) * k1) & M
        y = (rot((y + v[1] + f64(s, p + 48)) & M, 42) * k1) & M
        x ^= w[1]
        y = (y + v[0] + f64(s, p + 40)) & M
        z = (rot((z + w[0]) & M, 33) * k1) & M
        v = weaks(s, p, (v[1] * k1) & M, (x + w[0]) & M)
        w = weaks(s, p + 32, (z + w[1]) & M, (y + f64(s, p + 16)) & M)
        z, x = x, z
        p += 64; left -= 64
        if left == 0: break
    return h16((h16(v[0], w[0]) + sm(y) * k1 + z) & M, (h16(v[1], w[1]) + x) & M)
def city64seed(s, seed):
    return h16((city64(s) - k2) & M, seed)


PUBLISHED = [
    (b'abc', 7, 0x33b97934098c9dd1),
    (b'a', 17, 0xccd603aa7331086e),
    (b'0123456789abcdef0123456789abcdef', 7, 14364541580254235076),
    (b'0123456789abcdef0123456789abcdef', 17, 2094837553634937888),
]


def main(argv):
    for data, seed, want in PUBLISHED:
        got = city64seed(data, seed)
        if got != want:
            print(f'published value differs: {data!r} seed {seed}: {got} != {want}', file=sys.stderr)
            return 1
    data = bytes((i * 131 + 7) & 0xff for i in range(4096))
    for arg in argv[1:]:
        n = int(arg)
        for seed in (0, 7, 17, 0xdeadbeefcafebabe):
            print(n, seed, city64seed(data[:n], seed))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
