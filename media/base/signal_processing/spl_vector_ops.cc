// Memory helpers, scaling, energy and vector arithmetic of the signal
// processing library.
#include <string.h>

#include "media/base/signal_processing/signal_processing.h"

namespace {

// x >> shift for shift >= 0 and x << -shift otherwise, wrapping like int32.
inline int32_t ShiftSigned(int32_t x, int shift) {
  // Shifting an int32 by 32 or more is undefined in C++, so this returns what repeated single
  // shifts would settle at, for example -1 for -5 shifted by 40.
  if (shift >= 32) return x < 0 ? -1 : 0;
  // A left shift of 32 or more pushes every bit out, so nothing of x remains.
  if (shift <= -32) return 0;
  return KovraRtcSpl_ShiftW32(x, shift);
}

}  // namespace

// ---------------------------------------------------------------- memory

void KovraRtcSpl_MemSetW16(int16_t* ptr, int16_t set_value, int length) {
  for (int i = 0; i < length; ++i) ptr[i] = set_value;
}

void KovraRtcSpl_MemSetW32(int32_t* ptr, int32_t set_value, int length) {
  for (int i = 0; i < length; ++i) ptr[i] = set_value;
}

// dest must point at the last element of the destination, since it steps down while source steps
// up: {1, 2, 3} with dest = buf + 2 leaves {3, 2, 1} in buf.
void KovraRtcSpl_MemCpyReversedOrder(int16_t* dest, const int16_t* source,
                                     int length) {
  for (int i = 0; i < length; ++i) *dest-- = source[i];
}

int16_t KovraRtcSpl_CopyFromEndW16(const int16_t* in_vector,
                                   int16_t in_vector_length, int16_t samples,
                                   int16_t* out_vector) {
  // Copying more than the input holds would read in front of it.
  if (samples < 0 || samples > in_vector_length) return -1;
  // memcpy requires valid pointers even for zero bytes, so an empty copy bypasses it. The two
  // ranges must not overlap.
  if (samples > 0) {
    memcpy(out_vector, in_vector + (in_vector_length - samples),
           (size_t)samples * sizeof(int16_t));
  }
  return samples;
}

// The return value repeats length, even when a negative length made the fill write nothing.
int16_t KovraRtcSpl_ZerosArrayW16(int16_t* vector, int16_t length) {
  KovraRtcSpl_MemSetW16(vector, 0, length);
  return length;
}

int16_t KovraRtcSpl_ZerosArrayW32(int32_t* vector, int16_t length) {
  KovraRtcSpl_MemSetW32(vector, 0, length);
  return length;
}

int16_t KovraRtcSpl_OnesArrayW16(int16_t* vector, int16_t length) {
  KovraRtcSpl_MemSetW16(vector, 1, length);
  return length;
}

int16_t KovraRtcSpl_OnesArrayW32(int32_t* vector, int16_t length) {
  KovraRtcSpl_MemSetW32(vector, 1, length);
  return length;
}

// ------------------------------------------------------ scaling and energy

int16_t KovraRtcSpl_GetScalingSquare(const int16_t* in_vector,
                                     int in_vector_length, int times) {
  if (in_vector == nullptr || in_vector_length <= 0) return 0;
  const int16_t nbits = KovraRtcSpl_GetSizeInBits((uint32_t)(times < 0 ? 0 : times));
  const int32_t smax = KovraRtcSpl_MaxAbsValueW16C(in_vector, in_vector_length);
  // Silence needs no scaling, and returning here keeps zero away from NormW32.
  if (smax == 0) return 0;
  // smax is at most 32768, so its square fits int32; t is the headroom, meaning the square lies
  // below 2^(31 - t).
  const int16_t t = KovraRtcSpl_NormW32(smax * smax);
  // With times below 2^nbits, a right shift by nbits - t keeps the sum of that many squares below
  // 2^31. For 160 samples peaking at 20000, nbits is 8, 4e8 has t = 2 and the shift is 6: 160 *
  // 6250000 = 1e9 fits.
  return (int16_t)(t > nbits ? 0 : nbits - t);
}

// The true energy is about the result times 2^scale_factor. scale_factor is written
// unconditionally, and an empty vector gives 0 for both.
int32_t KovraRtcSpl_Energy(const int16_t* vector, int vector_length,
                           int* scale_factor) {
  const int scaling =
      KovraRtcSpl_GetScalingSquare(vector, vector_length, vector_length);
  uint32_t energy = 0;
  for (int i = 0; i < vector_length; ++i) {
    // Shifting each square before adding it is what keeps the total within 31 bits, so the cast
    // back to int32 stays non-negative.
    energy += (uint32_t)(((int32_t)vector[i] * vector[i]) >> scaling);
  }
  *scale_factor = scaling;
  return (int32_t)energy;
}

int32_t KovraRtcSpl_DotProductWithScale(const int16_t* vector1,
                                        const int16_t* vector2, int length,
                                        int scaling) {
  // Unsigned accumulation makes an overflowing sum wrap instead of being undefined; the caller
  // picks a scaling large enough to prevent the wrap.
  uint32_t sum = 0;
  for (int i = 0; i < length; ++i) {
    // Low bits are dropped per product, not from the total: products 3 and 3 with scaling 1 add up
    // to 1 + 1 = 2, not 3.
    sum += (uint32_t)ShiftSigned((int32_t)vector1[i] * vector2[i], scaling);
  }
  return (int32_t)sum;
}

// ----------------------------------------------------------- arithmetic

void KovraRtcSpl_VectorBitShiftW16(int16_t* res, int16_t length,
                                   const int16_t* in, int16_t right_shifts) {
  for (int i = 0; i < length; ++i) {
    // The cast keeps the low 16 bits without saturating: 20000 with right_shifts -1 becomes 40000
    // and is stored as -25536.
    res[i] = (int16_t)ShiftSigned(in[i], right_shifts);
  }
}

void KovraRtcSpl_VectorBitShiftW32(int32_t* out_vector, int16_t vector_length,
                                   const int32_t* in_vector,
                                   int16_t right_shifts) {
  for (int i = 0; i < vector_length; ++i) {
    out_vector[i] = ShiftSigned(in_vector[i], right_shifts);
  }
}

void KovraRtcSpl_VectorBitShiftW32ToW16(int16_t* out, int length,
                                        const int32_t* in, int right_shifts) {
  for (int i = 0; i < length; ++i) {
    if (right_shifts >= 0) {
      // The clamp follows the shift: 100000 with right_shifts 1 becomes 50000 and is stored as
      // 32767.
      out[i] = KovraRtcSpl_SatW32ToW16(ShiftSigned(in[i], right_shifts));
    } else {
      // Saturate the true left-shifted value, not a wrapped one.
      const int s = -right_shifts > 40 ? 40 : -right_shifts;
      out[i] = KovraRtcSpl_SatW32ToW16(
          KovraRtcSpl_SatW64ToW32((int64_t)in[i] * ((int64_t)1 << s)));
    }
  }
}

// gain is fixed point with right_shifts fraction bits: 8192 with 14 shifts halves the signal.
// Results outside int16 wrap; ScaleVectorWithSat is the variant that clamps them.
void KovraRtcSpl_ScaleVector(const int16_t* in_vector, int16_t* out_vector,
                             int16_t gain, int16_t vector_length,
                             int16_t right_shifts) {
  for (int i = 0; i < vector_length; ++i) {
    out_vector[i] = (int16_t)ShiftSigned((int32_t)in_vector[i] * gain, right_shifts);
  }
}

void KovraRtcSpl_ScaleVectorWithSat(const int16_t* in_vector,
                                    int16_t* out_vector, int16_t gain,
                                    int16_t vector_length,
                                    int16_t right_shifts) {
  for (int i = 0; i < vector_length; ++i) {
    // A product of two int16 values fits int32, so with a non-negative shift nothing is lost
    // before the clamp: 20000 * 2 unshifted gives 32767 here.
    out_vector[i] = KovraRtcSpl_SatW32ToW16(
        ShiftSigned((int32_t)in_vector[i] * gain, right_shifts));
  }
}

// Each product has its own shift, applied before the addition, so the two gains may use different
// Q formats. The sum is cut to its low 16 bits, not saturated.
void KovraRtcSpl_ScaleAndAddVectors(const int16_t* in1, int16_t gain1,
                                    int right_shifts1, const int16_t* in2,
                                    int16_t gain2, int right_shifts2,
                                    int16_t* out, int vector_length) {
  for (int i = 0; i < vector_length; ++i) {
    out[i] = (int16_t)(ShiftSigned((int32_t)gain1 * in1[i], right_shifts1) +
                       ShiftSigned((int32_t)gain2 * in2[i], right_shifts2));
  }
}

int KovraRtcSpl_ScaleAndAddVectorsWithRoundC(const int16_t* in_vector1,
                                             int16_t in_vector1_scale,
                                             const int16_t* in_vector2,
                                             int16_t in_vector2_scale,
                                             int right_shifts,
                                             int16_t* out_vector, int length) {
  // Negative shifts are rejected here, unlike in the other routines, and a failing call leaves
  // out_vector untouched.
  if (in_vector1 == nullptr || in_vector2 == nullptr ||
      out_vector == nullptr || length <= 0 || right_shifts < 0) {
    return -1;
  }
  // The cap keeps the 64-bit shifts below defined; for counts this large the rounded result is 0
  // anyway.
  const int shift = right_shifts > 62 ? 62 : right_shifts;
  // Half of the divisor, and 0 for a zero shift. With shift 2 a sum of 7 gives (7 + 2) >> 2 = 2,
  // and -6 gives -1, so halves round upwards.
  const int64_t round = ((int64_t)1 << shift) >> 1;
  for (int i = 0; i < length; ++i) {
    const int32_t sum = KovraRtcSpl_AddWrapW32(
        (int32_t)in_vector1[i] * in_vector1_scale,
        (int32_t)in_vector2[i] * in_vector2_scale);
    // round is 64-bit, so adding it cannot overflow; the casts then keep the low 16 bits without
    // saturation.
    out_vector[i] = (int16_t)(uint16_t)(uint64_t)((sum + round) >> shift);
  }
  return 0;
}

void KovraRtcSpl_ElementwiseVectorMult(int16_t* out, const int16_t* in,
                                       const int16_t* win,
                                       int16_t vector_length,
                                       int16_t right_shifts) {
  for (int i = 0; i < vector_length; ++i) {
    out[i] = (int16_t)ShiftSigned((int32_t)in[i] * win[i], right_shifts);
  }
}

// win must point at the last window element, because it is read backwards while in and out run
// forwards.
void KovraRtcSpl_ReverseOrderMultArrayElements(int16_t* out,
                                               const int16_t* in,
                                               const int16_t* win,
                                               int16_t vector_length,
                                               int16_t right_shifts) {
  for (int i = 0; i < vector_length; ++i) {
    out[i] = (int16_t)ShiftSigned((int32_t)in[i] * *win--, right_shifts);
  }
}

void KovraRtcSpl_AddVectorsAndShift(int16_t* out, const int16_t* in1,
                                    const int16_t* in2, int16_t vector_length,
                                    int16_t right_shifts) {
  for (int i = 0; i < vector_length; ++i) {
    // The sum is formed in 32 bits, so 30000 + 30000 with one shift gives 30000 instead of
    // wrapping first.
    out[i] = (int16_t)ShiftSigned((int32_t)in1[i] + in2[i], right_shifts);
  }
}

// add_constant is added before the shift, so it is in the scale of the product and can carry the
// rounding term: in 5, gain 3, constant 4 and 3 shifts give 19 >> 3 = 2.
void KovraRtcSpl_AffineTransformVector(int16_t* out, const int16_t* in,
                                       int16_t gain, int32_t add_constant,
                                       int16_t right_shifts,
                                       int vector_length) {
  for (int i = 0; i < vector_length; ++i) {
    out[i] = (int16_t)ShiftSigned(
        KovraRtcSpl_AddWrapW32((int32_t)in[i] * gain, add_constant),
        right_shifts);
  }
}

// Accumulates into out, which must already hold valid samples. Only the affine term is shifted,
// and the new sum wraps to int16.
void KovraRtcSpl_AddAffineVectorToVector(int16_t* out, const int16_t* in,
                                         int16_t gain, int32_t add_constant,
                                         int16_t right_shifts,
                                         int vector_length) {
  for (int i = 0; i < vector_length; ++i) {
    out[i] = (int16_t)(out[i] +
                       ShiftSigned(KovraRtcSpl_AddWrapW32((int32_t)in[i] * gain,
                                                          add_constant),
                                   right_shifts));
  }
}
