// The content analysis measures, 16 pixels at a time (the region width is a
// multiple of 16 for this). They give exactly the sums of the plain loops.
#include "media/video_processing/content_analysis.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cmath>

namespace KovraRTC {

namespace {

// SSE2 has no 16-bit absolute value, so this takes the larger of x and -x. It holds for all values
// but -32768, and the inputs here stay within -1020 to 1020.
inline __m128i Abs16(__m128i x) { return _mm_max_epi16(x, _mm_sub_epi16(_mm_setzero_si128(), x)); }

// The aligned store needs the 16-byte alignment of lanes.
inline uint64_t Sum64(__m128i v) {
  alignas(16) uint64_t lanes[2];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[0] + lanes[1];
}

// The additions wrap modulo 2^32, just as the uint32_t sums of the plain loop do, so splitting a
// sum over four lanes doesn't change the result.
inline uint32_t Sum32(__m128i v) {
  alignas(16) uint32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
  return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

}  // namespace

// Gathers the same three sums as TemporalDiffMetric_C and then repeats its float steps, so a
// change to either must be made in both.
int32_t VPMContentAnalysis::TemporalDiffMetric_SSE2() {
  motion_magnitude_ = 0.0f;
  if (border_ >= height_ - border_) return 0;
  const int width_end = ((width_ - 2 * border_) & -16) + border_;
  const __m128i zero = _mm_setzero_si128();
  __m128i diff = zero, sum = zero, sq64 = zero;
  uint32_t num_pixels = 0;
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* cur = orig_frame_ + static_cast<size_t>(i) * orig_stride_;
    const uint8_t* prev = prev_frame_.get() + static_cast<size_t>(i) * width_;
    __m128i sq32 = zero;  // one row cannot overflow a 32-bit lane
    for (int j = border_; j < width_end; j += 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cur + j));
      const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + j));
      // The SAD instruction adds eight absolute byte differences into each 64-bit lane. Against
      // zero, as on the next line, it gives the plain sum of the pixels.
      diff = _mm_add_epi64(diff, _mm_sad_epu8(c, p));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(c, zero));
      const __m128i lo = _mm_unpacklo_epi8(c, zero);
      const __m128i hi = _mm_unpackhi_epi8(c, zero);
      // Multiplying the widened pixels by themselves and adding pairs puts four squares into each
      // lane per 16 pixels, at most 260,100. A lane therefore lasts for over 16,000 steps, a row
      // of more than 260,000 pixels.
      sq32 = _mm_add_epi32(sq32, _mm_madd_epi16(lo, lo));
      sq32 = _mm_add_epi32(sq32, _mm_madd_epi16(hi, hi));
    }
    // Interleaving with zero widens the row's four 32-bit sums to 64 bits, since the squares of a
    // whole frame can exceed 32.
    sq64 = _mm_add_epi64(sq64, _mm_unpacklo_epi32(sq32, zero));
    sq64 = _mm_add_epi64(sq64, _mm_unpackhi_epi32(sq32, zero));
    num_pixels += static_cast<uint32_t>(width_end - border_);
  }
  const uint32_t diff_sum = static_cast<uint32_t>(Sum64(diff));
  const uint32_t pixel_sum = static_cast<uint32_t>(Sum64(sum));
  const uint64_t pixel_sq_sum = Sum64(sq64);
  if (diff_sum == 0 || num_pixels == 0) return 0;
  const float n = static_cast<float>(num_pixels);
  const float mean = pixel_sum / n;
  const float contrast = pixel_sq_sum / n - mean * mean;
  if (contrast > 0.0f) motion_magnitude_ = (diff_sum / n) / std::sqrt(contrast);
  return 0;
}

// Vector form of ComputeSpatialMetrics_C, with the same region, row step and final scaling.
int32_t VPMContentAnalysis::ComputeSpatialMetrics_SSE2() {
  const int width_end = ((width_ - 2 * border_) & -16) + border_;
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  __m128i err = zero, err_v = zero, err_h = zero, sum = zero;
  for (int i = border_; i < height_ - border_; i += skip_num_) {
    const uint8_t* row = orig_frame_ + static_cast<size_t>(i) * orig_stride_;
    const uint8_t* up = row - orig_stride_;
    const uint8_t* down = row + orig_stride_;
    for (int j = border_; j < width_end; j += 16) {
      // The loads are unaligned because the left and right neighbours start one byte either side
      // of the block. With the border, the leftmost byte read is column 7 and the rightmost is
      // column width_end, still inside the row.
      const __m128i c8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j));
      const __m128i u8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(up + j));
      const __m128i d8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(down + j));
      const __m128i l8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j - 1));
      const __m128i r8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + j + 1));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(c8, zero));
      // Bytes are widened to 16 bits in two halves of eight, because 4 * c reaches 1020 and the
      // differences need a sign.
      for (int half = 0; half < 2; ++half) {
        const __m128i c = half ? _mm_unpackhi_epi8(c8, zero) : _mm_unpacklo_epi8(c8, zero);
        const __m128i u = half ? _mm_unpackhi_epi8(u8, zero) : _mm_unpacklo_epi8(u8, zero);
        const __m128i d = half ? _mm_unpackhi_epi8(d8, zero) : _mm_unpacklo_epi8(d8, zero);
        const __m128i l = half ? _mm_unpackhi_epi8(l8, zero) : _mm_unpacklo_epi8(l8, zero);
        const __m128i r = half ? _mm_unpackhi_epi8(r8, zero) : _mm_unpacklo_epi8(r8, zero);
        const __m128i ud = _mm_add_epi16(u, d);
        const __m128i lr = _mm_add_epi16(l, r);
        const __m128i c2 = _mm_slli_epi16(c, 1);
        const __m128i c4 = _mm_slli_epi16(c, 2);
        // Multiplying by ones adds neighbouring 16-bit values into 32-bit lanes, so 300 and 1020
        // become 1320. Accumulating in 16 bits would overflow after a few dozen large errors.
        err = _mm_add_epi32(err, _mm_madd_epi16(Abs16(_mm_sub_epi16(c4, _mm_add_epi16(ud, lr))), ones));
        err_v = _mm_add_epi32(err_v, _mm_madd_epi16(Abs16(_mm_sub_epi16(c2, ud)), ones));
        err_h = _mm_add_epi32(err_h, _mm_madd_epi16(Abs16(_mm_sub_epi16(c2, lr)), ones));
      }
    }
  }
  const uint32_t pixel_sum = static_cast<uint32_t>(Sum64(sum));
  // Black pixels in the whole region, or an empty region, would otherwise lead to a division by
  // zero.
  if (pixel_sum == 0) {
    spatial_pred_err_ = spatial_pred_err_h_ = spatial_pred_err_v_ = 0.0f;
    return 0;
  }
  const float s = static_cast<float>(pixel_sum);
  // The shift is applied to the complete total, as in the plain version; shifting each lane first
  // would round differently.
  spatial_pred_err_ = (Sum32(err) >> 2) / s;
  spatial_pred_err_h_ = (Sum32(err_h) >> 1) / s;
  spatial_pred_err_v_ = (Sum32(err_v) >> 1) / s;
  return 0;
}

}  // namespace KovraRTC

#endif  // __SSE2__
