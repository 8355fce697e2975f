#include "media/audio_processing/aec/aec_rdft.h"

#include <cmath>
#include <cstdint>
#include <mutex>
#include <utility>

extern "C" {

float kovra_rdft_w[64];
float kovra_rdft_split[64];
const unsigned bitrv2_128_ip[4] = {0, 64, 32, 96};
float kovra_rdft_wk1r[32];
float kovra_rdft_wk1i[32];
float kovra_rdft_wk2r[32];
float kovra_rdft_wk2i[32];
float kovra_rdft_wk3r[32];
float kovra_rdft_wk3i[32];

rft_sub_128_t kovra_cft_128 = nullptr;
rft_sub_128_t kovra_rdft_forward_128 = nullptr;
rft_sub_128_t kovra_rdft_inverse_128 = nullptr;
rft_sub_128_t kovra_cft1st_128 = nullptr;
rft_sub_128_t kovra_cftmdl_128 = nullptr;
rft_sub_128_t kovra_rftfsub_128 = nullptr;
rft_sub_128_t kovra_rftbsub_128 = nullptr;

}  // extern "C"

namespace {

const int kComplexPoints = 64;  // the real transform runs on 64 complex points

// The index pairs (i < j) that the bit reversal of 64 points swaps: 28 of
// them, listed once instead of reversing every index on every call.
const int kSwapPairs = 28;
unsigned swap_pairs[kSwapPairs][2];

// Bit-reversed index of k among 64 (6 bits).
unsigned Reverse6(unsigned k) {
  unsigned r = 0;
  for (int b = 0; b < 6; ++b) r |= ((k >> b) & 1u) << (5 - b);
  return r;
}

void BuildTables() {
  const double kPi = 3.14159265358979323846;
  int pairs = 0;
  for (unsigned i = 0; i < static_cast<unsigned>(kComplexPoints); ++i) {
    const unsigned j = Reverse6(i);
    if (i < j) {
      swap_pairs[pairs][0] = i;
      swap_pairs[pairs][1] = j;
      ++pairs;
    }
  }
  for (int k = 0; k < 32; ++k) {
    kovra_rdft_w[2 * k] = static_cast<float>(std::cos(2.0 * kPi * k / kComplexPoints));
    kovra_rdft_w[2 * k + 1] = static_cast<float>(-std::sin(2.0 * kPi * k / kComplexPoints));
  }
  for (int k = 0; k < 32; ++k) {
    kovra_rdft_split[2 * k] = static_cast<float>(std::cos(2.0 * kPi * k / 128.0));
    kovra_rdft_split[2 * k + 1] = static_cast<float>(std::sin(2.0 * kPi * k / 128.0));
    kovra_rdft_wk3r[k] = kovra_rdft_split[2 * k];
    kovra_rdft_wk3i[k] = kovra_rdft_split[2 * k + 1];
  }
  // The middle stages' twiddles as the C butterflies read them, per j.
  int offset = 0;
  for (int h = 4; h < kComplexPoints; h *= 4) {
    const int step1 = kComplexPoints / (2 * h);
    const int step2 = kComplexPoints / (4 * h);
    for (int j = 0; j < h; ++j) {
      kovra_rdft_wk1r[offset + j] = kovra_rdft_w[2 * j * step1];
      kovra_rdft_wk1i[offset + j] = kovra_rdft_w[2 * j * step1 + 1];
      kovra_rdft_wk2r[offset + j] = kovra_rdft_w[2 * j * step2];
      kovra_rdft_wk2i[offset + j] = kovra_rdft_w[2 * j * step2 + 1];
    }
    offset += h;
  }
}

std::once_flag tables_once;

}  // namespace

extern "C" {

// Bit reversal of the 64 complex points and the butterflies of spans 1 and 2
// (twiddles 1 and -i): one radix-4 stage.
void kovra_cft1st_128_C(float* a) {
  for (int p = 0; p < kSwapPairs; ++p) {
    const unsigned i = swap_pairs[p][0], j = swap_pairs[p][1];
    std::swap(a[2 * i], a[2 * j]);
    std::swap(a[2 * i + 1], a[2 * j + 1]);
  }
  for (int k = 0; k < kComplexPoints; k += 4) {
    float* p = a + 2 * k;
    const float x0r = p[0] + p[2], x0i = p[1] + p[3];
    const float x1r = p[0] - p[2], x1i = p[1] - p[3];
    const float x2r = p[4] + p[6], x2i = p[5] + p[7];
    const float x3r = p[4] - p[6], x3i = p[5] - p[7];
    p[0] = x0r + x2r;
    p[1] = x0i + x2i;
    p[4] = x0r - x2r;
    p[5] = x0i - x2i;
    // x3 * (-i)
    p[2] = x1r + x3i;
    p[3] = x1i - x3r;
    p[6] = x1r - x3i;
    p[7] = x1i + x3r;
  }
}

// The butterflies of spans 4 and 8, then of 16 and 32: each pair of
// radix-2 stages as one radix-4 stage, so every point is loaded and stored
// once per pair.
void kovra_cftmdl_128_C(float* a) {
  for (int h = 4; h < kComplexPoints; h *= 4) {
    const int step1 = kComplexPoints / (2 * h);  // twiddle stride of the span-h stage
    const int step2 = kComplexPoints / (4 * h);  // and of the span-2h stage
    for (int base = 0; base < kComplexPoints; base += 4 * h) {
      for (int j = 0; j < h; ++j) {
        const float w1r = kovra_rdft_w[2 * j * step1], w1i = kovra_rdft_w[2 * j * step1 + 1];
        const float w2r = kovra_rdft_w[2 * j * step2], w2i = kovra_rdft_w[2 * j * step2 + 1];
        float* p0 = a + 2 * (base + j);
        float* p1 = p0 + 2 * h;
        float* p2 = p1 + 2 * h;
        float* p3 = p2 + 2 * h;
        float tr = w1r * p1[0] - w1i * p1[1];
        float ti = w1r * p1[1] + w1i * p1[0];
        const float b0r = p0[0] + tr, b0i = p0[1] + ti;
        const float b1r = p0[0] - tr, b1i = p0[1] - ti;
        tr = w1r * p3[0] - w1i * p3[1];
        ti = w1r * p3[1] + w1i * p3[0];
        const float b2r = p2[0] + tr, b2i = p2[1] + ti;
        const float b3r = p2[0] - tr, b3i = p2[1] - ti;
        tr = w2r * b2r - w2i * b2i;
        ti = w2r * b2i + w2i * b2r;
        p0[0] = b0r + tr;
        p0[1] = b0i + ti;
        p2[0] = b0r - tr;
        p2[1] = b0i - ti;
        // Twiddle of the second pair: w2 times -i.
        const float ur = w2r * b3r - w2i * b3i;
        const float ui = w2r * b3i + w2i * b3r;
        tr = ui;
        ti = -ur;
        p1[0] = b1r + tr;
        p1[1] = b1i + ti;
        p3[0] = b1r - tr;
        p3[1] = b1i - ti;
      }
    }
  }
}

// Forward split: the 64-point spectrum Z of (even, odd) sample pairs into
// bins 1..63 of the real spectrum, stored as (R, I) with the plus-sine sign.
void kovra_rftfsub_128_C(float* a) {
  for (int k = 1; k < 32; ++k) {
    float* zk = a + 2 * k;
    float* zm = a + 2 * (kComplexPoints - k);
    const float er = 0.5f * (zk[0] + zm[0]);
    const float ei = 0.5f * (zk[1] - zm[1]);
    const float orr = 0.5f * (zk[1] + zm[1]);
    const float oi = -0.5f * (zk[0] - zm[0]);
    const float c = kovra_rdft_split[2 * k];
    const float s = kovra_rdft_split[2 * k + 1];
    const float wor = c * orr + s * oi;
    const float woi = c * oi - s * orr;
    zk[0] = er + wor;
    zk[1] = -(ei + woi);
    zm[0] = er - wor;
    zm[1] = ei - woi;
  }
  // Bin 32 is already in place: X[32] = conj(Z[32]), stored as (R, -Im).
}

// Inverse split: the real spectrum back to the 64-point spectrum of the
// (even, odd) pairs, conjugated for the forward butterflies that follow.
void kovra_rftbsub_128_C(float* a) {
  a[1] = -a[1];  // bin 0: Z[0] = (E[0], O[0]), conjugated
  for (int k = 1; k < 32; ++k) {
    float* xk = a + 2 * k;
    float* xm = a + 2 * (kComplexPoints - k);
    const float er = 0.5f * (xk[0] + xm[0]);
    const float ei = 0.5f * (xm[1] - xk[1]);
    const float dr = xk[0] - xm[0];
    const float di = -xk[1] - xm[1];
    const float c = kovra_rdft_split[2 * k];
    const float s = kovra_rdft_split[2 * k + 1];
    const float orr = 0.5f * (dr * c - di * s);
    const float oi = 0.5f * (dr * s + di * c);
    // Z[k] = E + i O, conjugated.
    xk[0] = er - oi;
    xk[1] = -(ei + orr);
    xm[0] = er + oi;
    xm[1] = -(orr - ei);
  }
  // Bin 32 holds Z[32] = R[32] + i I[32]; conjugated it is (R, -I).
  a[65] = -a[65];
}

void kovra_cft_128_C(float* a) {
  kovra_cft1st_128_C(a);
  kovra_cftmdl_128_C(a);
}

void aec_rdft_init(void) {
  std::call_once(tables_once, BuildTables);
#if defined(KOVRA_HAVE_RDFT_SSE2)
  // Every x86-64 processor has SSE2.
  kovra_cft_128 = kovra_cft_128_SSE2;
  kovra_rdft_forward_128 = kovra_rdft_forward_128_SSE2;
  kovra_rdft_inverse_128 = kovra_rdft_inverse_128_SSE2;
  kovra_cft1st_128 = kovra_cft1st_128_SSE2;
  kovra_cftmdl_128 = kovra_cftmdl_128_SSE2;
  kovra_rftfsub_128 = kovra_rftfsub_128_SSE2;
  kovra_rftbsub_128 = kovra_rftbsub_128_SSE2;
#else
  aec_rdft_use_c_kernels();
#endif
}

void aec_rdft_use_c_kernels(void) {
  std::call_once(tables_once, BuildTables);
  kovra_cft_128 = kovra_cft_128_C;
  kovra_rdft_forward_128 = kovra_rdft_forward_128_C;
  kovra_rdft_inverse_128 = kovra_rdft_inverse_128_C;
  kovra_cft1st_128 = kovra_cft1st_128_C;
  kovra_cftmdl_128 = kovra_cftmdl_128_C;
  kovra_rftfsub_128 = kovra_rftfsub_128_C;
  kovra_rftbsub_128 = kovra_rftbsub_128_C;
}

void kovra_rdft_forward_128_C(float* a) {
  kovra_cft_128_C(a);
  kovra_rftfsub_128_C(a);
  const float xi = a[0] - a[1];
  a[0] += a[1];
  a[1] = xi;
}

void kovra_rdft_inverse_128_C(float* a) {
  a[1] = 0.5f * (a[0] - a[1]);
  a[0] -= a[1];
  kovra_rftbsub_128_C(a);
  kovra_cft_128_C(a);
  // Conjugate the butterflies' output back: the inverse transform.
  for (int k = 0; k < kComplexPoints; ++k) a[2 * k + 1] = -a[2 * k + 1];
}

void aec_rdft_forward_128(float* a) { kovra_rdft_forward_128(a); }

void aec_rdft_inverse_128(float* a) { kovra_rdft_inverse_128(a); }

}  // extern "C"
