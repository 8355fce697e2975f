#!/usr/bin/python3
"""Generates the constant tables of the fixed-point signal processing library
(media/base/signal_processing/spl_*_tables.cc) and checks the resampler filters.

Usage: gen_spl_tables.py TABLE     prints the C++ initialiser of TABLE
       gen_spl_tables.py check     prints the stop-band rejection of the
                                   fractional resampler filters
       gen_spl_tables.py measure TABLE FILE
                                   prints the stop-band rejection and the
                                   pass-band ripple (dB) of the rows in FILE

Tables: sin1024, index7, index8, hanning, randn, coef48to32, coef32to24,
coef44to32, coef32to22. Needs numpy (Debian's python3-numpy).
"""
import math
import sys

import numpy as np

# ---------------------------------------------------------------- simple ones


def sin1024():
    # sin(2*pi*k/1024) in Q15, scaled by 32767 so that the peak fits int16.
    return [int(round(32767 * math.sin(2 * math.pi * k / 1024)))
            for k in range(1024)]


def bit_reverse_pairs(bits):
    # Pairs (i, rev(i)) with i < rev(i), in increasing i.
    out = []
    for i in range(1 << bits):
        r = int(format(i, '0%db' % bits)[::-1], 2)
        if i < r:
            out += [i, r]
    return out


def hanning():
    # Rising half of a Hann window in Q14: 16384 * sin^2(pi*(k+1)/512),
    # k = 0..255, so that the last entry is 1.0.
    return [int(round(16384 * math.sin(math.pi * (k + 1) / 512) ** 2))
            for k in range(256)]


RANDN_FIXED = [9178, -7260, 40, 10189, 4894, -3531, -13779, 14764]


def randn():
    # The first eight values are fixed; the rest are standard normal values
    # scaled by 8192 (one unit = 1.0 in Q13), drawn with the Box-Muller
    # transform from a 31-bit linear congruential generator seeded with 1
    # (seed = seed * 1103515245 + 12345 mod 2^31), rounded and clipped.
    seed = 1

    def uniform():
        nonlocal seed
        seed = (seed * 1103515245 + 12345) & 0x7FFFFFFF
        return (seed + 0.5) / 2147483648.0

    values = list(RANDN_FIXED)
    while len(values) < 256:
        u1, u2 = uniform(), uniform()
        r = math.sqrt(-2.0 * math.log(u1))
        for z in (r * math.cos(2 * math.pi * u2), r * math.sin(2 * math.pi * u2)):
            if len(values) < 256:
                values.append(max(-32768, min(32767, int(round(8192 * z)))))
    return values

# ---------------------------------------------------- fractional resamplers
#
# Each kernel computes output samples at fractional positions of its input
# with short rows of Q15 taps. Seen together the rows are the polyphase parts
# of one prototype low-pass filter p(t) at L times the input rate (t in input
# samples). A row for fraction phi has its taps at t = k - centre - phi; the
# kernels apply mirrored rows to mirrored inputs, so p(t) = p(-t). The design
# is a weighted least-squares fit (iterated towards equiripple) of that
# prototype to the ideal response: gain L in the pass band and 0 in the stop
# band, with every row summing to 1 (no DC leakage into images) and with the
# fixed rows (and the identity row of phase 0) held fixed.


class Design:
    def __init__(self, name, L, taps, centre, phases, fixed, pass_edge,
                 stop_edge, symmetric_rows=()):
        self.name = name
        self.L = L
        self.taps = taps
        self.centre = centre      # tap index of the window centre
        self.phases = phases      # fraction phi of each stored row
        self.fixed = fixed        # row index -> fixed Q15 values
        self.pass_edge = pass_edge
        self.stop_edge = stop_edge
        # Rows whose own taps are mirror images (phase 1/2); their first tap
        # is 0 and tap k equals tap taps - k.
        self.symmetric_rows = symmetric_rows

    def stop_grid(self, n):
        # The input holds nothing above 1 - stop_edge of its rate (a
        # half-band stage precedes every kernel), so only the images of that
        # band, k +- (1 - stop_edge) for k = 1 .. L/2, must be rejected.
        band = 1.0 - self.stop_edge
        parts = []
        k = 1
        while k - band < self.L / 2.0:
            lo, hi = k - band, min(k + band, self.L / 2.0)
            parts.append(np.linspace(lo, hi, max(2, int(n * (hi - lo) / (self.L / 2.0)))))
            k += 1
        return np.concatenate(parts)

    def tap_times(self, r):
        phi = self.phases[r]
        return np.arange(self.taps) - self.centre - phi

    def response(self, rows, f):
        """Complex response of the whole prototype at frequencies f."""
        total = np.zeros(len(f), dtype=complex)
        for r, row in enumerate(rows):
            t = self.tap_times(r)
            for sign in (1, -1):
                if sign == -1 and r in self.symmetric_rows:
                    continue  # a self-mirrored row appears once
                if sign == -1 and self.phases[r] == 0:
                    continue
                total += np.exp(-2j * np.pi * np.outer(f, sign * t)) @ row
        if self.has_identity():
            total += 1.0  # phase 0: the centre sample itself
        return total

    def has_identity(self):
        return self.name in ('coef44to32', 'coef32to22')

    def design(self):
        f_pass = np.linspace(0, self.pass_edge, 200)
        f_stop = self.stop_grid(1600)
        f = np.concatenate([f_pass, f_stop])
        target = np.concatenate([np.full(len(f_pass), float(self.L)),
                                 np.zeros(len(f_stop))])
        # Unknowns: the free taps of every non-fixed row.
        cols = []
        index = []
        for r in range(len(self.phases)):
            if r in self.fixed:
                continue
            if r in self.symmetric_rows:
                for k in range(1, (self.taps + 1) // 2 + 1):
                    index.append((r, [k, self.taps - k] if k != self.taps - k else [k]))
            else:
                for k in range(self.taps):
                    index.append((r, [k]))
        n = len(index)

        def rows_from(x):
            rows = []
            for r in range(len(self.phases)):
                if r in self.fixed:
                    rows.append(np.array(self.fixed[r], float) / 32768.0)
                else:
                    rows.append(np.zeros(self.taps))
            for j, (r, ks) in enumerate(index):
                for k in ks:
                    rows[r][k] = x[j]
            return rows

        base = self.response(rows_from(np.zeros(n)), f)
        for j in range(n):
            e = np.zeros(n)
            e[j] = 1.0
            cols.append(self.response(rows_from(e), f) - base)
        A = np.array(cols).T
        # Equality constraints: each free row sums to 1.
        C = []
        d = []
        for r in range(len(self.phases)):
            if r in self.fixed:
                continue
            c = np.zeros(n)
            for j, (rr, ks) in enumerate(index):
                if rr == r:
                    c[j] = len(ks)
            C.append(c)
            d.append(1.0)
        C = np.array(C)
        d = np.array(d)
        w = np.concatenate([np.full(len(f_pass), 1.0),
                            np.full(len(f_stop), 10.0)])
        x = None
        for _ in range(60):  # Lawson's iteration towards equiripple
            Aw = np.concatenate([A.real, A.imag]) * np.sqrt(np.concatenate([w, w]))[:, None]
            bw = np.concatenate([(target - base).real, (-base).imag]) * np.sqrt(np.concatenate([w, w]))
            K = np.block([[Aw.T @ Aw, C.T], [C, np.zeros((len(d), len(d)))]])
            rhs = np.concatenate([Aw.T @ bw, d])
            x = np.linalg.solve(K, rhs)[:n]
            err = np.abs(self.response(rows_from(x), f) - target)
            w = w * (err / err.max() + 1e-3)
            w = w / w.mean()
        rows = rows_from(x)
        out = []
        for r, row in enumerate(rows):
            if r in self.fixed:
                out.append(list(self.fixed[r]))
            else:
                q = np.round(row * 32768).astype(int)
                # Exact unity DC gain: give the rounding rest to the largest
                # tap (shared by the two middle taps of a mirrored row).
                rest = 32768 - q.sum()
                if r in self.symmetric_rows:
                    mid = self.taps // 2
                    q[mid] += rest // 2
                    q[mid + 1] += rest - rest // 2
                else:
                    q[np.argmax(np.abs(q))] += rest
                out.append([int(v) for v in q])
        return out

    def rejection(self, rows):
        f_pass = np.linspace(0, self.pass_edge, 400)
        f_stop = self.stop_grid(8000)
        qrows = [np.array(r, float) / 32768.0 for r in rows]
        hp = np.abs(self.response(qrows, f_pass)) / self.L
        hs = np.abs(self.response(qrows, f_stop)) / self.L
        ripple = 20 * np.log10(hp.max()) - 20 * np.log10(hp.min())
        return -20 * np.log10(hs.max()), ripple


FIXED44 = [117, -669, 2245, -6183, 26267, 13529, -3245, 845, -138]
FIXED22 = [127, -712, 2359, -6333, 23456, 16775, -3695, 945, -154]

DESIGNS = {
    # 3:2. Rows for outputs at 3.25 and 4.75 input samples after the first
    # tap of a block (taps In[0..7] and In[1..8]): phi = -0.25 and +0.25
    # around tap 3.5 (row 1 is row 0 reversed). Pass band up to 1/6 of the
    # input rate (what the later halving keeps), stop band from 3/4 (the
    # images of the 1/4 band that the preceding low-pass leaves).
    'coef48to32': Design('coef48to32', 2, 8, 3.5, [-0.25, 0.25], {}, 1 / 6.0,
                         0.75),
    # 4:3. Outputs at 3.5 - 1/3, 3.5 and 3.5 + 1/3 taps into windows starting
    # at In[0], In[1], In[2]. Input band 1/4 (after a doubling), stop band
    # from the first image at 3/4.
    'coef32to24': Design('coef32to24', 3, 8, 3.5, [-1 / 3.0, 0.0, 1 / 3.0],
                         {}, 0.25, 0.75),
    # 11:8. Rows for phases 3/8 (fixed), 6/8, 1/8 and 4/8 after tap 4; phase
    # 0 is the centre sample itself. Pass band up to 8 kHz of 44.1 kHz.
    'coef44to32': Design('coef44to32', 8, 9, 4.0, [3 / 8.0, 6 / 8.0, 1 / 8.0,
                                                  4 / 8.0],
                         {0: FIXED44}, 0.1814, 0.75, symmetric_rows=(3,)),
    # 16:11. Rows for phases 5/11 (fixed), 10/11, 4/11, 9/11 and 3/11 after
    # tap 4; phase 0 is the centre sample itself. Pass band 1/4 of the input.
    'coef32to22': Design('coef32to22', 11, 9, 4.0, [5 / 11.0, 10 / 11.0,
                                                   4 / 11.0, 9 / 11.0,
                                                   3 / 11.0],
                         {0: FIXED22}, 0.25, 0.75),
}


def design_rows(name):
    d = DESIGNS[name]
    if name == 'coef48to32':
        d2 = Design(name, 2, 8, 3.5, [-0.25], {}, d.pass_edge, d.stop_edge)
        r0 = d2.design()[0]
        return [r0, r0[::-1]]
    if name == 'coef32to24':
        # Row 1 (phase 0 around tap 3.5) is its own mirror image.
        d2 = Design(name, 3, 8, 3.5, [-1 / 3.0, 0.0], {}, d.pass_edge,
                    d.stop_edge)
        rows = d2.design_even_symmetric()
        return [rows[0], rows[1], rows[0][::-1]]
    return d.design()


def _design_even_symmetric(self):
    # Variant for 8-tap rows: row 0 free (mirrored copy implied), row 1 at
    # phase 0 around 3.5, symmetric in itself (tap k = tap 7 - k).
    f_pass = np.linspace(0, self.pass_edge, 200)
    f_stop = self.stop_grid(1600)
    f = np.concatenate([f_pass, f_stop])
    target = np.concatenate([np.full(len(f_pass), float(self.L)),
                             np.zeros(len(f_stop))])
    t0 = self.tap_times(0)
    t1 = self.tap_times(1)
    cols = []
    for k in range(8):  # row 0 and its mirror
        cols.append(np.exp(-2j * np.pi * f * t0[k]) +
                    np.exp(2j * np.pi * f * t0[k]))
    for k in range(4):  # row 1, taps k and 7 - k
        cols.append(np.exp(-2j * np.pi * f * t1[k]) +
                    np.exp(-2j * np.pi * f * t1[7 - k]))
    A = np.array(cols).T.real
    C = np.array([[1] * 8 + [0] * 4, [0] * 8 + [2] * 4], float)
    d = np.array([1.0, 1.0])
    w = np.concatenate([np.full(len(f_pass), 1.0), np.full(len(f_stop), 10.0)])
    for _ in range(60):
        Aw = A * np.sqrt(w)[:, None]
        bw = target * np.sqrt(w)
        K = np.block([[Aw.T @ Aw, C.T], [C, np.zeros((2, 2))]])
        x = np.linalg.solve(K, np.concatenate([Aw.T @ bw, d]))[:12]
        err = np.abs(A @ x - target)
        w = w * (err / err.max() + 1e-3)
        w = w / w.mean()
    r0 = np.round(x[:8] * 32768).astype(int)
    r0[np.argmax(np.abs(r0))] += 32768 - r0.sum()
    half = np.round(x[8:] * 32768).astype(int)
    r1 = np.concatenate([half, half[::-1]])
    r1[3] += (32768 - r1.sum()) // 2
    r1[4] += (32768 - r1.sum())
    return [[int(v) for v in r0], [int(v) for v in r1]]


Design.design_even_symmetric = _design_even_symmetric


def measure(name, rows):
    """Stop-band rejection and pass-band ripple (dB) of a kernel's rows."""
    d = DESIGNS[name]
    if name == 'coef48to32':
        # Row 1 is row 0 mirrored: the mirrored copy stands for it.
        full = Design(name, 2, 8, 3.5, [-0.25], {}, d.pass_edge, d.stop_edge)
        return full.rejection([rows[0]])
    if name == 'coef32to24':
        # Rows 0 and 2 are mirrors; row 1 is its own mirror, counted once.
        full = Design(name, 3, 8, 3.5, [-1 / 3.0, 0.0], {}, d.pass_edge,
                      d.stop_edge, symmetric_rows=(1,))
        return full.rejection([rows[0], rows[1]])
    return d.rejection(rows)


def check():
    for name in ('coef48to32', 'coef32to24', 'coef44to32', 'coef32to22'):
        rej, rip = measure(name, design_rows(name))
        print('%s: stop-band rejection %.1f dB, pass-band ripple %.3f dB'
              % (name, rej, rip))


def emit(values, per_line):
    lines = []
    for i in range(0, len(values), per_line):
        lines.append('    ' + ', '.join(str(v) for v in values[i:i + per_line]) + ',')
    return '\n'.join(lines)


def main():
    if len(sys.argv) < 2:
        print(__doc__)
        return 2
    what = sys.argv[1]
    if what == 'check':
        check()
        return 0
    if what == 'measure' and len(sys.argv) == 4:
        # Rows of a compiled table, one row of comma-separated taps a line.
        with open(sys.argv[3]) as f:
            rows = [[int(v) for v in line.split(',')] for line in f if line.strip()]
        rej, rip = measure(sys.argv[2], rows)
        print('%.2f %.4f' % (rej, rip))
        return 0
    simple = {'sin1024': (sin1024, 12), 'index7': (lambda: bit_reverse_pairs(7), 16),
              'index8': (lambda: bit_reverse_pairs(8), 16),
              'hanning': (hanning, 12), 'randn': (randn, 10)}
    if what in simple:
        fn, per = simple[what]
        print(emit(fn(), per))
        return 0
    if what in DESIGNS:
        for row in design_rows(what):
            print('    {' + ', '.join(str(v) for v in row) + '},')
        return 0
    print(__doc__)
    return 2


if __name__ == '__main__':
    sys.exit(main())
