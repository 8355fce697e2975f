#!/usr/bin/python3
"""Generates media/codecs/hvxc/hvxc_tables.cc, the HVXC codebooks.

The codec's bit-stream layout fixes the sizes of its codebooks but no public
standard gives their contents, so they are ours: trained with numpy, fixed
seeds, on parameters that our own encoder analysis dumps from speech made by
make_speech.sh (tools/codec_tables/hvxc/hvxc_param_dump). Each table is
described in README.md beside this script.

  gen_hvxc_tables.py --bootstrap OUT.cc          untrained starting tables
  gen_hvxc_tables.py --dump DIR OUT.cc           train on the dumps in DIR
"""
import argparse
import os
import sys

import numpy as np

EXC_GAIN = [16.25, 41.0, 81.25, 191.0, 376.25, 517.25, 607.0, 814.25, 1033.0,
            1171.75, 1432.25, 1573.5, 1784.25, 2009.25, 2850.5, 4692.0]
EXC_GAIN_L1 = [14.5, 175.5, 761.5, 410.0, 8478.0, 1285.5, 3835.0, 2151.5]


def cnum(v):
    t = '%.7g' % v
    if '.' not in t and 'e' not in t and 'n' not in t:
        t += '.0'
    return t + 'f'


def fmt_array(name, arr):
    arr = np.asarray(arr, dtype=np.float32)
    dims = ''.join('[%d]' % d for d in arr.shape)
    flat = arr.reshape(arr.shape[0], -1) if arr.ndim > 1 else arr.reshape(1, -1)
    lines = ['const float %s%s = {' % (name, dims)]
    for row in flat:
        vals = ', '.join(cnum(v) for v in row)
        lines.append('  {%s},' % vals if arr.ndim > 1 else '  %s,' % vals)
    lines.append('};')
    return '\n'.join(lines)


# ---------------------------------------------------------------- training
def kmeans_weighted(x, w, k, iters, rng):
    """Weighted squared-error k-means (LBG splitting start)."""
    cb = np.average(x, axis=0, weights=w.mean(axis=1))[None, :]
    while cb.shape[0] < k:
        eps = 1e-3 * (1 + rng.standard_normal(cb.shape))
        cb = np.concatenate([cb + eps * np.std(x, axis=0), cb - eps * np.std(x, axis=0)])
        cb = cb[:k] if cb.shape[0] > k else cb
        for _ in range(iters):
            idx = assign_weighted(x, w, cb)
            for j in range(cb.shape[0]):
                m = idx == j
                if m.any():
                    cb[j] = (w[m] * x[m]).sum(0) / np.maximum(w[m].sum(0), 1e-12)
                else:
                    cb[j] = x[rng.integers(len(x))]
    return cb


def assign_weighted(x, w, cb, chunk=20000):
    out = np.empty(len(x), dtype=np.int64)
    for s in range(0, len(x), chunk):
        xs, ws = x[s:s + chunk], w[s:s + chunk]
        d = (ws[:, None, :] * (xs[:, None, :] - cb[None, :, :]) ** 2).sum(-1)
        out[s:s + chunk] = d.argmin(1)
    return out


def signed_vq(x, w, k, iters, rng):
    """Codebook used with a sign: each target takes +v or -v."""
    cb = kmeans_weighted(np.abs(x) * np.sign(x[:, :1] + 1e-12), w, k, 4, rng)
    for _ in range(iters):
        full = np.concatenate([cb, -cb])
        idx = assign_weighted(x, w, full)
        sign = np.where(idx < k, 1.0, -1.0)
        j = idx % k
        for c in range(k):
            m = j == c
            if m.any():
                cb[c] = (w[m] * x[m] * sign[m, None]).sum(0) / np.maximum(w[m].sum(0), 1e-12)
    return cb


def lsp_search(l, w, prev, cb1, dlo, dhi, plo, phi, chunk=4000):
    """The encoder's two-stage search: 8 first-stage candidates, signed
    second stage per split, direct and predicted mode; the predicted mode
    only when its error is strictly smaller."""
    n = len(l)
    out = {k: np.empty(n, dtype=np.int64) for k in ('c', 'lo', 'hi', 'mode')}
    full = [np.concatenate([dlo, -dlo]), np.concatenate([dhi, -dhi]),
            np.concatenate([plo, -plo]), np.concatenate([phi, -phi])]
    for s in range(0, n, chunk):
        ls, ws, ps = l[s:s + chunk], w[s:s + chunk], prev[s:s + chunk]
        e1 = (ws[:, None, :] * (ls[:, None, :] - cb1[None]) ** 2).sum(-1)
        cand = np.argsort(e1, axis=1, kind='stable')[:, :8]
        c = cb1[cand]                                    # m x 8 x 10
        best = []
        for mode in (0, 1):
            base = c if mode == 0 else 0.3 * c + 0.7 * ps[:, None, :]
            r = ls[:, None, :] - base
            elo = (ws[:, None, None, :5] * (r[:, :, None, :5] - full[2 * mode][None, None]) ** 2).sum(-1)
            ehi = (ws[:, None, None, 5:] * (r[:, :, None, 5:] - full[2 * mode + 1][None, None]) ** 2).sum(-1)
            ilo, ihi = elo.argmin(-1), ehi.argmin(-1)
            tot = elo.min(-1) + ehi.min(-1)              # m x 8
            k = tot.argmin(-1)
            rows = np.arange(len(ls))
            best.append((tot[rows, k], cand[rows, k], ilo[rows, k], ihi[rows, k]))
        use_p = best[0][0] > best[1][0]
        out['mode'][s:s + chunk] = use_p
        for j, key in enumerate(('c', 'lo', 'hi')):
            out[key][s:s + chunk] = np.where(use_p, best[1][j + 1], best[0][j + 1])
    return out


def lsp_reconstruct(l, prev, cb1, dlo, dhi, plo, phi, a):
    c = cb1[a['c']]
    m = a['mode'][:, None].astype(bool)
    base = np.where(m, 0.3 * c + 0.7 * prev, c)
    fl_d, fh_d = np.concatenate([dlo, -dlo]), np.concatenate([dhi, -dhi])
    fl_p, fh_p = np.concatenate([plo, -plo]), np.concatenate([phi, -phi])
    v = np.concatenate([np.where(m, fl_p[a['lo']], fl_d[a['lo']]),
                        np.where(m, fh_p[a['hi']], fh_d[a['hi']])], axis=1)
    return base + v


def pan_stab(q, d=1.0 / 64):
    q = np.sort(q)
    q[q < d] = d
    for i in range(1, len(q)):
        if q[i] - q[i - 1] < d:
            q[i] = q[i - 1] + d
    q[q > 1 - d] = 1 - d
    for i in range(len(q) - 2, -1, -1):
        if q[i + 1] - q[i] < d:
            q[i] = q[i + 1] - d
    return q


def sequential_prev(lsp, w, cb1, dlo, dhi, plo, phi):
    """The previous quantised LSPs the encoder really predicts from: the
    quantiser run frame by frame over the whole training sequence."""
    prevq = np.empty_like(lsp)
    q = np.arange(1, 11) / 11.0
    for i in range(len(lsp)):
        prevq[i] = q
        a = lsp_search(lsp[i:i + 1], w[i:i + 1], q[None, :], cb1, dlo, dhi, plo, phi)
        q = pan_stab(lsp_reconstruct(lsp[i:i + 1], q[None, :], cb1, dlo, dhi, plo, phi, a)[0])
    return prevq


def train_lsp(d, rng):
    lsp_all = d['lsp'].astype(np.float64)
    w_all = d['lspw'].astype(np.float64)
    prev_all = np.vstack([np.arange(1, 11) / 11.0, lsp_all[:-1]])
    active = d['power'][:, 0] > 1e4 if 'power' in d else np.ones(len(lsp_all), bool)
    lsp, w, prev = lsp_all[active], w_all[active], prev_all[active]
    cb1 = np.sort(kmeans_weighted(lsp, w, 32, 12, rng), axis=1)
    i1 = assign_weighted(lsp, w, cb1)
    c = cb1[i1]
    rd = lsp - c
    rp = lsp - (0.3 * c + 0.7 * prev)
    dlo = signed_vq(rd[:, :5], w[:, :5], 64, 8, rng)
    dhi = signed_vq(rd[:, 5:], w[:, 5:], 16, 8, rng)
    plo = signed_vq(rp[:, :5], w[:, :5], 64, 8, rng)
    phi = signed_vq(rp[:, 5:], w[:, 5:], 16, 8, rng)
    # Joint refinement under the encoder's own search; every few rounds the
    # prediction memory is replaced by what the quantiser itself leaves.
    for it in range(24):
        if it in (8, 16):
            prev = sequential_prev(lsp_all, w_all, cb1, dlo, dhi, plo, phi)[active]
        a = lsp_search(lsp, w, prev, cb1, dlo, dhi, plo, phi)
        m = a['mode'].astype(bool)
        # second-stage contributions
        fl_d, fh_d = np.concatenate([dlo, -dlo]), np.concatenate([dhi, -dhi])
        fl_p, fh_p = np.concatenate([plo, -plo]), np.concatenate([phi, -phi])
        v = np.concatenate([np.where(m[:, None], fl_p[a['lo']], fl_d[a['lo']]),
                            np.where(m[:, None], fh_p[a['hi']], fh_d[a['hi']])], axis=1)
        # first stage
        num = np.zeros_like(cb1)
        den = np.zeros_like(cb1)
        np.add.at(num, a['c'][~m], w[~m] * (lsp[~m] - v[~m]))
        np.add.at(den, a['c'][~m], w[~m])
        np.add.at(num, a['c'][m], 0.3 * w[m] * (lsp[m] - 0.7 * prev[m] - v[m]))
        np.add.at(den, a['c'][m], 0.09 * w[m])
        upd = den > 1e-9
        cb1[upd] = num[upd] / den[upd]
        # second stages
        c = cb1[a['c']]
        base = np.where(m[:, None], 0.3 * c + 0.7 * prev, c)
        r = lsp - base
        for cb, sel, part, size, key in ((dlo, ~m, slice(0, 5), 64, 'lo'), (dhi, ~m, slice(5, 10), 16, 'hi'),
                                         (plo, m, slice(0, 5), 64, 'lo'), (phi, m, slice(5, 10), 16, 'hi')):
            idx = a[key][sel]
            sign = np.where(idx < size, 1.0, -1.0)
            j = idx % size
            num = np.zeros_like(cb)
            den = np.zeros_like(cb)
            np.add.at(num, j, w[sel][:, part] * r[sel][:, part] * sign[:, None])
            np.add.at(den, j, w[sel][:, part])
            upd = den > 1e-9
            cb[upd] = num[upd] / den[upd]
        rec = lsp_reconstruct(lsp, prev, cb1, dlo, dhi, plo, phi, a)
        err = (w * (lsp - rec) ** 2).sum(1).mean()
        print('  lsp joint iteration %d: weighted error %.6f, predicted %.1f %%'
              % (it, err, 100.0 * m.mean()), file=sys.stderr)
    a = lsp_search(lsp, w, prev, cb1, dlo, dhi, plo, phi)
    rec = np.sort(lsp_reconstruct(lsp, prev, cb1, dlo, dhi, plo, phi, a), axis=1)
    enh = kmeans_weighted(lsp - rec, w, 256, 6, rng)
    enh[0] = 0.0
    return cb1, dlo, dhi, plo, phi, enh


def train_env(d, rng):
    x = d['env'].astype(np.float64)       # 44-point targets of voiced frames
    w = d['envw'].astype(np.float64) ** 2
    n = x / np.maximum(np.sqrt((x ** 2).mean(1, keepdims=True)), 1e-6)
    s1 = kmeans_weighted(n, w, 16, 10, rng) * 0.5
    s2 = np.zeros((16, 44))
    s2 += 0.05 * rng.standard_normal(s2.shape)
    # Joint refinement: alternate the two codebooks, each on what the other
    # leaves, with the pair search and optimal gains of the encoder.
    for _ in range(6):
        comb = s1[None, :, :] + s2[:, None, :]        # [i2][i1]
        comb = comb.reshape(-1, 44)
        best = np.empty(len(x), dtype=np.int64)
        gains = np.empty(len(x))
        for s in range(0, len(x), 4000):
            xs, ws = x[s:s + 4000], w[s:s + 4000]
            X = (comb[None, :, :] * xs[:, None, :] * ws[:, None, :]).sum(-1)
            E = (comb[None, :, :] ** 2 * ws[:, None, :]).sum(-1)
            score = X / np.sqrt(np.maximum(E, 1e-12))
            b = score.argmax(1)
            best[s:s + 4000] = b
            gains[s:s + 4000] = X[np.arange(len(b)), b] / np.maximum(E[np.arange(len(b)), b], 1e-12)
        i2, i1 = best // 16, best % 16
        g = np.maximum(gains, 1e-6)
        for j in range(16):
            m = i1 == j
            if m.any():
                t = x[m] / g[m, None] - s2[i2[m]]
                s1[j] = (w[m] * t * g[m, None] ** 2).sum(0) / np.maximum((w[m] * g[m, None] ** 2).sum(0), 1e-12)
        for j in range(16):
            m = i2 == j
            if m.any():
                t = x[m] / g[m, None] - s1[i1[m]]
                s2[j] = (w[m] * t * g[m, None] ** 2).sum(0) / np.maximum((w[m] * g[m, None] ** 2).sum(0), 1e-12)
    # Gains: 1-D k-means of the optimal gains in the log domain.
    lg = np.log(np.maximum(gains, 1e-3))
    qs = np.quantile(lg, (np.arange(32) + 0.5) / 32)
    for _ in range(20):
        idx = np.abs(lg[:, None] - qs[None, :]).argmin(1)
        for j in range(32):
            if (idx == j).any():
                qs[j] = lg[idx == j].mean()
    gain = np.sort(np.exp(qs))
    return gain, s1, s2


def train_env_enh(d, rng):
    e = d['enh'].astype(np.float64)       # errors of harmonics 1..14
    w = d['enhw'].astype(np.float64) ** 2 + 1e-9
    splits = [(0, 2, 128), (2, 6, 1024), (6, 10, 512), (10, 14, 64)]
    out = []
    for a, b, k in splits:
        cb = kmeans_weighted(e[:, a:b], w[:, a:b], k, 5, rng)
        out.append(cb)
    return out


def train_exc(d, key, dim, k, rng):
    """Analysis-by-synthesis shape training: targets t and the impulse
    responses h of the weighted synthesis filter of each subframe; the shape
    minimising ||t - g H c|| is updated by its normal equations."""
    t = d[key + '_t'].astype(np.float64)
    h = d[key + '_h'].astype(np.float64)
    # A fixed random subset keeps the normal equations cheap.
    keep = np.sort(rng.permutation(len(t))[:6000])
    t, h = t[keep], h[keep]
    n = len(t)
    cb = rng.standard_normal((k, dim))
    cb[np.abs(cb) < 0.3] = 0.0
    cb /= np.sqrt((cb ** 2).sum(1, keepdims=True))
    idx_all = np.arange(dim)
    conv = idx_all[:, None] - idx_all[None, :]      # H[i, j] = h[i - j]
    for it in range(3):
        acc_a = np.zeros((k, dim, dim))
        acc_b = np.zeros((k, dim))
        for s in range(0, n, 2000):
            ts, hs = t[s:s + 2000], h[s:s + 2000]
            H = np.where(conv[None] >= 0, hs[:, np.clip(conv, 0, dim - 1)], 0.0)
            y = np.einsum('nij,kj->nki', H, cb)
            corr = (y * ts[:, None, :]).sum(-1)
            en = (y ** 2).sum(-1) + 1e-12
            score = np.where(corr > 0, corr ** 2 / en, -corr ** 2 / en)
            j = score.argmax(1)
            g = corr[np.arange(len(j)), j] / en[np.arange(len(j)), j]
            Hj = H
            for c in np.unique(j):
                m = j == c
                HtH = np.einsum('nij,nik->njk', Hj[m], Hj[m])
                acc_a[c] += (g[m, None, None] ** 2 * HtH).sum(0)
                acc_b[c] += (g[m, None] * np.einsum('nij,ni->nj', Hj[m], ts[m])).sum(0)
        for c in range(k):
            if np.trace(acc_a[c]) > 0:
                v = np.linalg.solve(acc_a[c] + 1e-6 * np.trace(acc_a[c]) / dim * np.eye(dim), acc_b[c])
                nv = np.sqrt((v ** 2).sum())
                if nv > 0:
                    cb[c] = v / nv
    return cb


def load_dump(path):
    d = {}
    for name, dim in [('lsp', 10), ('lspw', 10), ('env', 44), ('envw', 44), ('enh', 14),
                      ('enhw', 14), ('exc0_t', 80), ('exc0_h', 80), ('exc1_t', 40),
                      ('exc1_h', 40), ('power', 1)]:
        f = os.path.join(path, name + '.f32')
        if os.path.exists(f):
            d[name] = np.fromfile(f, dtype=np.float32).reshape(-1, dim)
    return d


def bootstrap(rng):
    t = {}
    base = (np.arange(1, 11) / 11.0)[None, :]
    t['hvxc_lsp_cb1'] = np.sort(base + 0.03 * rng.standard_normal((32, 10)), axis=1)
    t['hvxc_lsp_cb2d_lo'] = 0.01 * rng.standard_normal((64, 5))
    t['hvxc_lsp_cb2d_hi'] = 0.01 * rng.standard_normal((16, 5))
    t['hvxc_lsp_cb2p_lo'] = 0.01 * rng.standard_normal((64, 5))
    t['hvxc_lsp_cb2p_hi'] = 0.01 * rng.standard_normal((16, 5))
    t['hvxc_lsp_enh'] = 0.004 * rng.standard_normal((256, 10))
    t['hvxc_lsp_enh'][0] = 0.0
    t['hvxc_env_gain'] = np.exp(np.linspace(np.log(1.0), np.log(3000.0), 32))
    t['hvxc_env_shape1'] = 0.5 + 0.2 * rng.standard_normal((16, 44))
    t['hvxc_env_shape2'] = 0.1 * rng.standard_normal((16, 44))
    t['hvxc_env_enh1'] = 20 * rng.standard_normal((128, 2))
    t['hvxc_env_enh2'] = 20 * rng.standard_normal((1024, 4))
    t['hvxc_env_enh3'] = 20 * rng.standard_normal((512, 4))
    t['hvxc_env_enh4'] = 20 * rng.standard_normal((64, 4))
    for name, k, dim in [('hvxc_exc_shape', 64, 80), ('hvxc_exc_shape_l1', 32, 40)]:
        cb = rng.standard_normal((k, dim))
        cb[np.abs(cb) < 0.3] = 0.0
        cb /= np.sqrt((cb ** 2).sum(1, keepdims=True))
        t[name] = cb
    return t


def write(path, t, note):
    order = ['hvxc_lsp_cb1', 'hvxc_lsp_cb2d_lo', 'hvxc_lsp_cb2d_hi', 'hvxc_lsp_cb2p_lo',
             'hvxc_lsp_cb2p_hi', 'hvxc_lsp_enh', 'hvxc_env_gain', 'hvxc_env_shape1',
             'hvxc_env_shape2', 'hvxc_env_enh1', 'hvxc_env_enh2', 'hvxc_env_enh3',
             'hvxc_env_enh4', 'hvxc_exc_gain', 'hvxc_exc_shape', 'hvxc_exc_gain_l1',
             'hvxc_exc_shape_l1']
    t['hvxc_exc_gain'] = EXC_GAIN
    t['hvxc_exc_gain_l1'] = EXC_GAIN_L1
    with open(path, 'w') as f:
        f.write('// Generated by tools/codec_tables/hvxc/gen_hvxc_tables.py (%s).\n' % note)
        f.write('// Do not edit; see tools/codec_tables/hvxc/README.md.\n')
        f.write('#include "media/codecs/hvxc/hvxc_tables.h"\n\n')
        for name in order:
            f.write(fmt_array(name, t[name]) + '\n\n')


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--bootstrap', action='store_true')
    ap.add_argument('--dump')
    ap.add_argument('out')
    a = ap.parse_args()
    rng = np.random.default_rng(20261217)
    t = bootstrap(rng)
    note = 'bootstrap, untrained'
    if a.dump:
        d = load_dump(a.dump)
        rng = np.random.default_rng(33)
        if 'lsp' in d:
            (t['hvxc_lsp_cb1'], t['hvxc_lsp_cb2d_lo'], t['hvxc_lsp_cb2d_hi'],
             t['hvxc_lsp_cb2p_lo'], t['hvxc_lsp_cb2p_hi'], t['hvxc_lsp_enh']) = train_lsp(d, rng)
            print('lsp trained on %d frames' % len(d['lsp']), file=sys.stderr)
        if 'env' in d:
            t['hvxc_env_gain'], t['hvxc_env_shape1'], t['hvxc_env_shape2'] = train_env(d, rng)
            print('envelope trained on %d frames' % len(d['env']), file=sys.stderr)
        if 'enh' in d and len(d['enh']) > 2000:
            (t['hvxc_env_enh1'], t['hvxc_env_enh2'], t['hvxc_env_enh3'],
             t['hvxc_env_enh4']) = train_env_enh(d, rng)
            print('envelope enhancement trained on %d frames' % len(d['enh']), file=sys.stderr)
        if 'exc0_t' in d:
            t['hvxc_exc_shape'] = train_exc(d, 'exc0', 80, 64, rng)
            print('excitation trained on %d subframes' % len(d['exc0_t']), file=sys.stderr)
        if 'exc1_t' in d:
            t['hvxc_exc_shape_l1'] = train_exc(d, 'exc1', 40, 32, rng)
        note = 'trained'
    write(a.out, t, note)


if __name__ == '__main__':
    main()
