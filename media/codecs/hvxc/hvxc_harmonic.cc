// Harmonic spectral envelope of voiced frames: fine pitch and magnitudes
// from the residual spectrum, perceptual weights, dimension conversion and
// the shape/gain and 4 kbit/s enhancement quantisers.
#include <cmath>
#include <cstring>

#include "media/codecs/hvxc/hvxc_encoder_state.h"
#include "media/codecs/hvxc/hvxc_tables.h"

namespace {

// Squared fitting errors over bins 0..49 and 50..127, kept apart so that harm_srew can choose a
// separate lag for each range.
struct AmErrors {
  double low, high;
};

// Fits one amplitude per harmonic of lag L to the 256-point magnitude spectrum and returns the
// misfit. Harmonic j is centred on bin 256 * j / L: for L = 40 the spacing is 6.4 bins and nh is
// 20.
AmErrors makeAm_pl_reduce(float L, float* am, const float* mag) {
  const HvxcConstTables& t = HvxcConst();
  AmErrors e{0.0, 0.0};
  int nh = static_cast<int>(L / 2.0f);
  if (nh > 127) nh = 127;
  int prevEnd = -1;
  for (int j = 0; j <= nh; j++) {
    // Bands follow on without overlap, each ending about halfway to the next harmonic. A band
    // starting past bin 127 is empty and gets amplitude 0 through the bb test.
    int lo = prevEnd + 1;
    int hi = IPC_inint(256.0 / L * (j + 0.5));
    if (hi > 127) hi = 127;
    double sb = 0.0, bb = 0.0;
    for (int k = lo; k <= hi; k++) {
      // The window spectrum table has 8 entries per bin and its centre at 1024. For L = 40 and j =
      // 5 the harmonic lies on bin 32, so bin 33 reads entry 1032.
      int bi = IPC_inint(8.0 * k + 1024.0 - 2048.0 * j / L);
      float B = (bi >= 0 && bi <= 2048) ? t.bssAmp[bi] : 0.0f;
      sb += mag[k] * B;
      bb += B * B;
    }
    // Least-squares amplitude: the value that makes the squared error summed below smallest for
    // this band.
    float a = bb > 0.0 ? static_cast<float>(sb / bb) : 0.0f;
    am[j] = a;
    for (int k = lo; k <= hi; k++) {
      int bi = IPC_inint(8.0 * k + 1024.0 - 2048.0 * j / L);
      float B = (bi >= 0 && bi <= 2048) ? t.bssAmp[bi] : 0.0f;
      double d = mag[k] - a * B;
      if (k <= 49)
        e.low += d * d;
      else
        e.high += d * d;
    }
    if (hi > prevEnd) prevEnd = hi;
  }
  for (int j = nh + 1; j < 128; j++) am[j] = 0.0f;
  return e;
}

}  // namespace

// Needs the frame's residual and coarse pitch. It refines s->pitch in place, so the voicing
// decision and harm_quant work with the refined lag.
void harm_srew(HvxcEncoderState* s) {
  const HvxcConstTables& t = HvxcConst();
  float wx[kHvxcWindow], re[kHvxcWindow], im[kHvxcWindow];
  IPC_window(t.ipc_coef, s->residual, wx, kHvxcWindow);
  IPC_fcall_fft(wx, s->rsMag, s->rsPhase, re, im);
  float P = s->pitch;
  float lowLag = P, highLag = P;
  float tmp[128];
  if (P <= 143.5f) {
    // First tries P - 1, P and P + 1 on the whole spectrum. Lags above 143.5 skip the search and
    // keep their coarse value.
    float K = P - 1.0f;
    AmErrors e = makeAm_pl_reduce(K, tmp, s->rsMag);
    double best = e.low + e.high;
    AmErrors bestE = e;
    for (int d = 0; d <= 1; d++) {
      float L = P + static_cast<float>(d);
      AmErrors ee = makeAm_pl_reduce(L, tmp, s->rsMag);
      if (ee.low + ee.high < best) {
        best = ee.low + ee.high;
        K = L;
        bestE = ee;
      }
    }
    double bl = 1e300, bh = 1e300;
    // Then moves in quarter samples up to 0.75 either side of K, choosing the low and high range
    // separately. K = 51 tries 50.25 to 51.75; on equal errors the longer lag wins.
    for (int i = -3; i <= 3; i++) {
      float L = K + 0.25f * i;
      AmErrors ee = i == 0 ? bestE : makeAm_pl_reduce(L, tmp, s->rsMag);
      if (ee.low <= bl) {
        bl = ee.low;
        lowLag = L;
      }
      if (ee.high <= bh) {
        bh = ee.high;
        highLag = L;
      }
    }
  }
  float amLow[128], amHigh[128];
  // Fitted again because tmp holds whichever lag was tried last.
  makeAm_pl_reduce(lowLag, amLow, s->rsMag);
  makeAm_pl_reduce(highLag, amHigh, s->rsMag);
  memset(s->am, 0, sizeof(s->am));
  for (int j = 0; j < 128; j++) {
    if (256.0f * j / lowLag <= 54.0f) s->am[j] = amLow[j];
  }
  for (int j = 0; j < 128; j++) {
    // The two ranges overlap from bin 50 to 54, since a harmonic falls on different bins under the
    // two lags. This loop runs second, so the high-range fit wins there.
    if (256.0f * j / highLag >= 50.0f && j <= static_cast<int>(highLag / 2.0f)) s->am[j] = amHigh[j];
  }
  // The low-range lag becomes the frame's pitch, held at 20 or more because the packed index
  // counts from 20.
  s->pitch = lowLag < 20.0f ? 20.0f : lowLag;
}

// Samples the magnitude of A(z/0.9) / (A(z) A(z/0.4)) at 128 points from 0 towards 4 kHz. alpha[0]
// is not read but taken as 1.
void percep_weight_alpha(const float* alpha, float* weight) {
  double num[11], a4[11], den[21];
  num[0] = a4[0] = 1.0;
  double g9 = 1.0, g4 = 1.0;
  for (int k = 1; k <= 10; k++) {
    g9 *= 0.9;
    g4 *= 0.4;
    num[k] = alpha[k] * g9;
    a4[k] = alpha[k] * g4;
  }
  for (int k = 0; k <= 20; k++) den[k] = 0.0;
  // Multiplies the two degree-10 polynomials into one of degree 20.
  for (int i = 0; i <= 10; i++) {
    double ai = i == 0 ? 1.0 : alpha[i];
    for (int j = 0; j <= 10; j++) den[i + j] += ai * a4[j];
  }
  float re[128], im[128];
  memset(re, 0, sizeof(re));
  memset(im, 0, sizeof(im));
  double y[40];
  // The response is cut at 40 samples and zero-padded to 128 for the transform.
  for (int n = 0; n < 40; n++) {
    double v = n <= 10 ? num[n] : 0.0;
    for (int k = 1; k <= 20 && k <= n; k++) v -= den[k] * y[n - k];
    y[n] = v;
    re[n] = static_cast<float>(v);
  }
  IPC_fft(re, im, 7);
  float m[65];
  for (int j = 0; j <= 64; j++) m[j] = sqrtf(re[j] * re[j] + im[j] * im[j]);
  // The transform gives 62.5 Hz steps; the midpoints bring the weights to the 31.25 Hz bins of the
  // residual spectrum. m[64] is needed for the last midpoint.
  for (int j = 0; j < 64; j++) {
    weight[2 * j] = m[j];
    weight[2 * j + 1] = 0.5f * (m[j] + m[j + 1]);
  }
}

void IpAmFIR_Deci_r(const float* in, int count, float* out, int outCount, float inSpacing,
                    float outSpacing) {
  const HvxcConstTables& t = HvxcConst();
  constexpr int kMaxIn = 132;
  float ext[kMaxIn + 3];
  if (count > kMaxIn) count = kMaxIn;
  if (count <= 0) {
    for (int i = 0; i < outCount; i++) out[i] = 0.0f;
    return;
  }
  for (int k = 0; k < count; k++) ext[k] = in[k];
  // Repeating the last value keeps the interpolation filter from fading towards zero at the upper
  // end.
  for (int k = 0; k < 3; k++) ext[count + k] = in[count - 1];
  const int n = count + 3;
  const int fineCount = 8 * (n - 1) + 1;
  auto fine = [&](int m) {
    float acc = 0.0f;
    // First input the 65-tap filter reaches, rounded up so the table index stays at 64 or below.
    // For m = 50 the sum covers inputs 3 to 10.
    int k0 = (m - 32 + 7) / 8;
    if (k0 < 0) k0 = 0;
    for (int k = k0; k < n && 8 * k <= m + 32; k++) acc += ext[k] * t.fCoef[32 + m - 8 * k];
    return acc;
  };
  const float step = inSpacing / 8.0f;
  for (int i = 0; i < outCount; i++) {
    // Position on the grid made 8 times finer, then interpolated linearly. With spacings 51.2 in
    // and 22.109 out, i = 3 lands at 10.36, between fine points 10 and 11. Positions past the end
    // hold the last value.
    float pos = i * outSpacing / step;
    int m = static_cast<int>(pos);
    if (m < 0) m = 0;
    if (m >= fineCount - 1) {
      out[i] = fine(fineCount - 1);
      continue;
    }
    float f = pos - m;
    out[i] = (1.0f - f) * fine(m) + f * fine(m + 1);
  }
}

void harm_quant(HvxcEncoderState* s, int vuv, HvxcEncodedParams* p) {
  p->shape[0] = p->shape[1] = p->gain = 0;
  p->enh[0] = p->enh[1] = p->enh[2] = p->enh[3] = 0;
  // Rounds to half samples: 57.3 becomes 57.5. It is stored before the unvoiced return, and
  // IPC_HVXCEncParFrm then replaces it.
  float P = roundf(2.0f * s->pitch) / 2.0f;
  p->pitch = P;
  if (vuv == 0) return;
  float w44[44];
  for (int i = 0; i < 44; i++) w44[i] = s->weight[static_cast<int>((i + 1) * 121.6f / 44.0f)];
  int N = static_cast<int>(P / 2.0f);
  if (N > 127) N = 127;
  float am[128];
  memcpy(am, s->am, sizeof(am));
  am[0] = 0.0f;
  float conv[45];
  // Resamples the pitch-dependent number of harmonics to 45 fixed points, so one codebook fits all
  // lags. Point 0 is DC and is skipped by x.
  IpAmFIR_Deci_r(am, N + 1, conv, 45, 2048.0f / P, 972.8f / 44.0f);
  const float* x = conv + 1;
  double ms = 0.0;
  for (int i = 0; i < 44; i++) ms += static_cast<double>(x[i]) * x[i];
  // A practically empty envelope gets flat weights.
  if (sqrt(ms / 44.0) <= 1e-5)
    for (int i = 0; i < 44; i++) w44[i] = 1.0f;
  if (s->tap && s->tap->envelope) s->tap->envelope(s->tap->ctx, x, w44);
  float w2[44];
  for (int i = 0; i < 44; i++) w2[i] = w44[i] * w44[i];
  // Tries all 256 sums of two shapes and maximises X / sqrt(E), which leaves the least weighted
  // error once the gain is fitted. Should no pair have energy, the starting values give a gain of
  // 0 without dividing by zero.
  double best = -1000.0, bestX = 0.0, bestE = 1.0;
  int bi = 0, bj = 0;
  for (int i = 0; i < 16; i++) {
    for (int j = 0; j < 16; j++) {
      double X = 0.0, E = 0.0;
      for (int k = 0; k < 44; k++) {
        double c = hvxc_env_shape1[j][k] + hvxc_env_shape2[i][k];
        X += c * x[k] * w2[k];
        E += c * c * w2[k];
      }
      if (E <= 0.0) continue;
      double sc = X / sqrt(E);
      if (sc > best) {
        best = sc;
        bestX = X;
        bestE = E;
        bi = i;
        bj = j;
      }
    }
  }
  double g = bestX / bestE;
  int gi = 0;
  double gd = 1e300;
  for (int k = 0; k < 32; k++) {
    double d = (g - hvxc_env_gain[k]) * (g - hvxc_env_gain[k]);
    if (d < gd) {
      gd = d;
      gi = k;
    }
  }
  // Note the crossing: j indexes hvxc_env_shape1 and goes first, i indexes hvxc_env_shape2.
  p->shape[0] = bj;
  p->shape[1] = bi;
  p->gain = gi;
  if (s->encMode != 1) return;
  float q[45];
  q[0] = 0.0f;
  for (int k = 0; k < 44; k++)
    q[k + 1] = hvxc_env_gain[gi] * (hvxc_env_shape1[bj][k] + hvxc_env_shape2[bi][k]);
  // Harmonics up to 95 percent of the half band are rebuilt: P = 50 gives 23.
  int nr = static_cast<int>(P * 0.95f * 0.5f);
  if (nr > 127) nr = 127;
  float rebuilt[128];
  // The same conversion with the spacings swapped takes the quantised envelope back to the
  // harmonics.
  IpAmFIR_Deci_r(q, 45, rebuilt, nr + 1, 972.8f / 44.0f, 2048.0f / P);
  float eh[14], wh[14];
  for (int h = 1; h <= 14; h++) {
    if (h <= nr) {
      eh[h - 1] = s->am[h] - rebuilt[h];
      int wi = static_cast<int>(h * 256.0f / P);
      wh[h - 1] = s->weight[wi > 127 ? 127 : wi];
    } else {
      // Missing harmonics get zero weight and cannot sway the search. P = 20 has nr = 9, so
      // harmonics 11 to 14 all weigh nothing and the last split keeps index 0.
      eh[h - 1] = 0.0f;
      wh[h - 1] = 0.0f;
    }
  }
  if (s->tap && s->tap->enhancement) s->tap->enhancement(s->tap->ctx, eh, wh);
  struct Split {
    int start, dim, size;
    const float* cb;
  };
  // The 14 values split as 2+4+4+4, and the sizes 128, 1024, 512 and 64 match the 7, 10, 9 and 6
  // bits packed for enh.
  const Split splits[4] = {{0, 2, 128, &hvxc_env_enh1[0][0]},
                           {2, 4, 1024, &hvxc_env_enh2[0][0]},
                           {6, 4, 512, &hvxc_env_enh3[0][0]},
                           {10, 4, 64, &hvxc_env_enh4[0][0]}};
  for (int sp = 0; sp < 4; sp++) {
    const Split& S = splits[sp];
    double bd = 1e300;
    int bk = 0;
    for (int k = 0; k < S.size; k++) {
      double d = 0.0;
      for (int m = 0; m < S.dim; m++) {
        double v = (S.cb[k * S.dim + m] - eh[S.start + m]) * wh[S.start + m];
        d += v * v;
      }
      if (d < bd) {
        bd = d;
        bk = k;
      }
    }
    p->enh[sp] = bk;
  }
}
