// Fast type-IV DCT: log2(N / 10) stages of sum/difference butterflies, N / 10
// ten-point DCT-IV cores, then the same number of rotation stages.
#include "media/codecs/g7221c/g7221c.h"
#include "media/codecs/g7221c/g7221c_basic_op.h"
#include "media/codecs/g7221c/g7221c_tables.h"

namespace g7221c {
namespace {

// Computes the forward (analysis) and inverse (synthesis) transforms for frames of 320 or 640
// samples in fixed point. Each entry point runs its own butterfly stages, which split the frame
// into ever smaller sets until blocks of ten remain, then shares RunCores and RunRotations, which
// transform the blocks and merge them back into one spectrum. Stages alternate between two local
// buffers because none of them can work in place. The two directions differ in tables, scaling,
// and where bias or dither is added.
constexpr int kCoreSize = 10;
// One more than the exponent of two, because the stage loops run set_count_log between 0 and
// dct_length_log - 2. That makes five stages for 320 and six for 640.
constexpr Word16 kDctLengthLog7k = 6;   // 320 = 10 * 2^5
constexpr Word16 kDctLengthLog14k = 7;  // 640 = 10 * 2^6

typedef const int16_t (*RotationTable)[2];

// Indexed by rotation stage, smallest set first. A set of span 20 uses ten cosine/sine pairs, so
// each table serves sets of twice the length in its name, and the last table is reached only by
// the 640 transform.
const RotationTable kAnalysisRotations[6] = {kG7221cRotationA10, kG7221cRotationA20,
                                             kG7221cRotationA40, kG7221cRotationA80,
                                             kG7221cRotationA160, kG7221cRotationA320};
const RotationTable kSynthesisRotations[6] = {kG7221cRotationS10, kG7221cRotationS20,
                                              kG7221cRotationS40, kG7221cRotationS80,
                                              kG7221cRotationS160, kG7221cRotationS320};

// Ten-point cores over every block of ten.
void RunCores(const Word16* in, Word16* out, Word16 dct_length, const int16_t (*core)[10]) {
  for (Word16 base = 0; base < dct_length; base = static_cast<Word16>(base + kCoreSize)) {
    const Word16* pair = in + base;
    for (int k = 0; k < kCoreSize; k++) {
      Word32 sum = 0;
      for (int i = 0; i < kCoreSize; i++) sum = L_mac(sum, pair[i], core[i][k]);
      out[base + k] = g_round(sum);
    }
  }
}

// The rotation stages; `synthesis` selects the synthesis side's scaling.
void RunRotations(Word16* in_buffer, Word16* out_buffer, Word16* output, Word16 dct_length,
                  Word16 dct_length_log, const RotationTable* tables, bool synthesis) {
  const RotationTable* table_ptr = tables;
  for (Word16 set_count_log = static_cast<Word16>(dct_length_log - 2); set_count_log >= 0;
       set_count_log--) {
    Word16 set_span = shr(dct_length, set_count_log);
    Word16 set_count = shl(1, set_count_log);
    Word16* next_in_base = in_buffer;
    // Only the last stage, with a single set, writes to the caller's output; earlier results stay
    // in the scratch buffers.
    Word16* next_out_base = set_count_log == 0 ? output : out_buffer;
    for (Word16 sets_left = set_count; sets_left > 0; sets_left--) {
      Word16* in_ptr_low = next_in_base;
      Word16* in_ptr_high = in_ptr_low + shr(set_span, 1);
      next_in_base += set_span;
      Word16* out_ptr_low = next_out_base;
      next_out_base += set_span;
      Word16* out_ptr_high = next_out_base;
      const int16_t(*cos_msin)[2] = *table_ptr;
      // Inputs are read upwards from the start and the middle of the set, while outputs are
      // written from both ends towards the centre. Each pass uses two table rows and produces four
      // values, so span 20 takes five passes.
      do {
        Word16 in_low_even = *in_ptr_low++;
        Word16 in_low_odd = *in_ptr_low++;
        Word16 in_high_even = *in_ptr_high++;
        Word16 in_high_odd = *in_ptr_high++;
        Word16 cos_even = cos_msin[0][0];
        Word16 msin_even = cos_msin[0][1];
        Word16 cos_odd = cos_msin[1][0];
        Word16 msin_odd = cos_msin[1][1];
        cos_msin += 2;

        Word32 sum = 0;
        sum = L_mac(sum, cos_even, in_low_even);
        sum = L_mac(sum, negate(msin_even), in_high_even);
        // Synthesis doubles the 32-bit sum before rounding, which keeps one more bit of precision
        // than doubling the rounded result would.
        Word16 out_low_even = g_round(synthesis ? L_shl(sum, 1) : sum);

        sum = 0;
        sum = L_mac(sum, msin_even, in_low_even);
        sum = L_mac(sum, cos_even, in_high_even);
        Word16 out_high_even = g_round(synthesis ? L_shl(sum, 1) : sum);

        // Odd positions use the opposite sign for the high-half terms: low adds the sine product
        // here, and high subtracts the cosine product below.
        sum = 0;
        sum = L_mac(sum, cos_odd, in_low_odd);
        sum = L_mac(sum, msin_odd, in_high_odd);
        Word16 out_low_odd = g_round(synthesis ? L_shl(sum, 1) : sum);

        sum = 0;
        sum = L_mac(sum, msin_odd, in_low_odd);
        sum = L_mac(sum, negate(cos_odd), in_high_odd);
        Word16 out_high_odd = g_round(synthesis ? L_shl(sum, 1) : sum);

        *out_ptr_low++ = out_low_even;
        *--out_ptr_high = out_high_even;
        *out_ptr_low++ = out_low_odd;
        *--out_ptr_high = out_high_odd;
      } while (out_ptr_low < out_ptr_high);
    }
    Word16* swap = in_buffer;
    in_buffer = out_buffer;
    out_buffer = swap;
    table_ptr++;
  }
}

}  // namespace

// dct_length must be 320 or 640, since any other value is handled as 640. The input array is
// modified for 320, where the bias is added in place. Output is written only in the final stage,
// from local buffers, so it may be the same array as input.
void dct_type_iv_a(int16_t* input, int16_t* output, int16_t dct_length) {
  Word16 buffer_a[kMaxFrameSize], buffer_b[kMaxFrameSize], buffer_c[kMaxFrameSize];
  Word16 dct_length_log;
  if (dct_length == kFrameSize7k) {
    dct_length_log = kDctLengthLog7k;
    for (Word16 i = 0; i < dct_length; i++) input[i] = add(input[i], kG7221cAnalysisBias320[i]);
  } else {
    dct_length_log = kDctLengthLog14k;
  }

  // Sum/difference butterflies, halving at each stage to keep headroom.
  Word16* in_buffer = input;
  Word16* out_buffer = buffer_a;
  for (Word16 set_count_log = 0; set_count_log <= dct_length_log - 2; set_count_log++) {
    Word16 set_span = shr(dct_length, set_count_log);
    Word16 set_count = shl(1, set_count_log);
    Word16* in_ptr = in_buffer;
    Word16* next_out_base = out_buffer;
    for (Word16 sets_left = set_count; sets_left > 0; sets_left--) {
      Word16* out_ptr_low = next_out_base;
      next_out_base += set_span;
      Word16* out_ptr_high = next_out_base;
      do {
        // The sum is formed in 32 bits and then halved, so it cannot overflow. Inputs 5 and 2 give
        // 7 and 3, stored as 3 and 1.
        Word16 in_val_low = *in_ptr++;
        Word16 in_val_high = *in_ptr++;
        *out_ptr_low++ = extract_l(L_shr(L_add(in_val_low, in_val_high), 1));
        *--out_ptr_high = extract_l(L_shr(L_sub(in_val_low, in_val_high), 1));
      } while (out_ptr_low < out_ptr_high);
    }
    in_buffer = out_buffer;
    out_buffer = out_buffer == buffer_a ? buffer_b : buffer_a;
  }

  RunCores(in_buffer, buffer_c, dct_length, kG7221cDctCoreA);
  // The core results go back into in_buffer so that the rotations again have two separate buffers
  // to alternate between.
  for (Word16 i = 0; i < dct_length; i++) in_buffer[i] = buffer_c[i];
  RunRotations(in_buffer, out_buffer, output, dct_length, dct_length_log, kAnalysisRotations,
               false);
}

void dct_type_iv_s(const int16_t* input, int16_t* output, int16_t dct_length) {
  Word16 buffer_a[kMaxFrameSize], buffer_b[kMaxFrameSize], buffer_c[kMaxFrameSize];
  Word16 dct_length_log;
  const int16_t* dither;
  if (dct_length == kFrameSize7k) {
    dct_length_log = kDctLengthLog7k;
    dither = kG7221cSynthesisDither320;
  } else {
    dct_length_log = kDctLengthLog14k;
    dither = kG7221cSynthesisDither640;
  }

  // Sum/difference butterflies; the first stage halves with a dither bit, the
  // later ones keep full scale.
  const Word16* in_ptr_base = input;
  Word16* out_buffer = buffer_a;
  Word16* in_buffer = nullptr;
  int dither_index = 0;
  for (Word16 set_count_log = 0; set_count_log <= dct_length_log - 2; set_count_log++) {
    Word16 set_span = shr(dct_length, set_count_log);
    Word16 set_count = shl(1, set_count_log);
    const Word16* in_ptr = set_count_log == 0 ? in_ptr_base : in_buffer;
    Word16* next_out_base = out_buffer;
    for (Word16 sets_left = set_count; sets_left > 0; sets_left--) {
      Word16* out_ptr_low = next_out_base;
      next_out_base += set_span;
      Word16* out_ptr_high = next_out_base;
      do {
        Word16 in_val_low = *in_ptr++;
        Word16 in_val_high = *in_ptr++;
        Word16 out_val_low, out_val_high;
        if (set_count_log == 0) {
          Word32 acca = L_add(in_val_low, in_val_high);
          // The dither decides how an odd sum is rounded: 7 becomes 3 with dither 0 and 4 with
          // dither 1. Each butterfly takes two entries, one for the sum and one for the
          // difference, so this stage uses dct_length entries in total.
          acca = L_add(acca, dither[dither_index++]);
          out_val_low = extract_l(L_shr(acca, 1));
          acca = L_sub(in_val_low, in_val_high);
          acca = L_add(acca, dither[dither_index++]);
          out_val_high = extract_l(L_shr(acca, 1));
        } else {
          // There is no halving here, so the sum may exceed 16 bits; add then saturates instead of
          // wrapping round.
          out_val_low = add(in_val_low, in_val_high);
          out_val_high = add(in_val_low, negate(in_val_high));
        }
        *out_ptr_low++ = out_val_low;
        *--out_ptr_high = out_val_high;
      } while (out_ptr_low < out_ptr_high);
    }
    in_buffer = out_buffer;
    out_buffer = out_buffer == buffer_a ? buffer_b : buffer_a;
  }

  RunCores(in_buffer, buffer_c, dct_length, kG7221cDctCoreS);
  for (Word16 i = 0; i < dct_length; i++) in_buffer[i] = buffer_c[i];
  RunRotations(in_buffer, out_buffer, output, dct_length, dct_length_log, kSynthesisRotations,
               true);

  // The bias is applied last, to the finished output, whereas the analysis side adds its bias
  // before the first stage.
  if (dct_length == kFrameSize7k) {
    for (Word16 i = 0; i < dct_length; i++) output[i] = add(output[i], kG7221cSynthesisBias320[i]);
  }
}

}  // namespace g7221c
