// Fixed-point complex and real FFT of the signal processing library.
// Complex data are interleaved int16 real and imaginary parts; the
// transforms work in place with radix-2 decimation in time, so the caller
// (or the real transforms) bit-reverses the input first.
#include <stdlib.h>
#include <string.h>

#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

namespace {

// Extra precision bits of the high-accuracy mode and its rounding terms.
const int kCfftShift = 14;
const int32_t kCfftRound = 1;                 // for >> (15 - kCfftShift)
const int32_t kCfftRound2 = 1 << kCfftShift;  // for >> (1 + kCfftShift)
const int kCifftShift = 14;
const int32_t kCifftRound = 1;

inline void SwapComplex(int16_t* data, int a, int b) {
  int32_t tmp;
  memcpy(&tmp, data + 2 * a, sizeof(tmp));
  memcpy(data + 2 * a, data + 2 * b, sizeof(tmp));
  memcpy(data + 2 * b, &tmp, sizeof(tmp));
}

}  // namespace

// In both transforms the twiddle of butterfly m in a stage of span l is
// exp(-+ 2 pi i m / (2 l)), read from the 1024-entry sine table at
// m * 512 / l (cosines a quarter period further on).

void KovraRtcSpl_ComplexBitReverse(int16_t* complex_data, int stages) {
  if (stages < 1 || stages > KOVRA_SPL_MAX_FFT_ORDER) return;
  if (stages == 7 || stages == 8) {
    const int16_t* pairs = stages == 7 ? KovraRTC::index_7 : KovraRTC::index_8;
    const int count = stages == 7 ? 112 : 240;
    for (int i = 0; i < count; i += 2) {
      SwapComplex(complex_data, pairs[i], pairs[i + 1]);
    }
    return;
  }
  const int n = 1 << stages;
  for (int i = 0; i < n; ++i) {
    int r = 0;
    for (int b = 0; b < stages; ++b) r |= ((i >> b) & 1) << (stages - 1 - b);
    if (i < r) SwapComplex(complex_data, i, r);
  }
}

int KovraRtcSpl_ComplexFFT(int16_t* frfi, int stages, int mode) {
  if (stages < 0 || stages > KOVRA_SPL_MAX_FFT_ORDER) return -1;
  const int n = 1 << stages;
  int k = 9;  // log2(1024) - 1: table step of the first stage's twiddles
  for (int l = 1; l < n; l <<= 1, --k) {
    const int istep = l << 1;
    for (int m = 0; m < l; ++m) {
      const int j = m << k;
      const int32_t wr = KovraRTC::kSinTable1024[j + 256];
      const int32_t wi = -KovraRTC::kSinTable1024[j];
      for (int i = m; i < n; i += istep) {
        const int jj = i + l;
        const int32_t xr = frfi[2 * jj];
        const int32_t xi = frfi[2 * jj + 1];
        int32_t qr = frfi[2 * i];
        int32_t qi = frfi[2 * i + 1];
        if (mode == 0) {
          // Q15 products truncated, then halved.
          const int32_t tr = (wr * xr - wi * xi) >> 15;
          const int32_t ti = (wr * xi + wi * xr) >> 15;
          frfi[2 * jj] = (int16_t)((qr - tr) >> 1);
          frfi[2 * jj + 1] = (int16_t)((qi - ti) >> 1);
          frfi[2 * i] = (int16_t)((qr + tr) >> 1);
          frfi[2 * i + 1] = (int16_t)((qi + ti) >> 1);
        } else {
          // Keep 14 more bits through the butterfly and round once.
          const int32_t tr = (wr * xr - wi * xi + kCfftRound) >> (15 - kCfftShift);
          const int32_t ti = (wr * xi + wi * xr + kCfftRound) >> (15 - kCfftShift);
          qr *= 1 << kCfftShift;
          qi *= 1 << kCfftShift;
          frfi[2 * jj] = (int16_t)((qr - tr + kCfftRound2) >> (1 + kCfftShift));
          frfi[2 * jj + 1] = (int16_t)((qi - ti + kCfftRound2) >> (1 + kCfftShift));
          frfi[2 * i] = (int16_t)((qr + tr + kCfftRound2) >> (1 + kCfftShift));
          frfi[2 * i + 1] = (int16_t)((qi + ti + kCfftRound2) >> (1 + kCfftShift));
        }
      }
    }
  }
  return 0;
}

int KovraRtcSpl_ComplexIFFT(int16_t* frfi, int stages, int mode) {
  if (stages < 0 || stages > KOVRA_SPL_MAX_FFT_ORDER) return -1;
  const int n = 1 << stages;
  int scale = 0;
  int k = 9;
  for (int l = 1; l < n; l <<= 1, --k) {
    // Block floating point: a butterfly can grow a value by 1 + sqrt(2), so
    // shift the stage down when the largest value would not fit afterwards.
    const int32_t peak = KovraRtcSpl_MaxAbsValueW16C(frfi, 2 * n);
    int shift = 0;
    if (peak > 13573) ++shift;
    if (peak > 27146) ++shift;
    scale += shift;
    const int32_t round2 = (int32_t)1 << (shift + kCifftShift - 1);

    const int istep = l << 1;
    for (int m = 0; m < l; ++m) {
      const int j = m << k;
      const int32_t wr = KovraRTC::kSinTable1024[j + 256];
      const int32_t wi = KovraRTC::kSinTable1024[j];
      for (int i = m; i < n; i += istep) {
        const int jj = i + l;
        const int32_t xr = frfi[2 * jj];
        const int32_t xi = frfi[2 * jj + 1];
        int32_t qr = frfi[2 * i];
        int32_t qi = frfi[2 * i + 1];
        if (mode == 0) {
          const int32_t tr = (wr * xr - wi * xi) >> 15;
          const int32_t ti = (wr * xi + wi * xr) >> 15;
          frfi[2 * jj] = (int16_t)((qr - tr) >> shift);
          frfi[2 * jj + 1] = (int16_t)((qi - ti) >> shift);
          frfi[2 * i] = (int16_t)((qr + tr) >> shift);
          frfi[2 * i + 1] = (int16_t)((qi + ti) >> shift);
        } else {
          const int32_t tr = (wr * xr - wi * xi + kCifftRound) >> (15 - kCifftShift);
          const int32_t ti = (wr * xi + wi * xr + kCifftRound) >> (15 - kCifftShift);
          qr *= 1 << kCifftShift;
          qi *= 1 << kCifftShift;
          frfi[2 * jj] = (int16_t)((qr - tr + round2) >> (shift + kCifftShift));
          frfi[2 * jj + 1] = (int16_t)((qi - ti + round2) >> (shift + kCifftShift));
          frfi[2 * i] = (int16_t)((qr + tr + round2) >> (shift + kCifftShift));
          frfi[2 * i + 1] = (int16_t)((qi + ti + round2) >> (shift + kCifftShift));
        }
      }
    }
  }
  return scale;
}

struct RealFFT* KovraRtcSpl_CreateRealFFTC(int order) {
  if (order < 0 || order > KOVRA_SPL_MAX_FFT_ORDER) return nullptr;
  struct RealFFT* self = (struct RealFFT*)malloc(sizeof(struct RealFFT));
  if (self == nullptr) return nullptr;
  self->order = order;
  return self;
}

void KovraRtcSpl_FreeRealFFTC(struct RealFFT* self) { free(self); }

int KovraRtcSpl_RealForwardFFTC(struct RealFFT* self,
                                const int16_t* real_data_in,
                                int16_t* complex_data_out) {
  if (self == nullptr || self->order < 0 ||
      self->order > KOVRA_SPL_MAX_FFT_ORDER) {
    return -1;
  }
  const int n = 1 << self->order;
  int16_t buffer[2 << KOVRA_SPL_MAX_FFT_ORDER];
  for (int i = 0; i < n; ++i) {
    buffer[2 * i] = real_data_in[i];
    buffer[2 * i + 1] = 0;
  }
  KovraRtcSpl_ComplexBitReverse(buffer, self->order);
  const int result = KovraRtcSpl_ComplexFFT(buffer, self->order, 1);
  // Bins 0 .. n/2; the rest is their mirror image.
  const int values = n == 1 ? 2 : n + 2;
  memcpy(complex_data_out, buffer, (size_t)values * sizeof(int16_t));
  return result;
}

int KovraRtcSpl_RealInverseFFTC(struct RealFFT* self,
                                const int16_t* complex_data_in,
                                int16_t* real_data_out) {
  if (self == nullptr || self->order < 0 ||
      self->order > KOVRA_SPL_MAX_FFT_ORDER) {
    return -1;
  }
  const int n = 1 << self->order;
  int16_t buffer[2 << KOVRA_SPL_MAX_FFT_ORDER];
  const int given = n == 1 ? 2 : n + 2;
  memcpy(buffer, complex_data_in, (size_t)given * sizeof(int16_t));
  // Bins above n/2 are the complex conjugates of the bins below.
  for (int i = n + 2; i < 2 * n; i += 2) {
    buffer[i] = complex_data_in[2 * n - i];
    buffer[i + 1] = (int16_t)-complex_data_in[2 * n - i + 1];
  }
  KovraRtcSpl_ComplexBitReverse(buffer, self->order);
  const int result = KovraRtcSpl_ComplexIFFT(buffer, self->order, 1);
  for (int i = 0; i < n; ++i) real_data_out[i] = buffer[2 * i];
  return result;
}
