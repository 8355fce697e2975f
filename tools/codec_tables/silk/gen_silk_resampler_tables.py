#!/usr/bin/python3
"""Designs the SILK resampler's filters and writes them as C++ source.

Run from the repository root:
    /usr/bin/python3 tools/codec_tables/silk/gen_silk_resampler_tables.py
It writes media/codecs/silk/silk_resampler_tables.{h,cc}. Every design is
deterministic (fixed grids and seeds); README.md beside this script states
the requirements each filter is designed to.
"""
import os
import sys

import numpy as np
from scipy import optimize, signal

OUT_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..',
                       'media', 'codecs', 'silk')
# Tests write elsewhere to compare the output with the committed tables.
OUT_DIR = os.environ.get('KOVRA_TABLES_OUT_DIR', OUT_DIR)

# Common passband/stopband edges, as fractions of the lower of the two rates:
# tones up to 0.4 x rate pass, what would land there from 0.6 x rate is stopped.
PASS_EDGE = 0.4
STOP_EDGE = 0.6


# ---------------------------------------------------------------- all-pass halfband
def allpass_chain(coefs, zz):
    h = np.ones_like(zz)
    for c in coefs:
        h = h * (c + zz) / (1 + c * zz)
    return h


def halfband_response(p, n0, f):
    """0.5 (A0(z^2) + z^-1 A1(z^2)) at frequencies f (fractions of the high rate)."""
    z1 = np.exp(-2j * np.pi * f)
    return 0.5 * (allpass_chain(p[:n0], z1 ** 2) + z1 * allpass_chain(p[n0:], z1 ** 2))


def design_halfband(n_per_branch, stop=0.3, seed=1):
    f = np.linspace(0, 0.5, 2001)

    def cost(p):
        if np.any(p <= 0) or np.any(p >= 0.999):
            return 1e3
        s = np.abs(halfband_response(p, n_per_branch, f))[f >= stop]
        return np.log(np.mean(s ** 8) ** (1 / 8))

    base = np.linspace(0.1, 0.95, 2 * n_per_branch)
    x0 = np.concatenate([base[0::2], base[1::2]])
    best = None
    rng = np.random.RandomState(seed)
    for _ in range(8):
        x = np.clip(x0 * (1 + 0.1 * rng.randn(len(x0))), 0.01, 0.98)
        r = optimize.minimize(cost, x, method='Nelder-Mead',
                              options=dict(maxiter=20000, xatol=1e-8, fatol=1e-12))
        if best is None or r.fun < best.fun:
            best = r
    p = best.x
    h = np.abs(halfband_response(p, n_per_branch, f))
    stop_db = 20 * np.log10(h[f >= stop].max())
    return p[:n_per_branch], p[n_per_branch:], stop_db


# ---------------------------------------------------------------- AR2 + polyphase FIR
def design_ar_fir(P, Q, N):
    """Decimator out:in = P:Q: AR2 at the input rate, then a linear-phase FIR
    prototype of P x N taps at P x input rate (gain P in the passband)."""
    fout = P / Q
    L = P * N
    w = np.linspace(0, np.pi, 3000)
    f = w / np.pi * P / 2
    pas = f <= PASS_EDGE * fout
    sto = f >= STOP_EDGE * fout
    n = np.arange(L)
    M = (L + 1) // 2
    S = np.zeros((L, M))
    for k in range(M):
        S[k, k] = 1
        S[L - 1 - k, k] = 1
    E = np.exp(-1j * np.outer(w, n)) @ S
    Wt = np.where(pas, 1.0, np.where(sto, 30.0, 0.0))
    best = None
    for r in np.linspace(0.0, 0.9, 13):
        for th in np.linspace(0.05, 0.95, 13):
            a = np.array([1, -2 * r * np.cos(th * np.pi), r * r])
            ainv = 1 / (a[0] + a[1] * np.exp(-1j * w * P) + a[2] * np.exp(-2j * w * P))
            G = E * ainv[:, None]
            A_ = np.vstack([(G * Wt[:, None]).real, (G * Wt[:, None]).imag])
            D = np.where(pas, P * np.exp(-1j * w * (L - 1) / 2), 0)
            c = np.linalg.lstsq(A_, np.concatenate([(D * Wt).real, (D * Wt).imag]), rcond=None)[0]
            for _ in range(5):
                D = np.where(pas, P * np.exp(1j * np.angle(G @ c)), 0)
                c = np.linalg.lstsq(A_, np.concatenate([(D * Wt).real, (D * Wt).imag]),
                                    rcond=None)[0]
            H = np.abs(G @ c) / P
            rip = 20 * np.log10(H[pas])
            st = 20 * np.log10(H[sto].max() + 1e-12)
            score = max(abs(rip.max()), abs(rip.min())) * 60 + st
            if best is None or score < best[0]:
                best = (score, a, S @ c, rip.min(), rip.max(), st)
    return best


# ---------------------------------------------------------------- fractional FIR
def design_fractional(phases=144, taps=6):
    """Interpolation kernel of taps input samples in `phases` steps: passes
    0..0.3 of the rate it reads, stops 0.7 and up (least squares)."""
    L = phases * taps
    f = np.linspace(0, phases / 2, 40000)
    pas = f <= 0.3
    sto = f >= 0.7
    Wt = np.where(pas, 1.0, np.where(sto, 3.0, 0.0))
    M = L // 2
    # Even-length symmetric filter: H = sum 2 c_k cos(2 pi f (k + 0.5) / phases).
    k = np.arange(M)
    C = 2 * np.cos(2 * np.pi * np.outer(f / phases, (M - 1 - k) + 0.5))
    D = np.where(pas, phases, 0.0)
    c = np.linalg.lstsq(C * Wt[:, None], D * Wt, rcond=None)[0]
    h = np.concatenate([c, c[::-1]])
    H = np.abs(C @ c) / phases
    return h, 20 * np.log10(H[pas].min()), 20 * np.log10(H[pas].max()), 20 * np.log10(
        H[sto].max())


# ---------------------------------------------------------------- ARMA for N:441
def design_arma(out_rate, in_rate=44100):
    wp = PASS_EDGE * out_rate / (in_rate / 2) * 1.05
    sos = signal.ellip(4, 0.4, 50, wp, output='sos')
    return sos


def q(x, bits):
    return int(np.round(x * (1 << bits)))


def fmt_list(vals, per_line=10, indent='    '):
    lines = []
    for i in range(0, len(vals), per_line):
        lines.append(indent + ', '.join(str(v) for v in vals[i:i + per_line]) + ',')
    return '\n'.join(lines)


def main():
    notes = []
    hq0, hq1, hq_db = design_halfband(3)
    lq0, lq1, lq_db = design_halfband(2)
    # The pitch search's finest decimator by 2 (four sections per branch).
    pc0, pc1, pc_db = design_halfband(4)
    notes.append('all-pass halfband 3+3 sections: stopband %.1f dB' % hq_db)
    notes.append('all-pass halfband 2+2 sections: stopband %.1f dB' % lq_db)
    notes.append('all-pass halfband 4+4 sections: stopband %.1f dB' % pc_db)

    firs = {}
    for name, P, Q, N in [('3_4', 3, 4, 12), ('2_3', 2, 3, 12), ('1_2', 1, 2, 16),
                          ('3_8', 3, 8, 16), ('1_3', 1, 3, 16), ('2_3_LQ', 2, 3, 4),
                          ('1_3_LQ', 1, 3, 6)]:
        score, a, c, rmin, rmax, st = design_ar_fir(P, Q, N)
        firs[name] = (P, N, a, c)
        notes.append('FIR %s (%d phases x %d taps): ripple %.2f..%.2f dB, stop %.1f dB' %
                     (name, P, N, rmin, rmax, st))

    frac, fmin, fmax, fst = design_fractional()
    notes.append('fractional FIR 144 x 6: ripple %.2f..%.2f dB, stop %.1f dB' % (fmin, fmax, fst))

    armas = {}
    for out_rate in (8000, 12000, 16000, 24000, 32000):
        armas[out_rate] = design_arma(out_rate)

    h = []
    cc = []
    h.append('// Filters of the SILK resampler, written by')
    h.append('// tools/codec_tables/silk/gen_silk_resampler_tables.py; do not edit.')
    h.append('#pragma once\n\n#include <cstdint>\n')
    cc.append('// Written by tools/codec_tables/silk/gen_silk_resampler_tables.py; do not edit.')
    for n_ in notes:
        cc.append('// ' + n_)
    cc.append('#include "media/codecs/silk/silk_resampler_tables.h"\n')

    def arr(ctype, name, vals, dims=''):
        h.append('extern const %s %s%s;' % (ctype, name, dims or '[%d]' % len(vals)))
        cc.append('const %s %s%s = {\n%s\n};\n' % (ctype, name, dims or '[%d]' % len(vals),
                                                   fmt_list(vals)))

    # All-pass coefficients in Q16.
    arr('int32_t', 'SKP_Silk_resampler_up2_hq_0', [q(x, 16) for x in hq0])
    arr('int32_t', 'SKP_Silk_resampler_up2_hq_1', [q(x, 16) for x in hq1])
    arr('int32_t', 'SKP_Silk_resampler_up2_lq_0', [q(x, 16) for x in lq0])
    arr('int32_t', 'SKP_Silk_resampler_up2_lq_1', [q(x, 16) for x in lq1])
    arr('int32_t', 'SKP_Silk_decimate2_coarse_0', [q(x, 16) for x in pc0])
    arr('int32_t', 'SKP_Silk_decimate2_coarse_1', [q(x, 16) for x in pc1])

    # AR2 + FIR tables: [taps, shift, a1 Q14, a2 Q14, taps per phase (phase-major)].
    # Taps: phase p, tap k = prototype[P (N - 1 - k) + p], in Q(shift).
    for name, (P, N, a, c) in firs.items():
        taps = np.array([[c[P * (N - 1 - k) + p] for k in range(N)] for p in range(P)])
        shift = int(np.floor(np.log2(32767 / np.abs(taps).max())))
        vals = [N, shift, q(a[1], 14), q(a[2], 14)] + [q(x, shift) for x in taps.flatten()]
        arr('int32_t', 'SKP_Silk_Resampler_%s_COEFS' % name, vals)

    # Fractional FIR: 144 phases x 6 taps, Q14; phase p, tap k = h[144 (5 - k) + p].
    taps = [[q(frac[144 * (5 - k) + p], 14) for k in range(6)] for p in range(144)]
    arr('int16_t', 'SKP_Silk_resampler_frac_FIR_144', [x for row in taps for x in row],
        '[144 * 6]')

    # ARMA: two second-order sections, b0 b1 b2 a1 a2 each in Q20.
    for out_rate, sos in armas.items():
        vals = []
        for s in sos:
            vals += [q(s[0], 20), q(s[1], 20), q(s[2], 20), q(s[4], 20), q(s[5], 20)]
        arr('int32_t', 'SKP_Silk_Resampler_%d_441_ARMA4_COEFS' % (out_rate // 100), vals)

    with open(os.path.join(OUT_DIR, 'silk_resampler_tables.h'), 'w') as fh:
        fh.write('\n'.join(h) + '\n')
    with open(os.path.join(OUT_DIR, 'silk_resampler_tables.cc'), 'w') as fc:
        fc.write('\n'.join(cc))
    for n_ in notes:
        print(n_)


if __name__ == '__main__':
    sys.exit(main())
