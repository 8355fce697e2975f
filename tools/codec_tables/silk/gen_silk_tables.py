#!/usr/bin/python3
"""Designs and trains the SILK coding tables and writes them as C++ source.

Run from the repository root (numpy; espeak-ng and sox for the training
speech only when there is no analysis dump beside this script):
    /usr/bin/python3 tools/codec_tables/silk/gen_silk_tables.py
It writes media/codecs/silk/silk_tables.{h,cc} from the designs and priors
below, symbol_counts.json and analysis_dump.npz (both made by
train_silk_cdfs.py). Everything is deterministic: fixed sentences, voices,
dump and seeds. README.md beside this script says how each
table was made. The training sentences below are used by no test.
"""
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..')
OUT_DIR = os.path.join(ROOT, 'media', 'codecs', 'silk')
# Tests write elsewhere to compare the output with the committed tables.
OUT_DIR = os.environ.get('KOVRA_TABLES_OUT_DIR', OUT_DIR)

TRAINING_SENTENCES = [
    'The old lighthouse keeper counted every ship that passed the northern cape.',
    'Fresh bread and warm soup were waiting on the kitchen table at noon.',
    'Please remember to water the tomatoes before you leave for the station.',
    'A sudden gust of wind scattered the papers across the empty courtyard.',
    'Children laughed as the juggler tossed seven bright oranges into the air.',
    'Our meeting moved to Wednesday because the projector needed repair.',
    'She measured the distance twice and still found the bridge too narrow.',
    'Heavy rain flooded the valley road, so the bus took the mountain pass.',
]
VOICES = ['en-us', 'en', 'en+f3', 'en+m3', 'en-gb-scotland', 'en+f2']


COUNTS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'symbol_counts.json')
COUNTS = {}
# What our encoder's analysis handed its NLSF and LTP quantisers on the
# training speech (train_silk_cdfs.py writes it with silk_analysis_dump).
# Without it the codebooks are the starting designs below.
ANALYSIS_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'analysis_dump.npz')


def trained(name, prior):
    """The prior, or our encoder's symbol counts (train_silk_cdfs.py) when
    there are enough of them; add-half smoothing keeps unseen symbols codable."""
    prior = np.asarray(prior, dtype=float)
    c = COUNTS.get(name)
    if c is None or sum(c) < 50:
        return prior
    c = np.asarray(c[:len(prior)] + [0] * max(0, len(prior) - len(c)), dtype=float)
    return c + 0.5


# ------------------------------------------------------------------ helpers
def cdf_from_probs(p, floor=1):
    """Cumulative table 0 .. 65535 with every symbol at least `floor` wide."""
    p = np.asarray(p, dtype=float)
    p = p / p.sum()
    n = len(p)
    widths = np.maximum(np.round(p * (65535 - floor * n)), 0).astype(int) + floor
    # Fix the total exactly on the widest symbol.
    widths[np.argmax(widths)] += 65535 - widths.sum()
    cdf = np.concatenate([[0], np.cumsum(widths)])
    assert cdf[-1] == 65535 and np.all(np.diff(cdf) >= 1)
    return [int(x) for x in cdf]


def middle_index(cdf):
    """Symbol whose interval holds the median: where the decoder's search starts."""
    for i in range(len(cdf) - 1):
        if cdf[i + 1] > 32767:
            return i
    return len(cdf) - 2


def bits_q(cdf, q):
    w = np.diff(np.array(cdf, dtype=float))
    return [int(round(-math.log2(x / 65535.0) * (1 << q))) for x in w]


def laplace(n, centre, scale):
    k = np.arange(n)
    return np.exp(-np.abs(k - centre) / scale)


# ------------------------------------------------------------------ speech
def training_speech(rate):
    out = []
    with tempfile.TemporaryDirectory() as d:
        for vi, voice in enumerate(VOICES):
            for si, text in enumerate(TRAINING_SENTENCES):
                if (si + vi) % 2:
                    continue  # half of the combinations keep the run short
                wav = os.path.join(d, 'a.wav')
                raw = os.path.join(d, 'a.raw')
                subprocess.run(['espeak-ng', '-v', voice, '-s', '150', '-w', wav, text],
                               check=True, stdout=subprocess.DEVNULL)
                subprocess.run(['sox', '-q', '-G', '-D', wav, '-r', str(rate), '-c', '1', '-b', '16', '-e',
                                'signed-integer', '-t', 'raw', raw, 'rate', '-v', 'norm', '-3'],
                               check=True)
                out.append(np.fromfile(raw, dtype='<i2').astype(float))
    return out


def lpc(frame, order):
    w = np.hanning(len(frame))
    x = frame * w
    r = np.array([np.dot(x[:len(x) - k], x[k:]) for k in range(order + 1)])
    r[0] *= 1.0001
    r[0] += 1e-9
    a = np.zeros(order + 1)
    a[0] = 1
    err = r[0]
    for i in range(1, order + 1):
        k = -(r[i] + np.dot(a[1:i], r[i - 1:0:-1])) / err
        a[1:i + 1] = a[1:i + 1] + k * np.concatenate([a[i - 1:0:-1], [1]])
        err *= 1 - k * k
    # Bandwidth expansion as the encoder does (0.99 per coefficient).
    return a * (0.99 ** np.arange(order + 1))


def a2nlsf(a):
    """NLSFs in 0..1 (fraction of pi) of the monic polynomial a."""
    order = len(a) - 1
    ap = np.concatenate([a, [0]])
    P = ap + ap[::-1]
    Q = ap - ap[::-1]
    ang = []
    for poly in (P, Q):
        roots = np.roots(poly)
        th = np.angle(roots)
        th = th[(th > 1e-6) & (th < math.pi - 1e-6)]
        ang.extend(th.tolist())
    ang = np.sort(np.array(ang)) / math.pi
    if len(ang) != order:
        return None
    return ang


def voiced(frame, rate):
    x = frame - frame.mean()
    e = np.dot(x, x)
    if e < 1e3 * len(x):
        return None  # silence: not used for training
    lo, hi = int(rate * 0.0025), int(rate * 0.015)
    best = 0
    for lag in range(lo, hi):
        c = np.dot(x[lag:], x[:-lag])
        n = math.sqrt(np.dot(x[lag:], x[lag:]) * np.dot(x[:-lag], x[:-lag])) + 1e-9
        best = max(best, c / n)
    return best > 0.5


def nlsf_training_sets(rates, order):
    sets = {True: [], False: []}
    for rate in rates:
        frame = rate // 50
        for sig in training_speech(rate):
            for off in range(0, len(sig) - frame, frame):
                f = sig[off:off + frame]
                v = voiced(f, rate)
                if v is None:
                    continue
                nl = a2nlsf(lpc(f, order))
                if nl is not None:
                    sets[v].append(nl)
    return {k: np.array(v) for k, v in sets.items()}


def laroia(x):
    xp = np.concatenate([[0], x, [1]])
    d = np.maximum(np.diff(xp), 1e-4)
    return 1 / d[:-1] + 1 / d[1:]


def weighted_kmeans(data, weights, k, seed, iters=20):
    rng = np.random.RandomState(seed)
    cent = data[rng.choice(len(data), k, replace=len(data) < k)].copy()
    for _ in range(iters):
        d = np.einsum('nkd,nd->nk', (data[:, None, :] - cent[None]) ** 2, weights)
        lab = np.argmin(d, axis=1)
        for j in range(k):
            m = lab == j
            if m.any():
                cent[j] = (weights[m] * data[m]).sum(0) / weights[m].sum(0)
            else:
                cent[j] = data[rng.randint(len(data))]
    d = np.einsum('nkd,nd->nk', (data[:, None, :] - cent[None]) ** 2, weights)
    lab = np.argmin(d, axis=1)
    return cent, lab


def train_msvq(data, stages, seed, w=None):
    if w is None:
        w = np.array([laroia(x) for x in data])
    res = data.copy()
    cbs = []
    for si, size in enumerate(stages):
        cent, lab = weighted_kmeans(res, w, size, seed + si)
        counts = np.bincount(lab, minlength=size) + 1.0
        probs = counts / counts.sum()
        cbs.append((cent, probs))
        res = res - cent[lab]
    return cbs


def load_analysis():
    """The dumped analysis values, or None when there is no dump yet."""
    if not os.path.exists(ANALYSIS_FILE):
        return None
    with np.load(ANALYSIS_FILE) as z:
        d = {k: z[k] for k in z.files}
    for order in (10, 16):
        d['nlsf%d' % order] = d['nlsf%d' % order].astype(float) / 32768.0
        d['w%d' % order] = np.exp2(d['w%d' % order].astype(float) / 16)
    d['ltp_b'] = d['ltp_b'].astype(float) / 16384.0
    iu = np.triu_indices(5)
    W = np.zeros((len(d['ltp_W']), 5, 5))
    W[:, iu[0], iu[1]] = d['ltp_W'].astype(float)
    W[:, iu[1], iu[0]] = d['ltp_W'].astype(float)
    d['ltp_W'] = W * d['ltp_Wscale'].astype(float)[:, None, None]
    return d


def ltp_costs(b, W, mu, book, bits):
    """(b - c)' W (b - c) + mu x bits for every subframe and entry."""
    Wb = np.einsum('nij,nj->ni', W, b)
    bWb = np.einsum('ni,ni->n', b, Wb)
    cWc = np.einsum('ki,nij,kj->nk', book, W, book)
    return bWb[:, None] - 2 * Wb @ book.T + cWc + mu[:, None] * bits[None, :]


def train_ltp(b, W, mu, per, books, rounds=20):
    """The three LTP codebooks trained together as the encoder uses them:
    each voiced frame takes the book with the lowest sum over its four
    subframes of the weighted error plus rate (ties to the first), each
    subframe the entry with the lowest cost in it; each entry becomes the
    W-weighted mean (sum r W)^-1 sum r W b of its subframes, r = 1 / (1 +
    e'We) (below), and the rates follow the entries' counts. Frames start
    in the books the encoder picked, the entries at the designed books."""
    F = len(per)
    bs = b.reshape(F * 4, 5)
    Ws = W.reshape(F * 4, 5, 5)
    mus = np.repeat(mu, 4)
    books = [np.array(bk, dtype=float) for bk in books]
    probs = [np.full(len(bk), 1.0 / len(bk)) for bk in books]
    assign = per.copy()
    for it in range(rounds + 1):
        costs = [ltp_costs(bs, Ws, mus, bk, -np.log2(p)) for bk, p in zip(books, probs)]
        picks = [np.argmin(c, axis=1) for c in costs]
        totals = np.stack([c.min(axis=1).reshape(F, 4).sum(1) for c in costs], axis=1)
        if it > 0:
            assign = np.argmin(totals, axis=1)
        if it == rounds:
            break
        for i, bk in enumerate(books):
            sub = np.repeat(assign == i, 4)
            counts = np.zeros(len(bk))
            for j in range(len(bk)):
                m = sub & (picks[i] == j)
                counts[j] = m.sum()
                if m.sum() >= 1:
                    # 1 / (1 + e'We): the centroid minimises the sum of
                    # log(1 + e'We), the growth of the long-term residual
                    # in log terms, so that the few subframes whose W is
                    # thousands of times the median do not set the entry.
                    e = bs[m] - bk[j]
                    rw = 1.0 / (1.0 + np.einsum('ni,nij,nj->n', e, Ws[m], e))
                    A = np.einsum('n,nij->ij', rw, Ws[m])
                    r = np.einsum('n,nij,nj->i', rw, Ws[m], bs[m])
                    bk[j] = np.linalg.solve(A + 1e-9 * np.trace(A) * np.eye(5), r)
            probs[i] = (counts + 1.0) / (counts + 1.0).sum()
    err = sum(np.take_along_axis(c, p[:, None], 1).sum() for c, p in zip(costs, picks))
    return books, assign, [np.bincount(np.where(np.repeat(assign == i, 4), picks[i], len(bk)),
                                       minlength=len(bk) + 1)[:len(bk)] for i, bk in enumerate(books)], err


# ------------------------------------------------------------------ writers
class Writer:
    def __init__(self):
        self.h = ['// SILK coding tables, written by tools/codec_tables/silk/gen_silk_tables.py;',
                  '// do not edit. How each was made: tools/codec_tables/silk/README.md.',
                  '#pragma once', '', '#include <cstdint>', '',
                  '#include "media/codecs/silk/silk_structs.h"', '']
        self.c = ['// Written by tools/codec_tables/silk/gen_silk_tables.py; do not edit.',
                  '#include "media/codecs/silk/silk_tables.h"', '']

    def arr(self, ctype, name, vals, dims=None):
        flat = np.array(vals).flatten().tolist()
        dims = dims or '[%d]' % len(flat)
        self.h.append('extern const %s %s%s;' % (ctype, name, dims))
        body = []
        if dims.count('[') == 2:
            # One braced row per first index.
            rows = int(dims[1:dims.index(']')])
            width = len(flat) // rows
            for r in range(rows):
                body.append('    {' + ', '.join(str(int(v)) for v in flat[r * width:(r + 1) * width]) + '},')
        else:
            for i in range(0, len(flat), 12):
                body.append('    ' + ', '.join(str(int(v)) for v in flat[i:i + 12]) + ',')
        self.c.append('const %s %s%s = {\n%s\n};\n' % (ctype, name, dims, '\n'.join(body)))

    def const(self, name, value):
        self.h.append('constexpr int %s = %d;' % (name, value))

    def cdf(self, name, probs, floor=1):
        c = cdf_from_probs(probs, floor)
        self.arr('uint16_t', name, c)
        self.const(name + '_offset', middle_index(c))
        return c

    def raw_c(self, text):
        self.c.append(text)

    def raw_h(self, text):
        self.h.append(text)


def main():
    global COUNTS
    if os.path.exists(COUNTS_FILE):
        import json
        with open(COUNTS_FILE) as f:
            COUNTS = json.load(f)
    analysis = load_analysis()
    W = Writer()
    # --- side information ---------------------------------------------------------
    # Four rates; four reserved symbols of the smallest width follow, so that a
    # damaged first byte shows up as an unknown rate.
    W.cdf('SKP_Silk_SamplingRates_CDF', [0.2, 0.2, 0.4, 0.2, 0, 0, 0, 0])
    W.arr('int32_t', 'SKP_Silk_SamplingRates_table', [8, 12, 16, 24])
    W.cdf('SKP_Silk_type_offset_CDF', trained('type_offset', [0.35, 0.15, 0.2, 0.3]))
    joint = []
    for prev in range(4):
        p = np.full(4, 0.15)
        p[prev] = 0.55
        joint.append(cdf_from_probs(trained('type_offset_joint_%d' % prev, p)))
    W.arr('uint16_t', 'SKP_Silk_type_offset_joint_CDF', joint, '[4][5]')
    gains = []
    for t, centre in ((0, 38), (1, 30)):
        gains.append(cdf_from_probs(trained('gain_%d' % t, np.exp(-0.5 * ((np.arange(64) - centre) / 12.0) ** 2) + 0.01)))
    W.arr('uint16_t', 'SKP_Silk_gain_CDF', gains, '[2][65]')
    W.const('SKP_Silk_gain_CDF_offset', 32)
    W.cdf('SKP_Silk_delta_gain_CDF', trained('delta_gain', laplace(45, 4, 2.5) + 0.002))
    W.cdf('SKP_Silk_NLSF_interpolation_factor_CDF', trained('interp', [0.08, 0.08, 0.12, 0.12, 0.6]))
    # Pitch lag: a log-normal prior around 150 Hz over 2 .. 18 ms.
    for name, khz in (('NB', 8), ('MB', 12), ('WB', 16), ('SWB', 24)):
        lags = np.arange(2 * khz, 18 * khz)
        f0 = 1000.0 * khz / lags
        p = np.exp(-0.5 * (np.log2(f0 / 150.0) / 0.6) ** 2) + 0.01
        W.cdf('SKP_Silk_pitch_lag_%s_CDF' % name, trained('pitch_lag_%d' % khz, p))
    # Pitch contours: per-subframe lag offsets, smallest movements first.
    stage2 = [[0, 0, 0, 0], [1, 0, 0, -1], [-1, 0, 0, 1], [1, 1, 0, 0], [0, 0, -1, -1],
              [-1, -1, 0, 0], [0, 0, 1, 1], [2, 1, -1, -2], [-2, -1, 1, 2], [1, 1, 1, 0],
              [-1, 0, 0, 0]]
    cands = []
    for a in np.arange(-4, 4.01, 0.5):
        for b in (-1.0, -0.5, 0.0, 0.5, 1.0):
            c = tuple(int(round(a * (k - 1.5) / 1.5 + b * ((k - 1.5) ** 2 - 1.25) / 1.0)) for k in range(4))
            if c not in cands:
                cands.append(c)
    cands.sort(key=lambda c: (sum(abs(x) for x in c), c))
    # Laid out around the flat contour at index 17, movement growing with the
    # distance from it (rank r at 17 + r / 2 or 17 - (r + 1) / 2), so that the
    # search's centre penalty favours simple contours and every complexity
    # subset (16, 24, 34 contours) is a centred run.
    by_rank = [list(c) for c in cands[:34]]
    assert len(by_rank) == 34 and by_rank[0] == [0, 0, 0, 0]
    pos = [17 - (r + 1) // 2 if r % 2 else 17 + r // 2 for r in range(34)]
    stage3 = [None] * 34
    prior3 = np.zeros(34)
    for r in range(34):
        stage3[pos[r]] = by_rank[r]
        prior3[pos[r]] = 0.9 ** r
    sizes3 = [16, 24, 34]
    offsets3 = [(34 - n) // 2 for n in sizes3]
    lag_range3 = [[[min(stage3[j][k] for j in range(o, o + n)), max(stage3[j][k] for j in range(o, o + n))]
                   for k in range(4)] for o, n in zip(offsets3, sizes3)]
    W.arr('int16_t', 'SKP_Silk_CB_lags_stage2', np.array(stage2).T, '[4][11]')
    W.arr('int16_t', 'SKP_Silk_CB_lags_stage3', np.array(stage3).T, '[4][34]')
    W.arr('int16_t', 'SKP_Silk_cbk_sizes_stage3', sizes3)
    W.arr('int16_t', 'SKP_Silk_cbk_offsets_stage3', offsets3)
    W.arr('int16_t', 'SKP_Silk_Lag_range_stage3', np.array(lag_range3).reshape(3, 8), '[3][4 * 2]')
    W.cdf('SKP_Silk_pitch_contour_NB_CDF', trained('contour_nb', 0.8 ** np.arange(11)))
    W.cdf('SKP_Silk_pitch_contour_CDF', trained('contour', prior3))
    # LTP: three codebooks of 5-tap filters = gain x fractional-delay kernel.
    W.cdf('SKP_Silk_LTP_per_index_CDF', trained('ltp_per', [0.25, 0.35, 0.4]))

    def kernel(delta):
        t = np.arange(-2, 3) - delta
        k = np.sinc(t) * np.cos(np.pi * t / 6) ** 2
        return k / k.sum()

    designs = [[(g, 0.0) for g in np.linspace(0.1, 0.95, 10)],
               [(g, d) for g in (0.3, 0.5, 0.7, 0.85, 1.0) for d in (-0.35, -0.12, 0.12, 0.35)],
               [(g, d) for g in (0.2, 0.4, 0.55, 0.7, 0.8, 0.9, 1.0, 1.1)
                for d in (-0.4, -0.2, 0.0, 0.2, 0.4)]]
    books = [np.array([g * kernel(d) for g, d in book]) for book in designs]
    ltp_prior = [np.ones(len(bk)) for bk in books]
    if analysis is not None:
        # Trained on the dump, starting from the designed books.
        books, _, used, err = train_ltp(analysis['ltp_b'], analysis['ltp_W'], analysis['ltp_mu'],
                                        analysis['ltp_per'].astype(int), books)
        ltp_prior = [u + 1.0 for u in used]
        print('LTP: %d voiced frames, cost %.1f, frames per book %s' % (
            len(analysis['ltp_per']), err, [int(u.sum()) // 4 for u in used]))
    for i, book in enumerate(books):
        vq = [[int(np.clip(round(x * 16384), -32768, 32767)) for x in row] for row in book]
        W.arr('int16_t', 'SKP_Silk_LTP_gain_vq_%d_Q14' % i, vq, '[%d][5]' % len(vq))
        p = trained('ltp_gain_%d' % i, ltp_prior[i])
        c = cdf_from_probs(p)
        W.arr('uint16_t', 'SKP_Silk_LTP_gain_CDF_%d' % i, c)
        W.const('SKP_Silk_LTP_gain_CDF_%d_offset' % i, middle_index(c))
        W.arr('int16_t', 'SKP_Silk_LTP_gain_BITS_Q6_%d' % i, bits_q(c, 6))
    W.cdf('SKP_Silk_LTPscale_CDF', trained('ltp_scale', [0.7, 0.2, 0.1]))
    W.arr('int16_t', 'SKP_Silk_LTPScales_table_Q14', [15565, 11469, 8192])
    W.cdf('SKP_Silk_Seed_CDF', [1, 1, 1, 1])
    W.cdf('SKP_Silk_vadflag_CDF', trained('vad', [0.3, 0.7]))
    W.arr('uint16_t', 'SKP_Silk_FrameTermination_CDF', [0, 20000, 45000, 56000, 65535])
    W.const('SKP_Silk_FrameTermination_offset', 1)
    W.arr('int16_t', 'SKP_Silk_Quantization_Offsets_Q10', [[32, 100], [100, 256]], '[2][2]')

    # --- pulses ---------------------------------------------------------------------
    # Pulse counts per 16-sample block: Poisson-like with a mean that grows
    # with the rate level; level 9 is the table after an escape.
    rows = []
    for level in range(10):
        mean = 0.6 * 1.45 ** level
        k = np.arange(19)
        p = np.exp(k * math.log(mean) - mean - np.array([math.lgamma(x + 1) for x in k]))
        p = np.concatenate([p, [0.02 * 1.3 ** level]]) + 1e-4
        rows.append(cdf_from_probs(trained('pulses_%d' % level, p)))
    W.arr('uint16_t', 'SKP_Silk_pulses_per_block_CDF', rows, '[10][21]')
    W.arr('int16_t', 'SKP_Silk_pulses_per_block_BITS_Q6', [bits_q(r, 6) for r in rows[:9]],
          '[9][20]')
    W.const('SKP_Silk_pulses_per_block_CDF_offset', 6)
    rl = []
    for t in range(2):
        rl.append(cdf_from_probs(trained('rate_levels_%d' % t, laplace(9, 3 if t == 0 else 2, 2.0))))
    W.arr('uint16_t', 'SKP_Silk_rate_levels_CDF', rl, '[2][10]')
    W.const('SKP_Silk_rate_levels_CDF_offset', 4)
    W.arr('int16_t', 'SKP_Silk_rate_levels_BITS_Q6', [bits_q(r, 6) for r in rl], '[2][9]')
    W.arr('int32_t', 'SKP_Silk_max_pulses_table', [6, 8, 12, 18])
    # Shell splits: the left half's share of n pulses, binomial around n/2,
    # never more than the child's limit on either side.
    for level, (name, parent_max, child_max) in enumerate((('SKP_Silk_shell_code_table0', 6, 6),
                                                           ('SKP_Silk_shell_code_table1', 8, 6),
                                                           ('SKP_Silk_shell_code_table2', 12, 8),
                                                           ('SKP_Silk_shell_code_table3', 18, 12))):
        flat, offs = [], []
        for n in range(parent_max + 1):
            offs.append(len(flat))
            k = np.arange(n + 1)
            p = np.array([math.comb(n, int(x)) for x in k], dtype=float) / 2.0 ** n
            allowed = (k <= child_max) & (n - k <= child_max)
            p = trained('shell%d_%d' % (level, n), p)
            p = np.where(allowed, p / p.sum() + 1e-3, 1e-6)
            flat += cdf_from_probs(p)
        W.arr('uint16_t', name, flat)
        W.arr('int16_t', name + '_offsets', offs)
    W.arr('uint16_t', 'SKP_Silk_lsb_CDF', cdf_from_probs(trained('lsb', [0.55, 0.45])))
    W.arr('uint16_t', 'SKP_Silk_sign_CDF', [32768] * 36)
    # Decoder output high-pass: second-order Butterworth at 20 Hz per rate
    # (bilinear transform), b and a in Q28. It only has to take out DC and
    # what lies below hearing: the encoder's input high-pass already cut
    # below 80 Hz, and a higher corner turns the phase of the voice's lowest
    # harmonics (50 Hz: about 28 degrees at 150 Hz, 20 degrees at 200 Hz).
    HP_HZ = 20.0
    hp_b, hp_a = [], []
    for khz in (8, 12, 16, 24):
        fs = 1000.0 * khz
        k = math.tan(math.pi * HP_HZ / fs)
        norm = 1 + math.sqrt(2) * k + k * k
        b = [1 / norm, -2 / norm, 1 / norm]
        a = [2 * (k * k - 1) / norm, (1 - math.sqrt(2) * k + k * k) / norm]
        # b1 is exactly -2 b0, so that the quantised filter keeps its zero at DC.
        b0 = int(round(b[0] * (1 << 28)))
        hp_b.append([b0, -2 * b0, b0])
        hp_a.append([int(round(x * (1 << 28))) for x in a])
    W.arr('int32_t', 'SKP_Silk_Dec_HP_B_Q28', hp_b, '[4][3]')
    W.arr('int32_t', 'SKP_Silk_Dec_HP_A_Q28', hp_a, '[4][2]')

    # --- formula tables -------------------------------------------------------------
    W.arr('int32_t', 'SKP_Silk_LSFCosTab_FIX_Q12',
          [int(round(4096 * math.cos(math.pi * k / 128))) for k in range(129)])

    # --- NLSF codebooks (trained) ---------------------------------------------------
    W.raw_c('')
    for order, rates, stages, tag in ((10, [8000], [64, 16, 8, 8, 8], '10'),
                                      (16, [12000, 16000, 24000], [64, 16, 8, 8, 8, 8], '16')):
        if analysis is not None:
            x, t = analysis['nlsf%d' % order], analysis['type%d' % order]
            sets = {True: x[t == 0], False: x[t == 1]}
            wsets = {True: analysis['w%d' % order][t == 0], False: analysis['w%d' % order][t == 1]}
        else:
            sets = nlsf_training_sets(rates, order)
            wsets = {True: None, False: None}
        allx = np.concatenate([sets[True], sets[False]])
        spacing = np.diff(np.concatenate([np.zeros((len(allx), 1)), allx, np.ones((len(allx), 1))], axis=1), axis=1)
        dmin = np.maximum(np.percentile(spacing, 0.5, axis=0) * 0.5, 1.0 / 32768 * 8)
        dmin_q15 = [int(round(x * 32768)) for x in dmin]
        W.arr('int32_t', 'SKP_Silk_NLSF_MSVQ_CB_%s_ndelta_min_Q15' % tag, dmin_q15)
        for cb, is_voiced in ((0, True), (1, False)):
            data = sets[is_voiced]
            print('order %d %s: %d training vectors' % (order, 'voiced' if is_voiced else 'unvoiced', len(data)))
            cbs = train_msvq(data, stages, seed=order * 10 + cb, w=wsets[is_voiced])
            base = 'SKP_Silk_NLSF_MSVQ_CB%d_%s' % (cb, tag)
            vec_all, rate_all, cdf_all, cdf_offs, mids = [], [], [], [], []
            for cent, probs in cbs:
                vec_all += [int(round(x * 32768)) for x in cent.flatten()]
                c = cdf_from_probs(probs)
                rate_all += [int(round(x)) for x in (-np.log2(probs) * 32)]
                cdf_offs.append(len(cdf_all))
                mids.append(middle_index(c))
                cdf_all += c
            W.arr('int16_t', base + '_Q15', vec_all)
            W.arr('int16_t', base + '_rates_Q5', rate_all)
            W.arr('uint16_t', base + '_CDF', cdf_all)
            stage_txt = []
            voff = roff = 0
            for (cent, probs) in cbs:
                stage_txt.append('    {%d, &%s_Q15[%d], &%s_rates_Q5[%d]},' % (
                    len(cent), base, voff, base, roff))
                voff += cent.size
                roff += len(cent)
            W.raw_c('static const SKP_Silk_NLSF_CBS %s_Stage_info[%d] = {\n%s\n};\n' % (
                base, len(cbs), '\n'.join(stage_txt)))
            W.raw_c('static const uint16_t* const %s_CDF_start_ptr[%d] = {\n%s\n};\n' % (
                base, len(cbs), '\n'.join('    &%s_CDF[%d],' % (base, o) for o in cdf_offs)))
            W.raw_c('static const int %s_CDF_middle_idx[%d] = {%s};\n' % (
                base, len(cbs), ', '.join(str(m) for m in mids)))
            W.raw_h('extern const SKP_Silk_NLSF_CB_struct %s;' % base)
            W.raw_c('const SKP_Silk_NLSF_CB_struct %s = {\n    %d, %s_Stage_info,\n'
                    '    SKP_Silk_NLSF_MSVQ_CB_%s_ndelta_min_Q15, %s_CDF,\n'
                    '    %s_CDF_start_ptr, %s_CDF_middle_idx};\n' % (
                        base, len(cbs), base, tag, base, base, base))

    with open(os.path.join(OUT_DIR, 'silk_tables.h'), 'w') as f:
        f.write('\n'.join(W.h) + '\n')
    with open(os.path.join(OUT_DIR, 'silk_tables.cc'), 'w') as f:
        f.write('\n'.join(W.c))


if __name__ == '__main__':
    sys.exit(main())
