// Four-wide variants of the canceller's filter kernels: four bins per step,
// each bin computed with the C kernels' expressions in the same order (no
// fused multiply-add), so the results are the same bits.
#include "media/audio_processing/aec/aec_core.h"

#if defined(KOVRA_HAVE_AEC_SSE2)

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "media/audio_processing/aec/aec_rdft.h"
#include "media/audio_processing/aec/aec_sse2.h"

namespace {

// The far-end block of partition i in the circular spectrum history.
inline int FarPosition(const AecCoreState* aec, int i) {
  int xPos = (i + aec->xfBufBlockPos) * PART_LEN1;
  if (i + aec->xfBufBlockPos >= aec->num_partitions) xPos -= aec->num_partitions * PART_LEN1;
  return xPos;
}

}  // namespace

void KovraRtcAec_FilterFar_SSE2(AecCoreState* aec, float yf[2][PART_LEN1]) {
  for (int i = 0; i < aec->num_partitions; ++i) {
    const int xPos = FarPosition(aec, i);
    const int pos = i * PART_LEN1;
    const float* xr = &aec->xfBuf[0][xPos];
    const float* xi = &aec->xfBuf[1][xPos];
    const float* wr = &aec->wfBuf[0][pos];
    const float* wi = &aec->wfBuf[1][pos];
    int j = 0;
    for (; j + 3 < PART_LEN1; j += 4) {
      const __m128 a = _mm_loadu_ps(xr + j), b = _mm_loadu_ps(xi + j);
      const __m128 c = _mm_loadu_ps(wr + j), d = _mm_loadu_ps(wi + j);
      const __m128 re = _mm_sub_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, d));
      const __m128 im = _mm_add_ps(_mm_mul_ps(a, d), _mm_mul_ps(b, c));
      _mm_storeu_ps(&yf[0][j], _mm_add_ps(_mm_loadu_ps(&yf[0][j]), re));
      _mm_storeu_ps(&yf[1][j], _mm_add_ps(_mm_loadu_ps(&yf[1][j]), im));
    }
    for (; j < PART_LEN1; ++j) {
      yf[0][j] += MulRe(xr[j], xi[j], wr[j], wi[j]);
      yf[1][j] += MulIm(xr[j], xi[j], wr[j], wi[j]);
    }
  }
}

void KovraRtcAec_ScaleErrorSignal_SSE2(AecCoreState* aec, float ef[2][PART_LEN1]) {
  const __m128 tiny = _mm_set1_ps(1e-10f);
  const __m128 thresh = _mm_set1_ps(aec->errThresh);
  const __m128 mu = _mm_set1_ps(aec->mu);
  int i = 0;
  for (; i + 3 < PART_LEN1; i += 4) {
    const __m128 pow = _mm_add_ps(_mm_loadu_ps(&aec->xPow[i]), tiny);
    __m128 re = _mm_div_ps(_mm_loadu_ps(&ef[0][i]), pow);
    __m128 im = _mm_div_ps(_mm_loadu_ps(&ef[1][i]), pow);
    const __m128 absEf = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    // Bins above the threshold are scaled down to it; the others keep
    // their value (selected, not multiplied by one).
    const __m128 over = _mm_cmpgt_ps(absEf, thresh);
    const __m128 g = _mm_div_ps(thresh, _mm_add_ps(absEf, tiny));
    re = _mm_or_ps(_mm_and_ps(over, _mm_mul_ps(re, g)), _mm_andnot_ps(over, re));
    im = _mm_or_ps(_mm_and_ps(over, _mm_mul_ps(im, g)), _mm_andnot_ps(over, im));
    _mm_storeu_ps(&ef[0][i], _mm_mul_ps(re, mu));
    _mm_storeu_ps(&ef[1][i], _mm_mul_ps(im, mu));
  }
  for (; i < PART_LEN1; ++i) {
    ef[0][i] /= (aec->xPow[i] + 1e-10f);
    ef[1][i] /= (aec->xPow[i] + 1e-10f);
    float absEf = std::sqrt(ef[0][i] * ef[0][i] + ef[1][i] * ef[1][i]);
    if (absEf > aec->errThresh) {
      absEf = aec->errThresh / (absEf + 1e-10f);
      ef[0][i] *= absEf;
      ef[1][i] *= absEf;
    }
    ef[0][i] *= aec->mu;
    ef[1][i] *= aec->mu;
  }
}

void KovraRtcAec_FilterAdaptation_SSE2(AecCoreState* aec, float* fft, float ef[2][PART_LEN1]) {
  const __m128 scale = _mm_set1_ps(2.0f / PART_LEN2);
  for (int i = 0; i < aec->num_partitions; ++i) {
    const int xPos = FarPosition(aec, i);
    const int pos = i * PART_LEN1;
    const float* xr = &aec->xfBuf[0][xPos];
    const float* xi = &aec->xfBuf[1][xPos];
    // Gradient: conj(X) E, packed for the inverse transform.
    for (int j = 0; j < PART_LEN; j += 4) {
      const __m128 a = _mm_loadu_ps(xr + j);
      const __m128 b = Negate(_mm_loadu_ps(xi + j));
      const __m128 c = _mm_loadu_ps(&ef[0][j]), d = _mm_loadu_ps(&ef[1][j]);
      const __m128 re = _mm_sub_ps(_mm_mul_ps(a, c), _mm_mul_ps(b, d));
      const __m128 im = _mm_add_ps(_mm_mul_ps(a, d), _mm_mul_ps(b, c));
      _mm_storeu_ps(fft + 2 * j, _mm_unpacklo_ps(re, im));
      _mm_storeu_ps(fft + 2 * j + 4, _mm_unpackhi_ps(re, im));
    }
    fft[1] = MulRe(xr[PART_LEN], -xi[PART_LEN], ef[0][PART_LEN], ef[1][PART_LEN]);
    aec_rdft_inverse_128(fft);
    // Keep the gradient causal: one partition long.
    memset(fft + PART_LEN, 0, sizeof(float) * PART_LEN);
    for (int j = 0; j < PART_LEN; j += 4) _mm_storeu_ps(fft + j, _mm_mul_ps(_mm_loadu_ps(fft + j), scale));
    aec_rdft_forward_128(fft);
    float* wr = &aec->wfBuf[0][pos];
    float* wi = &aec->wfBuf[1][pos];
    // Bins 0 and 64 are packed in fft[0] and fft[1]; their imaginary parts
    // stay as they are.
    wr[0] += fft[0];
    wr[PART_LEN] += fft[1];
    for (int j = 1; j < 4; ++j) {
      wr[j] += fft[2 * j];
      wi[j] += fft[2 * j + 1];
    }
    for (int j = 4; j < PART_LEN; j += 4) {
      const __m128 lo = _mm_loadu_ps(fft + 2 * j);
      const __m128 hi = _mm_loadu_ps(fft + 2 * j + 4);
      const __m128 re = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 im = _mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1));
      _mm_storeu_ps(wr + j, _mm_add_ps(_mm_loadu_ps(wr + j), re));
      _mm_storeu_ps(wi + j, _mm_add_ps(_mm_loadu_ps(wi + j), im));
    }
  }
}

void KovraRtcAec_FarPower_SSE2(const AecCoreState* aec, float xPow[PART_LEN1]) {
  // Partitions outer, bins inner: each bin's sum still runs over the
  // partitions in order, four bins per step instead of one strided walk per
  // bin.
  __m128 acc[PART_LEN / 4];
  for (int j = 0; j < PART_LEN / 4; ++j) acc[j] = _mm_setzero_ps();
  float last = 0;
  for (int k = 0; k < aec->num_partitions; ++k) {
    const float* xr = &aec->xfBuf[0][k * PART_LEN1];
    const float* xi = &aec->xfBuf[1][k * PART_LEN1];
    for (int j = 0; j < PART_LEN / 4; ++j) {
      const __m128 re = _mm_loadu_ps(xr + 4 * j);
      const __m128 im = _mm_loadu_ps(xi + 4 * j);
      acc[j] = _mm_add_ps(acc[j], _mm_add_ps(_mm_mul_ps(re, re), _mm_mul_ps(im, im)));
    }
    last += xr[PART_LEN] * xr[PART_LEN] + xi[PART_LEN] * xi[PART_LEN];
  }
  for (int j = 0; j < PART_LEN / 4; ++j) _mm_storeu_ps(xPow + 4 * j, acc[j]);
  xPow[PART_LEN] = last;
}

#endif  // KOVRA_HAVE_AEC_SSE2
