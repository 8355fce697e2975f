/*
 * Holds the shared signal toolbox of the codec: constant tables, a radix-2 FFT with its helpers,
 * conversions between LPC and LSP, and Gaussian noise. Callers reach the tables through HvxcConst,
 * which builds them on first use; the building step itself calls IPC_makeCoef and IPC_fft, so
 * those must not depend on the tables. The FFT routines overwrite the arrays they are given. The
 * two LSP routines use different scales: pc2lsf yields radians from index 0, while IPC_lsp_lpc
 * takes fractions of the sampling rate from index 1.
 */
#include "media/codecs/hvxc/hvxc_signal.h"

#include <cmath>
#include <cstring>

namespace {

void BuildTables(HvxcConstTables* t) {
  for (int i = 0; i < 2048; i++) {
    t->cosTab[i] = static_cast<float>(cos(2.0 * M_PI * i / 2048.0));
    t->sinTab[i] = static_cast<float>(sin(2.0 * M_PI * i / 2048.0));
  }
  // Comes first among the windows because ipc_coef160 and the window spectrum below are derived
  // from it.
  IPC_makeCoef(t->ipc_coef, kHvxcWindow);
  for (int i = 0; i < kHvxcFrame; i++) t->ipc_coef160[i] = t->ipc_coef[48 + i];
  // Divides by 256 and is not normalised, unlike IPC_makeCoef, which divides by n - 1 and scales
  // to unit energy.
  for (int i = 0; i < kHvxcWindow; i++)
    t->hamWindow[i] = static_cast<float>(0.54 - 0.46 * cos(2.0 * M_PI * i / 256.0));
  for (int k = 0; k < kHvxcOrder; k++) t->gammaBE[k] = static_cast<float>(pow(0.9902, k + 1));
  // Window spectrum: 2048-point transform of the unit-energy window.
  static float re[2048], im[2048];  // guarded by the one-time initialisation
  memset(re, 0, sizeof(re));
  memset(im, 0, sizeof(im));
  for (int i = 0; i < kHvxcWindow; i++) re[i] = t->ipc_coef[i];
  IPC_fft(re, im, 11);
  for (int e = 0; e < 2049; e++) {
    // Puts frequency zero in the middle: e = 1024 reads bin 0 and e = 1023 reads bin 2047. Both
    // ends, 0 and 2048, read bin 1024.
    int bin = (e - 1024 + 2048) % 2048;
    t->bssAmp[e] = sqrtf(re[bin] * re[bin] + im[bin] * im[bin]);
    float r = re[bin] == 0.0f ? 1e-8f : re[bin];
    t->bssAng[e] = atan2f(im[bin], r);
  }
  // sin(x)/x at x = k pi / 8, Hann-weighted over 65 points.
  for (int i = 0; i < 65; i++) {
    int k = i - 32;
    double x = k * M_PI / 8.0;
    double s = k == 0 ? 1.0 : sin(x) / x;
    t->fCoef[i] = static_cast<float>(s * 0.5 * (1.0 - cos(2.0 * M_PI * i / 64.0)));
  }
  static const float lag[11] = {1.0f,       0.9994438f, 0.9977772f, 0.9950056f,
                                0.9911382f, 0.986188f,  0.9801714f, 0.9731081f,
                                0.9650213f, 0.9559375f, 0.9458861f};
  memcpy(t->lagWindow, lag, sizeof(lag));
  static const float lpf[10] = {0.001991f,  0.0f, -0.006003f, -0.016366f, -0.020612f,
                                0.0f,       0.05749f, 0.141337f, 0.217772f, 0.248785f};
  static const float hpf[10] = {-0.001699f, 0.0f, 0.005123f, -0.013965f, 0.017588f,
                                0.0f,       -0.049056f, 0.120602f, -0.185824f, 0.212287f};
  // Just one half of each 19-tap filter is listed; the other is its mirror image, and i = 9 is the
  // centre tap.
  for (int i = 0; i < 10; i++) {
    t->lpfCoefPIper4[i] = lpf[i];
    t->lpfCoefPIper4[18 - i] = lpf[i];
    t->hpfCoefPI1per4[i] = hpf[i];
    t->hpfCoefPI1per4[18 - i] = hpf[i];
  }
  IPC_makeCoef(t->decWin1, kHvxcWindow);
  float w2[kHvxcWindow];
  double e2 = 0.0;
  for (int i = 0; i < kHvxcWindow; i++) {
    // Eight samples at either end are zero, and the rest is scaled so the whole window has unit
    // energy.
    w2[i] = (i < 8 || i >= kHvxcWindow - 8)
                ? 0.0f
                : static_cast<float>(0.54 - 0.46 * cos(2.0 * M_PI * i / 255.0));
    e2 += w2[i] * w2[i];
  }
  for (int i = 0; i < kHvxcWindow; i++) t->decWin2[i] = static_cast<float>(w2[i] / sqrt(e2));
  for (int i = 0; i < 180; i++) {
    // The unvoiced fades do not overlap: fade-out ends at sample 80, where fade-in starts with
    // 1/30 and reaches 1 at 109. plainCross spans both and is 0.5 at sample 80.
    t->uvFadeIn[i] = i < 80 ? 0.0f : (i < 110 ? (i - 80 + 1) / 30.0f : 1.0f);
    t->uvFadeOut[i] = i < 50 ? 1.0f : (i < 80 ? 1.0f - (i - 50) / 30.0f : 0.0f);
    t->plainCross[i] = i < 50 ? 1.0f : (i < 110 ? (110 - i) / 60.0f : 0.0f);
  }
  for (int i = 0; i < 160; i++) t->vCross[i] = t->plainCross[i];
}

}  // namespace

const HvxcConstTables& HvxcConst() {
  // Built once, on first use, under the language's thread-safe static
  // initialisation; read-only afterwards.
  static const HvxcConstTables* tables = [] {
    // Static storage keeps the table alive after the lambda returns its address.
    static HvxcConstTables t;
    BuildTables(&t);
    return &t;
  }();
  return *tables;
}

// In-place forward transform of 2^n points, without scaling; n is the exponent, so 8 means 256
// points.
void IPC_fft(float* re, float* im, int n) {
  const int size = 1 << n;
  // Decimation in frequency; twiddles by a recurrence in double per stage.
  for (int m = size; m >= 2; m >>= 1) {
    int half = m / 2;
    double wr = cos(2.0 * M_PI / m), wi = -sin(2.0 * M_PI / m);
    double cr = 1.0, ci = 0.0;
    for (int j = 0; j < half; j++) {
      float c = static_cast<float>(cr), s = static_cast<float>(ci);
      for (int k = j; k < size; k += m) {
        int l = k + half;
        // Both differences are taken before the sums overwrite re[k] and im[k].
        float tr = re[k] - re[l];
        float ti = im[k] - im[l];
        re[k] += re[l];
        im[k] += im[l];
        re[l] = tr * c - ti * s;
        im[l] = tr * s + ti * c;
      }
      double t = cr * wr - ci * wi;
      ci = cr * wi + ci * wr;
      cr = t;
    }
  }
  // Bit-reversal reordering.
  for (int i = 1, j = 0; i < size; i++) {
    // j counts in bit-reversed order alongside i. For size 8, i = 1 pairs with j = 4; the test i <
    // j swaps them once and skips the pair when i reaches 4.
    int bit = size >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      float t = re[i];
      re[i] = re[j];
      re[j] = t;
      t = im[i];
      im[i] = im[j];
      im[j] = t;
    }
  }
}

// Uses the forward transform on the conjugated input; the negative divisor conjugates back and
// scales by 1/size in one step.
void IPC_ifft(float* re, float* im, int n) {
  const int size = 1 << n;
  for (int i = 0; i < size; i++) im[i] = -im[i];
  IPC_fft(re, im, n);
  for (int i = 0; i < size; i++) {
    re[i] /= static_cast<float>(size);
    im[i] /= -static_cast<float>(size);
  }
}

void IPC_fcall_fft(const float* x, float* mag, float* phase, float* re, float* im) {
  for (int i = 0; i < kHvxcWindow; i++) {
    re[i] = x[i];
    im[i] = 0.0f;
  }
  IPC_fft(re, im, 8);
  for (int i = 0; i < kHvxcWindow; i++) {
    mag[i] = sqrtf(re[i] * re[i] + im[i] * im[i]);
    // Avoids atan2f with both arguments zero, and puts a purely imaginary bin at about plus or
    // minus pi/2.
    float r = re[i] == 0.0f ? 1e-8f : re[i];
    phase[i] = atan2f(im[i], r);
  }
}

void IPC_window(const float* window, const float* x, float* out, int count) {
  for (int i = 0; i < count; i++) out[i] = x[i] * window[i];
}

void IPC_makeCoef(float* out, int n) {
  double e = 0.0;
  for (int i = 0; i < n; i++) {
    out[i] = static_cast<float>(0.54 - 0.46 * cos(2.0 * M_PI * i / (n - 1)));
    e += static_cast<double>(out[i]) * out[i];
  }
  double s = sqrt(e);
  for (int i = 0; i < n; i++) out[i] = static_cast<float>(out[i] / s);
}

// Rounds halves upwards, also for negative values: 2.5 gives 3 and -2.5 gives -2.
int IPC_inint(double x) { return static_cast<int>(floor(x + 0.5)); }

void IPC_lsp_lpc(const float* lsp, float* alpha) {
  // Sum (P, odd LSPs) and difference (Q, even LSPs) polynomials.
  double p[12] = {1.0}, q[12] = {1.0};
  int np = 0, nq = 0;
  for (int i = 1; i <= kHvxcOrder; i++) {
    // An LSP contributes the factor 1 + c z^-1 + z^-2, a zero pair on the unit circle at its
    // frequency. Odd-numbered LSPs build one polynomial and even-numbered ones the other.
    double c = -2.0 * cos(2.0 * M_PI * lsp[i]);
    double* poly = (i % 2) ? p : q;
    int& deg = (i % 2) ? np : nq;
    double nx[12] = {0};
    for (int k = 0; k <= deg; k++) {
      nx[k] += poly[k];
      nx[k + 1] += c * poly[k];
      nx[k + 2] += poly[k];
    }
    deg += 2;
    for (int k = 0; k <= deg; k++) poly[k] = nx[k];
  }
  // P(z)(1 + z^-1), Q(z)(1 - z^-1); A = (P + Q) / 2.
  double a[12];
  for (int k = 0; k <= 11; k++) {
    double pk = (k <= 10 ? p[k] : 0.0) + (k >= 1 ? p[k - 1] : 0.0);
    double qk = (k <= 10 ? q[k] : 0.0) - (k >= 1 ? q[k - 1] : 0.0);
    a[k] = 0.5 * (pk + qk);
  }
  // Negated to predictor sign, which is how HvxcLpcLspFrame subtracts it when forming the
  // residual.
  for (int k = 1; k <= kHvxcOrder; k++) alpha[k] = static_cast<float>(-a[k]);
}

float modu2pai(float phase) {
  const double two_pi = 2.0 * M_PI;
  // fmod keeps the sign of its argument, so one correction by two pi is enough: 3.5 pi leaves 1.5
  // pi, which becomes -0.5 pi.
  double p = fmod(static_cast<double>(phase), two_pi);
  if (p > M_PI) p -= two_pi;
  if (p < -M_PI) p += two_pi;
  return static_cast<float>(p);
}

// Mirrors bins 1 to 63 as conjugates so that the output is real. Bins 0 and 64 stay zero, hence
// the mean is zero, and the factor 128 cancels the scaling in IPC_ifft.
void ifft_am(const float* mag, const float* phase, float* out) {
  float re[128], im[128];
  memset(re, 0, sizeof(re));
  memset(im, 0, sizeof(im));
  for (int k = 1; k < 64; k++) {
    re[k] = mag[k] * cosf(phase[k]);
    im[k] = mag[k] * sinf(phase[k]);
    re[128 - k] = re[k];
    im[128 - k] = -im[k];
  }
  IPC_ifft(re, im, 7);
  for (int i = 0; i < 128; i++) out[i] = re[i] * 128.0f;
}

// Polar method: draws points until one falls inside the unit circle, leaving out the centre, where
// the logarithm is undefined. The number of random draws per value therefore varies. The factor
// 0.25 is the standard deviation.
float get_gaussian(HvxcRandom* r) {
  for (;;) {
    double u = (random1(r) % 2147483647) * (1.0 / 2147483648.0) * 2.0 - 1.0;
    double v = (random1(r) % 2147483647) * (1.0 / 2147483648.0) * 2.0 - 1.0;
    double s = u * u + v * v;
    if (s > 0.0 && s <= 1.0) return static_cast<float>(0.25 * u * sqrt(-2.0 * log(s) / s));
  }
}

float hvxc_gauss_unit(HvxcRandom* r) {
  for (;;) {
    double u = random1(r) / 2147483647.0 * 2.0 - 1.0;
    double v = random1(r) / 2147483647.0 * 2.0 - 1.0;
    double s = u * u + v * v;
    if (s > 0.0 && s <= 1.0) return static_cast<float>(u * sqrt(-2.0 * log(s) / s));
  }
}

namespace {
// Symmetric polynomial of degree 10 (coefficients c[0..5]) at x = cos(w):
// 2 sum_k c_k T_{5-k}(x) + c_5.
double Cheb5(const double* c, double x) {
  // Builds the Chebyshev values by recurrence, so evaluating at x needs no cosine.
  double t[6];
  t[0] = 1.0;
  t[1] = x;
  for (int k = 2; k <= 5; k++) t[k] = 2.0 * x * t[k - 1] - t[k - 2];
  double s = c[5];
  for (int k = 0; k < 5; k++) s += 2.0 * c[k] * t[5 - k];
  return s;
}
}  // namespace

// Finds the line spectral frequencies as zeros on the unit circle, walking x = cos(w) from 1 down
// to -1, so lsf comes out in radians in ascending order. Returns 1 when all ten are found and 0
// otherwise; an unsupported order leaves lsf untouched.
int pc2lsf(float* lsf, const float* poly, int order) {
  if (testbound(order, 20, "pc2lsf") != 0) return 0;
  if (order != kHvxcOrder) return 0;
  // poly = 1, -a1..-a10 (A(z)). P = A + z^-11 A(1/z), Q = A - z^-11 A(1/z).
  double p[12], q[12];
  for (int k = 0; k <= 11; k++) {
    double ak = k <= 10 ? poly[k] : 0.0;
    double br = (11 - k) <= 10 ? poly[11 - k] : 0.0;
    p[k] = ak + br;
    q[k] = ak - br;
  }
  // Remove the trivial roots: P / (1 + z^-1), Q / (1 - z^-1).
  double pp[11], qq[11];
  pp[0] = p[0];
  qq[0] = q[0];
  for (int k = 1; k <= 10; k++) {
    pp[k] = p[k] - pp[k - 1];
    qq[k] = q[k] + qq[k - 1];
  }
  const double* polys[2] = {pp, qq};
  int nf = 0;
  // The zeros of the two polynomials alternate for a stable filter, starting with the sum
  // polynomial, so the search switches polynomial after each root.
  int which = 0;
  double x = 1.0;
  double fx = Cheb5(polys[which], x);
  while (nf < order && x > -1.0) {
    // The step shrinks from 0.0314 at x = 0 to about 0.002 at the ends, because near x = 1 or -1 a
    // small change in x spans a large angle.
    double xn = x - (0.03141076 - 0.029437002 * x * x);
    if (xn < -1.0) xn = -1.0;
    double fn = Cheb5(polys[which], xn);
    if ((fx <= 0.0 && fn > 0.0) || (fx >= 0.0 && fn < 0.0) ) {
      if (fx == 0.0) {
        xn = x;
        fn = fx;
      } else {
        double lo = x, hi = xn, flo = fx;
        // Four halvings narrow the bracket to a sixteenth, and a straight line between its ends
        // then gives the root.
        for (int b = 0; b < 4; b++) {
          double mid = 0.5 * (lo + hi);
          double fm = Cheb5(polys[which], mid);
          if ((flo < 0.0) == (fm < 0.0)) {
            lo = mid;
            flo = fm;
          } else {
            hi = mid;
          }
        }
        double fhi = Cheb5(polys[which], hi);
        double root = (fhi == flo) ? 0.5 * (lo + hi) : lo - flo * (hi - lo) / (fhi - flo);
        xn = root;
      }
      lsf[nf++] = static_cast<float>(acos(xn < -1.0 ? -1.0 : (xn > 1.0 ? 1.0 : xn)));
      which ^= 1;
      // The search for the other polynomial resumes at the root itself, not at the end of the
      // step, so a close neighbour inside the same step is not passed over.
      x = xn;
      fx = Cheb5(polys[which], x);
      continue;
    }
    x = xn;
    fx = fn;
  }
  // Entries from nf onwards keep what the caller's array held. HvxcLpcLspFrame passes s->lsf, so
  // there they are the values of an earlier frame.
  if (nf < order) {
    CommonWarning("\nWARNING: pc2lsf failed to find all lsf nf=%ld np=%ld\n",
                  static_cast<long>(nf), static_cast<long>(order));
    return 0;
  }
  return 1;
}
