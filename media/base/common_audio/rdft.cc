#include "media/base/common_audio/rdft.h"

#include <cmath>
#include <utility>

namespace {

// The table holds cos(2 pi t / N) for t = 0..N/2, where N = 4 * ip[0] is the
// largest transform built so far. A transform of n points reads it with the
// stride N / n; sine values come from the same table because
// sin(2 pi t / N) = cos(2 pi |t - N/4| / N) for 0 <= t <= N/2.
struct Twiddles {
  const float* table;
  size_t quarter;  // N / 4
  size_t stride;   // N / n

  // e^{-2 pi i t / n} for 0 <= t <= n/2, as (cos, sin).
  void At(size_t t, float* c, float* s) const {
    const size_t index = t * stride;
    *c = table[index];
    *s = table[index >= quarter ? index - quarter : quarter - index];
  }
};

void BuildTable(size_t n, size_t* ip, float* w) {
  const double kPi = 3.14159265358979323846;
  for (size_t t = 0; t <= n / 2; ++t)
    w[t] = static_cast<float>(std::cos(2.0 * kPi * static_cast<double>(t) / n));
  ip[0] = n / 4;
  ip[1] = n / 4;
}

void BitReverse(float* a, size_t m) {
  for (size_t i = 0, j = 0; i < m; ++i) {
    if (i < j) {
      std::swap(a[2 * i], a[2 * j]);
      std::swap(a[2 * i + 1], a[2 * j + 1]);
    }
    size_t bit = m >> 1;
    while (bit != 0 && (j & bit) != 0) {
      j ^= bit;
      bit >>= 1;
    }
    j |= bit;
  }
}

// Radix-2 complex transform of m points held as (re, im) pairs.
// inverse == false: e^{-2 pi i jk/m}; true: e^{+2 pi i jk/m}, unscaled.
void ComplexTransform(float* a, size_t m, bool inverse, const Twiddles& tw) {
  BitReverse(a, m);
  // Spans of one and two points need no multiplications.
  for (size_t k = 0; k + 1 < m; k += 2) {
    const float xr = a[2 * k + 2], xi = a[2 * k + 3];
    a[2 * k + 2] = a[2 * k] - xr;
    a[2 * k + 3] = a[2 * k + 1] - xi;
    a[2 * k] += xr;
    a[2 * k + 1] += xi;
  }
  for (size_t half = 2; half < m; half <<= 1) {
    const size_t twiddle_step = m / half;  // in units of 1/n turn
    for (size_t j = 0; j < half; ++j) {
      float c, s;
      // Angle 2 pi j / (2 half) = 2 pi (j * m / half) / n.
      tw.At(j * twiddle_step, &c, &s);
      const float wr = c;
      const float wi = inverse ? s : -s;
      for (size_t k = j; k < m; k += 2 * half) {
        float* p = a + 2 * k;
        float* q = a + 2 * (k + half);
        const float tr = wr * q[0] - wi * q[1];
        const float ti = wr * q[1] + wi * q[0];
        q[0] = p[0] - tr;
        q[1] = p[1] - ti;
        p[0] += tr;
        p[1] += ti;
      }
    }
  }
}

void ForwardReal(size_t n, float* a, const Twiddles& tw) {
  const size_t m = n / 2;
  ComplexTransform(a, m, false, tw);
  // Split the half-length spectrum Z into the even (E) and odd (O) sample
  // spectra and combine them: X[k] = E[k] + e^{-2 pi i k/n} O[k].
  const float z0r = a[0], z0i = a[1];
  a[0] = z0r + z0i;
  a[1] = z0r - z0i;
  for (size_t k = 1; k < m - k; ++k) {
    float* zk = a + 2 * k;
    float* zm = a + 2 * (m - k);
    const float er = 0.5f * (zk[0] + zm[0]);
    const float ei = 0.5f * (zk[1] - zm[1]);
    const float orr = 0.5f * (zk[1] + zm[1]);
    const float oi = -0.5f * (zk[0] - zm[0]);
    float c, s;
    tw.At(k, &c, &s);
    const float wor = c * orr + s * oi;
    const float woi = c * oi - s * orr;
    // The table's layout keeps +sin sums: store minus the imaginary part.
    zk[0] = er + wor;
    zk[1] = -(ei + woi);
    zm[0] = er - wor;
    zm[1] = ei - woi;
  }
  // Bin m/2 is already in place: X[m/2] = conj(Z[m/2]).
}

void InverseReal(size_t n, float* a, const Twiddles& tw) {
  const size_t m = n / 2;
  const float r0 = a[0], rm = a[1];
  a[0] = 0.5f * (r0 + rm);
  a[1] = 0.5f * (r0 - rm);
  for (size_t k = 1; k < m - k; ++k) {
    float* xk = a + 2 * k;
    float* xm = a + 2 * (m - k);
    // X[k] = R[k] - i I[k].
    const float er = 0.5f * (xk[0] + xm[0]);
    const float ei = 0.5f * (xm[1] - xk[1]);
    const float dr = xk[0] - xm[0];
    const float di = -xk[1] - xm[1];
    float c, s;
    tw.At(k, &c, &s);
    const float orr = 0.5f * (dr * c - di * s);
    const float oi = 0.5f * (dr * s + di * c);
    xk[0] = er - oi;
    xk[1] = ei + orr;
    xm[0] = er + oi;
    xm[1] = orr - ei;
  }
  // Bin m/2 already holds Z[m/2].
  ComplexTransform(a, m, true, tw);
}

}  // namespace

void KovraRtc_rdft(size_t n, int direction, float* a, size_t* ip, float* w) {
  if (n < 2 || (n & (n - 1)) != 0 || a == nullptr || ip == nullptr ||
      w == nullptr) {
    return;
  }
  if (n > 4 * ip[0] || n > 4 * ip[1]) BuildTable(n, ip, w);
  Twiddles tw;
  tw.table = w;
  tw.quarter = ip[0];
  tw.stride = 4 * ip[0] / n;
  if (direction >= 0)
    ForwardReal(n, a, tw);
  else
    InverseReal(n, a, tw);
}
