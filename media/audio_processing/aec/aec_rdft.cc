#include "media/audio_processing/aec/aec_rdft.h"

#include <cmath>
#include <mutex>
#include <utility>

extern "C" {

float kovra_rdft_w[64];
float kovra_rdft_split[64];
const unsigned bitrv2_128_ip[4] = {0, 64, 32, 96};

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
  }
}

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

// Radix-2 butterflies of spans 4 to 32.
void kovra_cftmdl_128_C(float* a) {
  for (int half = 4; half < kComplexPoints; half <<= 1) {
    const int twiddle_step = kComplexPoints / (2 * half);
    for (int j = 0; j < half; ++j) {
      const float wr = kovra_rdft_w[2 * j * twiddle_step];
      const float wi = kovra_rdft_w[2 * j * twiddle_step + 1];
      for (int k = j; k < kComplexPoints; k += 2 * half) {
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

void aec_rdft_init(void) {
  static std::once_flag once;
  std::call_once(once, BuildTables);
  kovra_cft1st_128 = kovra_cft1st_128_C;
  kovra_cftmdl_128 = kovra_cftmdl_128_C;
  kovra_rftfsub_128 = kovra_rftfsub_128_C;
  kovra_rftbsub_128 = kovra_rftbsub_128_C;
}

void aec_rdft_forward_128(float* a) {
  kovra_cft1st_128(a);
  kovra_cftmdl_128(a);
  kovra_rftfsub_128(a);
  const float xi = a[0] - a[1];
  a[0] += a[1];
  a[1] = xi;
}

void aec_rdft_inverse_128(float* a) {
  a[1] = 0.5f * (a[0] - a[1]);
  a[0] -= a[1];
  kovra_rftbsub_128(a);
  kovra_cft1st_128(a);
  kovra_cftmdl_128(a);
  // Conjugate the butterflies' output back: the inverse transform.
  for (int k = 0; k < kComplexPoints; ++k) a[2 * k + 1] = -a[2 * k + 1];
}

}  // extern "C"
