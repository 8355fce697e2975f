// Modulated lapped transform: windowing, block exponent and overlap around
// the type-IV DCTs.
#include "media/codecs/g7221c/g7221c.h"
#include "media/codecs/g7221c/g7221c_basic_op.h"
#include "media/codecs/g7221c/g7221c_tables.h"

namespace g7221c {

// Folds the previous and the new frame, 2 * dct_length samples, into dct_length windowed values,
// scales and transforms them. The result is the exponent: coefs come out 2^result times their
// unscaled size. old_samples then holds the new frame.
int16_t samples_to_rmlt_coefs(const int16_t* new_samples, int16_t* old_samples, int16_t* coefs,
                              int16_t dct_length) {
  Word16 windowed_data[kMaxFrameSize];
  Word16 half_dct_size = shr(dct_length, 1);
  const int16_t* window =
      dct_length == kFrameSize7k ? kG7221cAnalysisWindow320 : kG7221cAnalysisWindow640;

  // First half: the history, folded about its middle.
  Word16* dst_ptr = windowed_data;
  // Both pairs of pointers start in the middle and move apart, so for 640 the first value is
  // w[319] * old[319] + w[320] * old[320].
  const Word16* win_high = window + half_dct_size;
  const Word16* win_low = win_high;
  const Word16* sam_high = old_samples + half_dct_size;
  const Word16* sam_low = sam_high;
  for (Word16 vals_left = half_dct_size; vals_left > 0; vals_left--) {
    Word32 acca = 0;
    acca = L_mac(acca, *--win_low, *--sam_low);
    acca = L_mac(acca, *win_high++, *sam_high++);
    *dst_ptr++ = g_round(acca);
  }

  // Second half: the new samples, folded the other way.
  sam_low = new_samples;
  // The first loop left the window pointers at its two ends, and they now move inward: the first
  // value is w[639] * new[0] - w[0] * new[639].
  sam_high = new_samples + dct_length;
  for (Word16 vals_left = half_dct_size; vals_left > 0; vals_left--) {
    Word32 acca = 0;
    acca = L_mac(acca, *--win_high, *sam_low++);
    acca = L_mac(acca, negate(*win_low++), *--sam_high);
    *dst_ptr++ = g_round(acca);
  }

  for (Word16 i = 0; i < dct_length; i++) old_samples[i] = new_samples[i];

  // Block exponent: bring the largest windowed value near 14000.
  Word16 max_abs = 0;
  for (Word16 i = 0; i < dct_length; i++) {
    Word16 a = abs_s(windowed_data[i]);
    if (sub(a, max_abs) > 0) max_abs = a;
  }
  Word16 mag_shift;
  if (sub(max_abs, 14000) >= 0) {
    mag_shift = 0;
  } else {
    // A peak of 1000 gives 19174000 >> 20 = 18, norm_s 10 and exponent 4, so it becomes 16000.
    // Peaks up to 53 scale to 0, where norm_s is 0, and take the largest exponent, 9.
    Word16 temp = sub(max_abs, 438) < 0 ? add(max_abs, 1) : max_abs;
    Word32 accb = L_mult(temp, 9587);
    Word16 scaled = extract_l(L_shr(accb, 20));
    Word16 n = norm_s(scaled);
    mag_shift = n == 0 ? 9 : sub(n, 6);
  }
  Word32 acca = 0;
  // A frame with large values throughout gives up one bit of scale: for 640 values, the sum over
  // 128 is about five times their mean. This is also how the exponent can reach -1.
  for (Word16 i = 0; i < dct_length; i++) acca = L_add(acca, abs_s(windowed_data[i]));
  acca = L_shr(acca, 7);
  if (max_abs < acca) mag_shift = sub(mag_shift, 1);

  if (mag_shift > 0) {
    for (Word16 i = 0; i < dct_length; i++) windowed_data[i] = shl(windowed_data[i], mag_shift);
  } else if (mag_shift < 0) {
    Word16 n = negate(mag_shift);
    for (Word16 i = 0; i < dct_length; i++) windowed_data[i] = shr(windowed_data[i], n);
  }

  dct_type_iv_a(windowed_data, coefs, dct_length);
  return mag_shift;
}

void rmlt_coefs_to_samples(const int16_t* coefs, int16_t* old_samples, int16_t* out_samples,
                           int16_t dct_length, int16_t mag_shift) {
  Word16 new_samples[kMaxFrameSize];
  Word16 half_dct_size = shr(dct_length, 1);

  dct_type_iv_s(coefs, new_samples, dct_length);

  if (mag_shift > 0) {
    // Takes the block exponent off again: a shift of 4 divides by 16.
    for (Word16 i = 0; i < dct_length; i++) new_samples[i] = shr(new_samples[i], mag_shift);
  } else if (mag_shift < 0) {
    Word16 n = negate(mag_shift);
    for (Word16 i = 0; i < dct_length; i++) new_samples[i] = shl(new_samples[i], n);
  }

  const int16_t* window =
      dct_length == kFrameSize7k ? kG7221cSynthesisWindow320 : kG7221cSynthesisWindow640;
  // The pointers carry over between the two loops. new_samples is read backwards from its middle,
  // then forwards from its start; the saved half runs forwards, then backwards with its sign
  // turned.
  const Word16* win_new = window;
  const Word16* win_old = window + dct_length;
  const Word16* old_ptr = old_samples;
  const Word16* new_ptr = new_samples + half_dct_size;
  Word16* out_ptr = out_samples;

  for (Word16 vals_left = half_dct_size; vals_left > 0; vals_left--) {
    Word32 sum = 0;
    sum = L_mac(sum, *win_new++, *--new_ptr);
    sum = L_mac(sum, *--win_old, *old_ptr++);
    *out_ptr++ = g_round(L_shl(sum, 2));
  }
  for (Word16 vals_left = half_dct_size; vals_left > 0; vals_left--) {
    Word32 sum = 0;
    sum = L_mac(sum, *win_new++, *new_ptr++);
    sum = L_mac(sum, negate(*--win_old), *--old_ptr);
    *out_ptr++ = g_round(L_shl(sum, 2));
  }

  // Both loops read the saved half, so it is replaced only now. This second half of new_samples
  // has had no part in the output yet.
  for (Word16 i = 0; i < half_dct_size; i++) old_samples[i] = new_samples[half_dct_size + i];
}

}  // namespace g7221c
