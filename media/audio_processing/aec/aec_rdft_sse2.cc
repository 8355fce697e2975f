// Four-wide kernels of the 128-point transform. Each works on four complex
// points at once with real and imaginary parts in separate registers, and
// keeps the C kernels' expressions term for term, so the results are the
// same bits.
#include "media/audio_processing/aec/aec_rdft.h"

#if defined(KOVRA_HAVE_RDFT_SSE2)

#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "media/audio_processing/aec/aec_sse2.h"

namespace {

// Four consecutive complex points (r, i, r, i, ...) into real and imaginary
// registers, and back.
inline void LoadSplit(const float* p, __m128* re, __m128* im) {
  const __m128 lo = _mm_loadu_ps(p);
  const __m128 hi = _mm_loadu_ps(p + 4);
  *re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
  *im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
}

inline void StoreSplit(float* p, __m128 re, __m128 im) {
  _mm_storeu_ps(p, _mm_unpacklo_ps(re, im));
  _mm_storeu_ps(p + 4, _mm_unpackhi_ps(re, im));
}

// The four points in reverse order (the split steps walk the upper half
// of the spectrum downwards).
inline __m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// Bit-reversed index among 16 (4 bits).
const unsigned kReverse4[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// One step of the forward split for the bins k0..k0+3 and their mirrors.
inline void SplitForward4(float* a, int k0) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 minus_half = _mm_set1_ps(-0.5f);
  float* zk = a + 2 * k0;
  float* zm = a + 2 * (64 - k0 - 3);  // mirrors of k0+3 .. k0, ascending
  __m128 zkr, zki, zmr, zmi;
  LoadSplit(zk, &zkr, &zki);
  LoadSplit(zm, &zmr, &zmi);
  zmr = Reverse(zmr);
  zmi = Reverse(zmi);
  const __m128 er = _mm_mul_ps(half, _mm_add_ps(zkr, zmr));
  const __m128 ei = _mm_mul_ps(half, _mm_sub_ps(zki, zmi));
  const __m128 orr = _mm_mul_ps(half, _mm_add_ps(zki, zmi));
  const __m128 oi = _mm_mul_ps(minus_half, _mm_sub_ps(zkr, zmr));
  const __m128 c = _mm_loadu_ps(kovra_rdft_wk3r + k0);
  const __m128 s = _mm_loadu_ps(kovra_rdft_wk3i + k0);
  const __m128 wor = _mm_add_ps(_mm_mul_ps(c, orr), _mm_mul_ps(s, oi));
  const __m128 woi = _mm_sub_ps(_mm_mul_ps(c, oi), _mm_mul_ps(s, orr));
  StoreSplit(zk, _mm_add_ps(er, wor), Negate(_mm_add_ps(ei, woi)));
  StoreSplit(zm, Reverse(_mm_sub_ps(er, wor)), Reverse(_mm_sub_ps(ei, woi)));
}

inline void SplitBackward4(float* a, int k0) {
  const __m128 half = _mm_set1_ps(0.5f);
  float* xk = a + 2 * k0;
  float* xm = a + 2 * (64 - k0 - 3);
  __m128 xkr, xki, xmr, xmi;
  LoadSplit(xk, &xkr, &xki);
  LoadSplit(xm, &xmr, &xmi);
  xmr = Reverse(xmr);
  xmi = Reverse(xmi);
  const __m128 er = _mm_mul_ps(half, _mm_add_ps(xkr, xmr));
  const __m128 ei = _mm_mul_ps(half, _mm_sub_ps(xmi, xki));
  const __m128 dr = _mm_sub_ps(xkr, xmr);
  const __m128 di = _mm_sub_ps(Negate(xki), xmi);
  const __m128 c = _mm_loadu_ps(kovra_rdft_wk3r + k0);
  const __m128 s = _mm_loadu_ps(kovra_rdft_wk3i + k0);
  const __m128 orr = _mm_mul_ps(half, _mm_sub_ps(_mm_mul_ps(dr, c), _mm_mul_ps(di, s)));
  const __m128 oi = _mm_mul_ps(half, _mm_add_ps(_mm_mul_ps(dr, s), _mm_mul_ps(di, c)));
  StoreSplit(xk, _mm_sub_ps(er, oi), Negate(_mm_add_ps(ei, orr)));
  StoreSplit(xm, Reverse(_mm_add_ps(er, oi)), Reverse(Negate(_mm_sub_ps(orr, ei))));
}

// The scalar split steps for the bins left over after the blocks of four;
// the same expressions as the C kernels.
inline void SplitForward1(float* a, int k) {
  float* zk = a + 2 * k;
  float* zm = a + 2 * (64 - k);
  const float er = 0.5f * (zk[0] + zm[0]);
  const float ei = 0.5f * (zk[1] - zm[1]);
  const float orr = 0.5f * (zk[1] + zm[1]);
  const float oi = -0.5f * (zk[0] - zm[0]);
  const float c = kovra_rdft_wk3r[k];
  const float s = kovra_rdft_wk3i[k];
  const float wor = c * orr + s * oi;
  const float woi = c * oi - s * orr;
  zk[0] = er + wor;
  zk[1] = -(ei + woi);
  zm[0] = er - wor;
  zm[1] = ei - woi;
}

inline void SplitBackward1(float* a, int k) {
  float* xk = a + 2 * k;
  float* xm = a + 2 * (64 - k);
  const float er = 0.5f * (xk[0] + xm[0]);
  const float ei = 0.5f * (xm[1] - xk[1]);
  const float dr = xk[0] - xm[0];
  const float di = -xk[1] - xm[1];
  const float c = kovra_rdft_wk3r[k];
  const float s = kovra_rdft_wk3i[k];
  const float orr = 0.5f * (dr * c - di * s);
  const float oi = 0.5f * (dr * s + di * c);
  xk[0] = er - oi;
  xk[1] = -(ei + orr);
  xm[0] = er + oi;
  xm[1] = -(orr - ei);
}

// The first stage's radix-4 butterfly on four split points at once:
// y0 = x0 + x2, y1 = x1 - i x3, y2 = x0 - x2, y3 = x1 + i x3, with
// x0/x1 = p0 -/+ p1 and x2/x3 = p2 -/+ p3.
inline void FirstButterfly4(__m128 p0r, __m128 p0i, __m128 p1r, __m128 p1i, __m128 p2r, __m128 p2i,
                            __m128 p3r, __m128 p3i, __m128* y0r, __m128* y0i, __m128* y1r,
                            __m128* y1i, __m128* y2r, __m128* y2i, __m128* y3r, __m128* y3i) {
  const __m128 x0r = _mm_add_ps(p0r, p1r), x0i = _mm_add_ps(p0i, p1i);
  const __m128 x1r = _mm_sub_ps(p0r, p1r), x1i = _mm_sub_ps(p0i, p1i);
  const __m128 x2r = _mm_add_ps(p2r, p3r), x2i = _mm_add_ps(p2i, p3i);
  const __m128 x3r = _mm_sub_ps(p2r, p3r), x3i = _mm_sub_ps(p2i, p3i);
  *y0r = _mm_add_ps(x0r, x2r), *y0i = _mm_add_ps(x0i, x2i);
  *y1r = _mm_add_ps(x1r, x3i), *y1i = _mm_sub_ps(x1i, x3r);  // x3 * (-i)
  *y2r = _mm_sub_ps(x0r, x2r), *y2i = _mm_sub_ps(x0i, x2i);
  *y3r = _mm_sub_ps(x1r, x3i), *y3i = _mm_add_ps(x1i, x3r);
}

}  // namespace

extern "C" {

// Bit reversal folded into the first radix-4 stage: the group of four
// outputs at 4 rev4(r) reads the inputs r, r + 32, r + 16 and r + 48, so four
// consecutive r load as plain vectors and a transpose hands each lane's
// group back.
void kovra_cft1st_128_SSE2(float* a) {
  alignas(16) float in[128];
  memcpy(in, a, sizeof(in));
  for (int r = 0; r < 16; r += 4) {
    __m128 p0r, p0i, p1r, p1i, p2r, p2i, p3r, p3i;
    LoadSplit(in + 2 * r, &p0r, &p0i);
    LoadSplit(in + 2 * (r + 32), &p1r, &p1i);
    LoadSplit(in + 2 * (r + 16), &p2r, &p2i);
    LoadSplit(in + 2 * (r + 48), &p3r, &p3i);
    __m128 y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
    FirstButterfly4(p0r, p0i, p1r, p1i, p2r, p2i, p3r, p3i, &y0r, &y0i, &y1r, &y1i, &y2r, &y2i, &y3r,
                    &y3i);
    _MM_TRANSPOSE4_PS(y0r, y0i, y1r, y1i);
    _MM_TRANSPOSE4_PS(y2r, y2i, y3r, y3i);
    const __m128 first[4] = {y0r, y0i, y1r, y1i};
    const __m128 second[4] = {y2r, y2i, y3r, y3i};
    for (int lane = 0; lane < 4; ++lane) {
      float* out = a + 8 * kReverse4[r + lane];
      _mm_storeu_ps(out, first[lane]);
      _mm_storeu_ps(out + 4, second[lane]);
    }
  }
}

// The two radix-4 middle stages (spans 4 and 8, then 16 and 32), four
// butterflies per step.
void kovra_cftmdl_128_SSE2(float* a) {
  int offset = 0;
  for (int h = 4; h < 64; h *= 4) {
    for (int base = 0; base < 64; base += 4 * h) {
      for (int j = 0; j < h; j += 4) {
        const __m128 w1r = _mm_loadu_ps(kovra_rdft_wk1r + offset + j);
        const __m128 w1i = _mm_loadu_ps(kovra_rdft_wk1i + offset + j);
        const __m128 w2r = _mm_loadu_ps(kovra_rdft_wk2r + offset + j);
        const __m128 w2i = _mm_loadu_ps(kovra_rdft_wk2i + offset + j);
        float* p0 = a + 2 * (base + j);
        float* p1 = p0 + 2 * h;
        float* p2 = p1 + 2 * h;
        float* p3 = p2 + 2 * h;
        __m128 p0r, p0i, p1r, p1i, p2r, p2i, p3r, p3i;
        LoadSplit(p0, &p0r, &p0i);
        LoadSplit(p1, &p1r, &p1i);
        LoadSplit(p2, &p2r, &p2i);
        LoadSplit(p3, &p3r, &p3i);
        __m128 tr = _mm_sub_ps(_mm_mul_ps(w1r, p1r), _mm_mul_ps(w1i, p1i));
        __m128 ti = _mm_add_ps(_mm_mul_ps(w1r, p1i), _mm_mul_ps(w1i, p1r));
        const __m128 b0r = _mm_add_ps(p0r, tr), b0i = _mm_add_ps(p0i, ti);
        const __m128 b1r = _mm_sub_ps(p0r, tr), b1i = _mm_sub_ps(p0i, ti);
        tr = _mm_sub_ps(_mm_mul_ps(w1r, p3r), _mm_mul_ps(w1i, p3i));
        ti = _mm_add_ps(_mm_mul_ps(w1r, p3i), _mm_mul_ps(w1i, p3r));
        const __m128 b2r = _mm_add_ps(p2r, tr), b2i = _mm_add_ps(p2i, ti);
        const __m128 b3r = _mm_sub_ps(p2r, tr), b3i = _mm_sub_ps(p2i, ti);
        tr = _mm_sub_ps(_mm_mul_ps(w2r, b2r), _mm_mul_ps(w2i, b2i));
        ti = _mm_add_ps(_mm_mul_ps(w2r, b2i), _mm_mul_ps(w2i, b2r));
        StoreSplit(p0, _mm_add_ps(b0r, tr), _mm_add_ps(b0i, ti));
        StoreSplit(p2, _mm_sub_ps(b0r, tr), _mm_sub_ps(b0i, ti));
        // Twiddle of the second pair: w2 times -i.
        const __m128 ur = _mm_sub_ps(_mm_mul_ps(w2r, b3r), _mm_mul_ps(w2i, b3i));
        const __m128 ui = _mm_add_ps(_mm_mul_ps(w2r, b3i), _mm_mul_ps(w2i, b3r));
        StoreSplit(p1, _mm_add_ps(b1r, ui), _mm_sub_ps(b1i, ur));
        StoreSplit(p3, _mm_sub_ps(b1r, ui), _mm_add_ps(b1i, ur));
      }
    }
    offset += h;
  }
}

namespace {

// The first radix-4 stage for inputs r .. r + 3 (and their partners r + 32,
// r + 16, r + 48), given as split points; the four outputs of lane l go, in
// order, to 4 rev4(r + l) of the split output arrays.
inline void FirstStage4(int r, __m128 p0r, __m128 p0i, __m128 p1r, __m128 p1i, __m128 p2r,
                        __m128 p2i, __m128 p3r, __m128 p3i, float* re, float* im) {
  __m128 y0r, y0i, y1r, y1i, y2r, y2i, y3r, y3i;
  FirstButterfly4(p0r, p0i, p1r, p1i, p2r, p2i, p3r, p3i, &y0r, &y0i, &y1r, &y1i, &y2r, &y2i, &y3r,
                  &y3i);
  _MM_TRANSPOSE4_PS(y0r, y1r, y2r, y3r);
  _MM_TRANSPOSE4_PS(y0i, y1i, y2i, y3i);
  const __m128 rows_r[4] = {y0r, y1r, y2r, y3r};
  const __m128 rows_i[4] = {y0i, y1i, y2i, y3i};
  for (int lane = 0; lane < 4; ++lane) {
    _mm_store_ps(re + 4 * kReverse4[r + lane], rows_r[lane]);
    _mm_store_ps(im + 4 * kReverse4[r + lane], rows_i[lane]);
  }
}

// The two radix-4 middle stages on split points, cftmdl's butterflies in
// cftmdl's order.
inline void MiddleStages(float* re, float* im) {
  int offset = 0;
  for (int h = 4; h < 64; h *= 4) {
    for (int base = 0; base < 64; base += 4 * h) {
      for (int j = 0; j < h; j += 4) {
        const __m128 w1r = _mm_loadu_ps(kovra_rdft_wk1r + offset + j);
        const __m128 w1i = _mm_loadu_ps(kovra_rdft_wk1i + offset + j);
        const __m128 w2r = _mm_loadu_ps(kovra_rdft_wk2r + offset + j);
        const __m128 w2i = _mm_loadu_ps(kovra_rdft_wk2i + offset + j);
        const int i0 = base + j, i1 = i0 + h, i2 = i1 + h, i3 = i2 + h;
        const __m128 p0r = _mm_load_ps(re + i0), p0i = _mm_load_ps(im + i0);
        const __m128 p1r = _mm_load_ps(re + i1), p1i = _mm_load_ps(im + i1);
        const __m128 p2r = _mm_load_ps(re + i2), p2i = _mm_load_ps(im + i2);
        const __m128 p3r = _mm_load_ps(re + i3), p3i = _mm_load_ps(im + i3);
        __m128 tr = _mm_sub_ps(_mm_mul_ps(w1r, p1r), _mm_mul_ps(w1i, p1i));
        __m128 ti = _mm_add_ps(_mm_mul_ps(w1r, p1i), _mm_mul_ps(w1i, p1r));
        const __m128 b0r = _mm_add_ps(p0r, tr), b0i = _mm_add_ps(p0i, ti);
        const __m128 b1r = _mm_sub_ps(p0r, tr), b1i = _mm_sub_ps(p0i, ti);
        tr = _mm_sub_ps(_mm_mul_ps(w1r, p3r), _mm_mul_ps(w1i, p3i));
        ti = _mm_add_ps(_mm_mul_ps(w1r, p3i), _mm_mul_ps(w1i, p3r));
        const __m128 b2r = _mm_add_ps(p2r, tr), b2i = _mm_add_ps(p2i, ti);
        const __m128 b3r = _mm_sub_ps(p2r, tr), b3i = _mm_sub_ps(p2i, ti);
        tr = _mm_sub_ps(_mm_mul_ps(w2r, b2r), _mm_mul_ps(w2i, b2i));
        ti = _mm_add_ps(_mm_mul_ps(w2r, b2i), _mm_mul_ps(w2i, b2r));
        _mm_store_ps(re + i0, _mm_add_ps(b0r, tr));
        _mm_store_ps(im + i0, _mm_add_ps(b0i, ti));
        _mm_store_ps(re + i2, _mm_sub_ps(b0r, tr));
        _mm_store_ps(im + i2, _mm_sub_ps(b0i, ti));
        // Twiddle of the second pair: w2 times -i.
        const __m128 ur = _mm_sub_ps(_mm_mul_ps(w2r, b3r), _mm_mul_ps(w2i, b3i));
        const __m128 ui = _mm_add_ps(_mm_mul_ps(w2r, b3i), _mm_mul_ps(w2i, b3r));
        _mm_store_ps(re + i1, _mm_add_ps(b1r, ui));
        _mm_store_ps(im + i1, _mm_sub_ps(b1i, ur));
        _mm_store_ps(re + i3, _mm_sub_ps(b1r, ui));
        _mm_store_ps(im + i3, _mm_add_ps(b1i, ur));
      }
    }
    offset += h;
  }
}

// Butterflies from interleaved points a into split re, im.
inline void CftInterleavedToSplit(const float* a, float* re, float* im) {
  for (int r = 0; r < 16; r += 4) {
    __m128 p0r, p0i, p1r, p1i, p2r, p2i, p3r, p3i;
    LoadSplit(a + 2 * r, &p0r, &p0i);
    LoadSplit(a + 2 * (r + 32), &p1r, &p1i);
    LoadSplit(a + 2 * (r + 16), &p2r, &p2i);
    LoadSplit(a + 2 * (r + 48), &p3r, &p3i);
    FirstStage4(r, p0r, p0i, p1r, p1i, p2r, p2i, p3r, p3i, re, im);
  }
  MiddleStages(re, im);
}

// The forward split step on split points, bins k0 .. k0 + 3 and mirrors;
// SplitForward4's arithmetic.
inline void SplitForwardSplit4(float* re, float* im, int k0) {
  const __m128 half = _mm_set1_ps(0.5f);
  const __m128 minus_half = _mm_set1_ps(-0.5f);
  const int m0 = 64 - k0 - 3;
  const __m128 zkr = _mm_loadu_ps(re + k0), zki = _mm_loadu_ps(im + k0);
  const __m128 zmr = Reverse(_mm_loadu_ps(re + m0)), zmi = Reverse(_mm_loadu_ps(im + m0));
  const __m128 er = _mm_mul_ps(half, _mm_add_ps(zkr, zmr));
  const __m128 ei = _mm_mul_ps(half, _mm_sub_ps(zki, zmi));
  const __m128 orr = _mm_mul_ps(half, _mm_add_ps(zki, zmi));
  const __m128 oi = _mm_mul_ps(minus_half, _mm_sub_ps(zkr, zmr));
  const __m128 c = _mm_loadu_ps(kovra_rdft_wk3r + k0);
  const __m128 s = _mm_loadu_ps(kovra_rdft_wk3i + k0);
  const __m128 wor = _mm_add_ps(_mm_mul_ps(c, orr), _mm_mul_ps(s, oi));
  const __m128 woi = _mm_sub_ps(_mm_mul_ps(c, oi), _mm_mul_ps(s, orr));
  _mm_storeu_ps(re + k0, _mm_add_ps(er, wor));
  _mm_storeu_ps(im + k0, Negate(_mm_add_ps(ei, woi)));
  _mm_storeu_ps(re + m0, Reverse(_mm_sub_ps(er, wor)));
  _mm_storeu_ps(im + m0, Reverse(_mm_sub_ps(ei, woi)));
}

inline void SplitForwardSplit1(float* re, float* im, int k) {
  const int m = 64 - k;
  const float er = 0.5f * (re[k] + re[m]);
  const float ei = 0.5f * (im[k] - im[m]);
  const float orr = 0.5f * (im[k] + im[m]);
  const float oi = -0.5f * (re[k] - re[m]);
  const float c = kovra_rdft_wk3r[k];
  const float s = kovra_rdft_wk3i[k];
  const float wor = c * orr + s * oi;
  const float woi = c * oi - s * orr;
  re[k] = er + wor;
  im[k] = -(ei + woi);
  re[m] = er - wor;
  im[m] = ei - woi;
}

// The inverse split step from the interleaved real spectrum a into split
// points (conjugated, as rftbsub leaves them); SplitBackward4's arithmetic.
inline void SplitBackwardToSplit4(const float* a, float* re, float* im, int k0) {
  const __m128 half = _mm_set1_ps(0.5f);
  const int m0 = 64 - k0 - 3;
  __m128 xkr, xki, xmr, xmi;
  LoadSplit(a + 2 * k0, &xkr, &xki);
  LoadSplit(a + 2 * m0, &xmr, &xmi);
  xmr = Reverse(xmr);
  xmi = Reverse(xmi);
  const __m128 er = _mm_mul_ps(half, _mm_add_ps(xkr, xmr));
  const __m128 ei = _mm_mul_ps(half, _mm_sub_ps(xmi, xki));
  const __m128 dr = _mm_sub_ps(xkr, xmr);
  const __m128 di = _mm_sub_ps(Negate(xki), xmi);
  const __m128 c = _mm_loadu_ps(kovra_rdft_wk3r + k0);
  const __m128 s = _mm_loadu_ps(kovra_rdft_wk3i + k0);
  const __m128 orr = _mm_mul_ps(half, _mm_sub_ps(_mm_mul_ps(dr, c), _mm_mul_ps(di, s)));
  const __m128 oi = _mm_mul_ps(half, _mm_add_ps(_mm_mul_ps(dr, s), _mm_mul_ps(di, c)));
  _mm_storeu_ps(re + k0, _mm_sub_ps(er, oi));
  _mm_storeu_ps(im + k0, Negate(_mm_add_ps(ei, orr)));
  _mm_storeu_ps(re + m0, Reverse(_mm_add_ps(er, oi)));
  _mm_storeu_ps(im + m0, Reverse(Negate(_mm_sub_ps(orr, ei))));
}

inline void SplitBackwardToSplit1(const float* a, float* re, float* im, int k) {
  const float* xk = a + 2 * k;
  const float* xm = a + 2 * (64 - k);
  const float er = 0.5f * (xk[0] + xm[0]);
  const float ei = 0.5f * (xm[1] - xk[1]);
  const float dr = xk[0] - xm[0];
  const float di = -xk[1] - xm[1];
  const float c = kovra_rdft_wk3r[k];
  const float s = kovra_rdft_wk3i[k];
  const float orr = 0.5f * (dr * c - di * s);
  const float oi = 0.5f * (dr * s + di * c);
  re[k] = er - oi;
  im[k] = -(ei + orr);
  re[64 - k] = er + oi;
  im[64 - k] = -(orr - ei);
}

}  // namespace

// cft1st and cftmdl in one pass over split points: the first stage reads
// the interleaved input (bit reversal folded in, as in cft1st) and writes
// real and imaginary parts to separate arrays, the middle stages work on
// those with plain loads and stores, and only the end interleaves again.
// Every butterfly is cftmdl's, in the same order.
void kovra_cft_128_SSE2(float* a) {
  alignas(16) float re[64];
  alignas(16) float im[64];
  CftInterleavedToSplit(a, re, im);
  for (int k = 0; k < 64; k += 4) StoreSplit(a + 2 * k, _mm_load_ps(re + k), _mm_load_ps(im + k));
}

// The whole forward transform with the points split from the first stage
// to the end of the split step.
void kovra_rdft_forward_128_SSE2(float* a) {
  alignas(16) float re[64];
  alignas(16) float im[64];
  CftInterleavedToSplit(a, re, im);
  for (int k = 1; k < 29; k += 4) SplitForwardSplit4(re, im, k);
  for (int k = 29; k < 32; ++k) SplitForwardSplit1(re, im, k);
  for (int k = 0; k < 64; k += 4) StoreSplit(a + 2 * k, _mm_load_ps(re + k), _mm_load_ps(im + k));
  const float xi = a[0] - a[1];
  a[0] += a[1];
  a[1] = xi;
}

// The whole inverse transform: the split step writes split points, the
// butterflies read them, and the final conjugation rides on the store.
void kovra_rdft_inverse_128_SSE2(float* a) {
  a[1] = 0.5f * (a[0] - a[1]);
  a[0] -= a[1];
  alignas(16) float in_re[64];
  alignas(16) float in_im[64];
  in_re[0] = a[0];
  in_im[0] = -a[1];
  for (int k = 1; k < 29; k += 4) SplitBackwardToSplit4(a, in_re, in_im, k);
  for (int k = 29; k < 32; ++k) SplitBackwardToSplit1(a, in_re, in_im, k);
  in_re[32] = a[64];
  in_im[32] = -a[65];
  alignas(16) float re[64];
  alignas(16) float im[64];
  for (int r = 0; r < 16; r += 4) {
    FirstStage4(r, _mm_load_ps(in_re + r), _mm_load_ps(in_im + r), _mm_load_ps(in_re + r + 32),
                _mm_load_ps(in_im + r + 32), _mm_load_ps(in_re + r + 16),
                _mm_load_ps(in_im + r + 16), _mm_load_ps(in_re + r + 48),
                _mm_load_ps(in_im + r + 48), re, im);
  }
  MiddleStages(re, im);
  for (int k = 0; k < 64; k += 4) {
    StoreSplit(a + 2 * k, _mm_load_ps(re + k), Negate(_mm_load_ps(im + k)));
  }
}

// Bins 1..28 in blocks of four, 29..31 one by one; bin 32 stays as it is.
void kovra_rftfsub_128_SSE2(float* a) {
  for (int k = 1; k < 29; k += 4) SplitForward4(a, k);
  for (int k = 29; k < 32; ++k) SplitForward1(a, k);
}

void kovra_rftbsub_128_SSE2(float* a) {
  a[1] = -a[1];
  for (int k = 1; k < 29; k += 4) SplitBackward4(a, k);
  for (int k = 29; k < 32; ++k) SplitBackward1(a, k);
  a[65] = -a[65];
}

}  // extern "C"

#endif  // KOVRA_HAVE_RDFT_SSE2
