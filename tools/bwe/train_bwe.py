#!/usr/bin/python3
"""Trains the network of the 8 to 16 kHz bandwidth extension and writes
media/audio_coding/acm_bwe_tables.cc.

  train_bwe.py tables-only OUT.cc
      Writes the fixed tables with an all-zero network (only to bootstrap a
      build of bwe_features before the first training).
  train_bwe.py train BWE_FEATURES OUT.cc [WORKDIR]
      Synthesises the training speech, runs BWE_FEATURES (the runtime's own
      front end, tools/bwe/bwe_features.cc) to get the 12 low-band cepstra
      exactly as the runtime computes them, computes the targets (the 20
      cepstra of a 20th-order LPC of the same wideband frame), trains the
      12-20-20 tanh network with a fixed seed and writes OUT.cc. Prints the
      cepstral distance of the network and of the baseline (a constant
      mean-cepstrum network) on the held-out voice.

Voices: festival's us-slt HTS voice and espeak-ng's en-us, en-gb, en-029 and
en-us+f3 train; espeak-ng's en-gb-scotland is held out (the tests use it).
Speech is made at 16 kHz (sox), the narrowband input by sox `rate -v` to
8 kHz.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

SEED = 20261217
HIDDEN = 20
TRAIN_VOICES = [("festival", "cmu_us_slt_arctic_hts"), ("espeak", "en-us"),
                ("espeak", "en-gb"), ("espeak", "en-029"), ("espeak", "en-us+f3")]
HELD_OUT = ("espeak", "en-gb-scotland")

SENTENCES = [
    "The birch canoe slid on the smooth planks.",
    "Glue the sheet to the dark blue background.",
    "It's easy to tell the depth of a well.",
    "These days a chicken leg is a rare dish.",
    "Rice is often served in round bowls.",
    "The juice of lemons makes fine punch.",
    "The box was thrown beside the parked truck.",
    "The hogs were fed chopped corn and garbage.",
    "Four hours of steady work faced us.",
    "A large size in stockings is hard to sell.",
    "The boy was there when the sun rose.",
    "A rod is used to catch pink salmon.",
    "The source of the huge river is the clear spring.",
    "Kick the ball straight and follow through.",
    "Help the woman get back to her feet.",
    "A pot of tea helps to pass the evening.",
    "Smoky fires lack flame and heat.",
    "The soft cushion broke the man's fall.",
    "The salt breeze came across from the sea.",
    "The girl at the booth sold fifty bonds.",
    "Sixty six thistles sit still in the fresh shade.",
    "She sells sea shells, and the fish swim past the ship.",
]

# Fixed tables of the extension.
RE_A = [1, -1.09233046, 2.73412871, -2.32196021, 2.56882501, -1.55742943, 0.906225681,
        -0.318685919, 0.0753188431]
RE_B = [0.0288458988, 0.10701666, 0.245540783, 0.382656097, 0.443147033, 0.382656097,
        0.245540783, 0.10701666, 0.0288458988]
HP_A = [1, 0.61579299, 1.97139418, 1.11045682, 1.23969734, 0.488525033, 0.230146617]
HP_B = [0.0862021297, -0.231016383, 0.426522285, -0.496855944, 0.426522285, -0.231016383,
        0.0862021297]


def window_half():
    n = np.arange(160)
    return np.sqrt(0.54 - 0.46 * np.cos(2 * np.pi * n / 319))


def full_window():
    w = window_half()
    return np.concatenate([w, w[::-1]])


def synth(kind, voice, text, wav):
    if kind == "festival":
        txt = wav + ".txt"
        with open(txt, "w") as f:
            f.write(text)
        subprocess.run(["text2wave", "-eval", "(voice_%s)" % voice, txt, "-o", wav],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    else:
        subprocess.run(["espeak-ng", "-v", voice, "-s", "150", "-w", wav, text], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def to_raw(wav, rate, raw):
    subprocess.run(["sox", "-R", wav, "-r", str(rate), "-b", "16", "-c", "1", "-e", "signed-integer",
                    raw, "norm", "-6", "rate", "-v"], check=True)


def speech(kind, voice, sentences, tmp):
    """16 kHz and 8 kHz versions of the sentences, one after the other."""
    wide, narrow = [], []
    for i, text in enumerate(sentences):
        wav = os.path.join(tmp, "s%d.wav" % i)
        synth(kind, voice, text, wav)
        for rate, out in ((16000, wide), (8000, narrow)):
            raw = os.path.join(tmp, "s%d_%d.raw" % (i, rate))
            to_raw(wav, rate, raw)
            x = np.fromfile(raw, dtype="<i2")
            # Whole 10 ms blocks.
            out.append(x[:len(x) // (rate // 100) * (rate // 100)])
        n = min(len(wide[-1]) // 160, len(narrow[-1]) // 80)
        wide[-1] = wide[-1][:n * 160]
        narrow[-1] = narrow[-1][:n * 80]
    return np.concatenate(wide), np.concatenate(narrow)


def to_float(x):
    x = x.astype(np.float64)
    return np.where(x > 0, x / 32767.0, x / 32768.0)


def levinson(r, order):
    a = np.zeros(order + 1)
    a[0] = 1.0
    if r[0] == 0:
        return a
    err = r[0]
    for i in range(1, order + 1):
        if err <= 0:
            break
        prev = a.copy()
        k = (r[i] - np.dot(prev[1:i], r[i - 1:0:-1])) / err
        a[i] = k
        a[1:i] = prev[1:i] - prev[i - 1:0:-1] * k
        err *= 1 - k * k
    a[1:] = -a[1:]
    return a


def lpc2cc(a, order):
    c = np.zeros(order)
    for n in range(1, order + 1):
        s = sum(k * c[k - 1] * a[n - k] for k in range(1, n))
        c[n - 1] = -a[n] - s / n
    return c


def wideband_cepstra(frames, order=20):
    out = np.zeros((len(frames), order))
    for i, x in enumerate(frames):
        r = np.array([np.dot(x[j:], x[:len(x) - j]) for j in range(order + 1)])
        out[i] = lpc2cc(levinson(r, order), order)
    return out


def features(tool, narrow, tmp, tag):
    src = os.path.join(tmp, tag + "_8k.raw")
    up = os.path.join(tmp, tag + "_up.raw")
    feat = os.path.join(tmp, tag + ".f32")
    narrow.astype("<i2").tofile(src)
    subprocess.run([tool, src, up, feat], check=True)
    f = np.fromfile(feat, dtype="<f4").reshape(-1, 13).astype(np.float64)
    return np.fromfile(up, dtype="<i2"), f


def lag_of(upsampled, wide):
    """Samples by which the upsampled low band trails the wideband speech."""
    n = min(len(upsampled), len(wide))
    a = to_float(upsampled[:n])
    b = to_float(wide[:n])
    size = 1 << int(np.ceil(np.log2(2 * n)))
    xc = np.fft.irfft(np.fft.rfft(a, size) * np.conj(np.fft.rfft(b, size)), size)
    lags = np.concatenate([xc[:200], xc[-200:]])
    idx = int(np.argmax(lags))
    return idx if idx < 200 else idx - 400


def dataset(tool, kind, voice, sentences, tmp, tag):
    wide, narrow = speech(kind, voice, sentences, tmp)
    up, f = features(tool, narrow, tmp, tag)
    lag = lag_of(up, wide)
    win = full_window()
    xs, ys = [], []
    wf = to_float(wide)
    blocks = len(f)
    for t in range(1, blocks):
        if f[t, 0] == 0:
            continue
        start = (t - 1) * 160 - lag
        if start < 0 or start + 320 > len(wf):
            continue
        frame = wf[start:start + 320]
        # Speech frames only: the network has nothing to learn from silence.
        if np.sqrt(np.mean(frame ** 2)) < 10 ** (-45 / 20):
            continue
        xs.append(f[t, 1:])
        ys.append(frame * win)
    return np.array(xs), wideband_cepstra(ys), lag


def train(x, y, seed):
    rng = np.random.default_rng(seed)
    xmin, xmax = x.min(axis=0), x.max(axis=0)
    ymin, ymax = y.min(axis=0), y.max(axis=0)
    u = 2 * (x - xmin) / (xmax - xmin + 1e-6) - 1
    v = 2 * (y - ymin) / (ymax - ymin + 1e-6) - 1
    w1 = rng.normal(0, 1 / np.sqrt(12), (HIDDEN, 12))
    b1 = np.zeros(HIDDEN)
    w2 = rng.normal(0, 1 / np.sqrt(HIDDEN), (20, HIDDEN))
    b2 = v.mean(axis=0)
    params = [w1, b1, w2, b2]
    m = [np.zeros_like(p) for p in params]
    s = [np.zeros_like(p) for p in params]
    lr, beta1, beta2 = 3e-3, 0.9, 0.999
    n = len(u)
    step = 0
    for epoch in range(400):
        order = rng.permutation(n)
        for start in range(0, n, 256):
            idx = order[start:start + 256]
            ub, vb = u[idx], v[idx]
            h = np.tanh(ub @ w1.T + b1)
            o = h @ w2.T + b2
            d = (o - vb) / len(idx)
            g2 = d.T @ h
            gb2 = d.sum(axis=0)
            dh = (d @ w2) * (1 - h ** 2)
            g1 = dh.T @ ub
            gb1 = dh.sum(axis=0)
            grads = [g1, gb1, g2, gb2]
            step += 1
            for i, (p, g) in enumerate(zip(params, grads)):
                m[i] = beta1 * m[i] + (1 - beta1) * g
                s[i] = beta2 * s[i] + (1 - beta2) * g * g
                mh = m[i] / (1 - beta1 ** step)
                sh = s[i] / (1 - beta2 ** step)
                p -= lr * mh / (np.sqrt(sh) + 1e-8)
        if epoch == 250:
            lr /= 3
    return dict(iw=w1, b1=b1, lw=w2, b2=b2, xmin_in=xmin, xmax_in=xmax, xmin_out=ymin,
                xmax_out=ymax)


def predict(net, x):
    u = 2 * (x - net["xmin_in"]) / (net["xmax_in"] - net["xmin_in"] + 1e-6) - 1
    h = np.tanh(u @ net["iw"].T + net["b1"])
    o = h @ net["lw"].T + net["b2"]
    return (net["xmax_out"] - net["xmin_out"] + 1e-6) * (o + 1) * 0.5 + net["xmin_out"]


def baseline_net(net, y):
    """A network of the same shape that always answers the mean cepstrum."""
    mean = y.mean(axis=0)
    b2 = 2 * (mean - net["xmin_out"]) / (net["xmax_out"] - net["xmin_out"] + 1e-6) - 1
    return dict(net, iw=np.zeros_like(net["iw"]), b1=np.zeros_like(net["b1"]),
                lw=np.zeros_like(net["lw"]), b2=b2)


def fmt(values, per_line=6):
    vals = ["%.9g" % v for v in np.asarray(values, dtype=np.float64).ravel()]
    lines = []
    for i in range(0, len(vals), per_line):
        lines.append("    " + ", ".join(v if "." in v or "e" in v else v + ".0" for v in vals[i:i + per_line]) + ",")
    return "\n".join(lines)


def write_tables(path, net, note):
    def arr(name, values, size):
        return "const float %s[%s] = {\n%s\n};\n" % (name, size, fmt(values))
    out = []
    out.append("// Tables of the bandwidth extension. Written by tools/bwe/train_bwe.py;\n"
               "// do not edit. %s\n" % note)
    out.append('#include "media/audio_coding/acm_bwe.h"\n\nnamespace KovraRTC {\nnamespace acm2 {\n')
    out.append("// Interpolation filter of the 8 to 16 kHz upsampler.")
    out.append(arr("re_coeff_A", RE_A, 9))
    out.append(arr("re_coeff_B", RE_B, 9))
    out.append("// High-pass filter that keeps the folded upper band.")
    out.append(arr("hp_coeff_A", HP_A, 7))
    out.append(arr("hp_coeff_B", HP_B, 7))
    out.append("// sqrt(0.54 - 0.46 cos(2 pi n / 319)), n = 0 ... 159.")
    out.append(arr("ana_syn_window", window_half(), 160))
    out.append("// The network: 12 low-band cepstra -> 20 tanh units -> 20 wideband cepstra.")
    out.append(arr("IW_Cepstral", net["iw"], "20 * 12"))
    out.append(arr("b1_Cepstral", net["b1"], 20))
    out.append(arr("LW_Cepstral", net["lw"], "20 * 20"))
    out.append(arr("b2_Cepstral", net["b2"], 20))
    out.append(arr("xmax_in_Cepstral", net["xmax_in"], 12))
    out.append(arr("xmin_in_Cepstral", net["xmin_in"], 12))
    out.append(arr("xmax_out_Cepstral", net["xmax_out"], 20))
    out.append(arr("xmin_out_Cepstral", net["xmin_out"], 20))
    out.append("// Mean wideband cepstrum of the training targets: the constant answer of\n"
               "// the baseline network the tests measure the trained one against.")
    out.append(arr("mean_out_Cepstral", net["mean_out"], 20))
    out.append("}  // namespace acm2\n}  // namespace KovraRTC\n")
    with open(path, "w") as f:
        f.write("\n".join(out))


def main():
    if len(sys.argv) >= 3 and sys.argv[1] == "tables-only":
        zero = dict(iw=np.zeros((20, 12)), b1=np.zeros(20), lw=np.zeros((20, 20)), b2=np.zeros(20),
                    xmax_in=np.ones(12), xmin_in=-np.ones(12), xmax_out=np.ones(20),
                    xmin_out=-np.ones(20), mean_out=np.zeros(20))
        write_tables(sys.argv[2], zero, "Bootstrap: untrained network.")
        return 0
    if len(sys.argv) < 4 or sys.argv[1] != "train":
        print(__doc__)
        return 2
    tool, out = sys.argv[2], sys.argv[3]
    tmp = sys.argv[4] if len(sys.argv) > 4 else tempfile.mkdtemp(prefix="kovra_bwe_")
    xs, ys = [], []
    for i, (kind, voice) in enumerate(TRAIN_VOICES):
        x, y, lag = dataset(tool, kind, voice, SENTENCES, tmp, "train%d" % i)
        print("%s %s: %d frames, lag %d" % (kind, voice, len(x), lag), flush=True)
        xs.append(x)
        ys.append(y)
    x = np.concatenate(xs)
    y = np.concatenate(ys)
    net = train(x, y, SEED)
    net["mean_out"] = y.mean(axis=0)
    hx, hy, lag = dataset(tool, HELD_OUT[0], HELD_OUT[1], SENTENCES[:8], tmp, "held")
    base = baseline_net(net, y)
    for name, n in (("network", net), ("baseline", base)):
        d = predict(n, hx) - hy
        print("held-out %s: cepstral distance %.4f (train %.4f)" % (
            name, np.mean(np.sqrt(np.sum(d * d, axis=1))),
            np.mean(np.sqrt(np.sum((predict(n, x) - y) ** 2, axis=1)))))
    write_tables(out, net, "Seed %d, %d training frames." % (SEED, len(x)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
