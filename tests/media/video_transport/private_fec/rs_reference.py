#!/usr/bin/python3
"""Independent Reed-Solomon reference for the private video packets.

Written apart from the product from the field definition alone: GF(256)
from the primitive polynomial 0x11D, alpha = 2. A frame's packets are
placed in 255 rows (data i in row i, parity j in row 255 - m + j, the rest
zero) and every byte column must satisfy the checks
    sum_r row_r * alpha^(i*r) = 0   for i = 1..m.
Missing rows are solved by Gaussian elimination on those checks.

Usage:
  rs_reference.py gen M            print the generator's coefficients, x^0 first
  rs_reference.py batch LISTFILE   each line: "check IN OUT" or "decode IN OUT"
    IN is a sequence of packets, each a u16 big-endian length then the bytes.
    check  writes "ok" or "bad <column>" to OUT.
    decode writes the rebuilt k*c frame bytes to OUT, or "unrepairable".
"""
import struct
import sys

import numpy as np

EXP = [0] * 510
LOG = [0] * 256
x = 1
for i in range(255):
    EXP[i] = x
    LOG[x] = i
    x <<= 1
    if x & 0x100:
        x ^= 0x11D
for i in range(255, 510):
    EXP[i] = EXP[i - 255]

MUL = np.zeros((256, 256), dtype=np.uint8)
for a in range(1, 256):
    for b in range(1, 256):
        MUL[a, b] = EXP[LOG[a] + LOG[b]]


def mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def inv(a):
    return EXP[(255 - LOG[a]) % 255]


def generator(m):
    g = [1]
    for i in range(1, m + 1):
        root = EXP[i]
        out = [0] * (len(g) + 1)
        for j, c in enumerate(g):
            out[j] ^= mul(c, root)
            out[j + 1] ^= c
        g = out
    return g


def read_packets(path):
    data = open(path, 'rb').read()
    pos = 0
    packets = []
    while pos + 2 <= len(data):
        n = struct.unpack('>H', data[pos:pos + 2])[0]
        packets.append(data[pos + 2:pos + 2 + n])
        pos += 2 + n
    return packets


def rows_of(packets):
    k, m = packets[0][16], packets[0][17]
    c = len(packets[0]) - 20
    rows = {}
    for p in packets:
        idx = p[18]
        r = idx if idx < k else 255 - m + (idx - k)
        rows[r] = np.frombuffer(p[20:], dtype=np.uint8).copy()
    return k, m, c, rows


def check_sums(rows, m, c):
    sums = []
    for i in range(1, m + 1):
        acc = np.zeros(c, dtype=np.uint8)
        for r, v in rows.items():
            acc ^= MUL[v, EXP[(i * r) % 255]]
        sums.append(acc)
    return sums


def do_check(packets):
    k, m, c, rows = rows_of(packets)
    if m == 0:
        return 'ok'
    for s in check_sums(rows, m, c):
        bad = np.nonzero(s)[0]
        if len(bad):
            return 'bad %d' % bad[0]
    return 'ok'


def do_decode(packets):
    if not packets:
        return None
    k, m, c, rows = rows_of(packets)
    wanted = list(range(k)) + list(range(255 - m, 255))
    missing = [r for r in wanted if r not in rows]
    if len(missing) > m:
        return None
    if missing:
        # sum over missing e of x_e * alpha^(i*e) = sum over known rows (char 2)
        rhs = check_sums(rows, len(missing), c)
        a = [[EXP[(i * e) % 255] for e in missing] for i in range(1, len(missing) + 1)]
        n = len(missing)
        for col in range(n):
            piv = next(r for r in range(col, n) if a[r][col] != 0)
            a[col], a[piv] = a[piv], a[col]
            rhs[col], rhs[piv] = rhs[piv], rhs[col]
            f = inv(a[col][col])
            a[col] = [mul(f, v) for v in a[col]]
            rhs[col] = MUL[rhs[col], f]
            for r in range(n):
                if r != col and a[r][col] != 0:
                    g = a[r][col]
                    a[r] = [v ^ mul(g, w) for v, w in zip(a[r], a[col])]
                    rhs[r] = rhs[r] ^ MUL[rhs[col], g]
        for j, e in enumerate(missing):
            rows[e] = rhs[j]
    return b''.join(rows[r].tobytes() for r in range(k))


def main():
    if sys.argv[1] == 'gen':
        print(' '.join(str(v) for v in generator(int(sys.argv[2]))))
        return
    for line in open(sys.argv[2]):
        parts = line.split()
        if len(parts) != 3:
            continue
        mode, src, dst = parts
        packets = read_packets(src)
        if mode == 'check':
            open(dst, 'w').write(do_check(packets))
        else:
            out = do_decode(packets)
            open(dst, 'wb').write(b'unrepairable' if out is None else out)


if __name__ == '__main__':
    main()
