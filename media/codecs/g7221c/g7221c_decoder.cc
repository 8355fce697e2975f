// Decoder: envelope, categorisation, vector dequantisation with noise
// filling, the frame-error tests and concealment.
#include "media/codecs/g7221c/g7221c.h"
#include "media/codecs/g7221c/g7221c_basic_op.h"
#include "media/codecs/g7221c/g7221c_tables.h"

namespace g7221c {
namespace {

// Decodes one frame of packed bits into transform coefficients and a scale exponent, or conceals
// the frame if it is bad. decoder_with_status reads the envelope, then the categorisation control,
// rebuilds the categories with categorize, and decodes the vectors region by region; each step
// depends on the bit position and bit count left by the one before. Bit_Obj carries that position
// through the frame, while Rand_Obj and the old coefficients and shift must persist between
// frames. Every path ends in error_handling, which either saves the frame for later or replaces
// it.
constexpr int kMaxVectorDimension = 5;

// Each row is a tree node and the bit read selects the column. A positive entry is the next node;
// zero or a negative entry ends the walk, and its negation is the vector index. Category 7 has no
// tree because it carries no coded vectors.
typedef const int16_t (*DecoderTree)[2];
const DecoderTree kVqTrees[7] = {kG7221cVqTree0, kG7221cVqTree1, kG7221cVqTree2, kG7221cVqTree3,
                                 kG7221cVqTree4, kG7221cVqTree5, kG7221cVqTree6};

// Reads the next bit. Past the frame's words it yields 1-bits, as the
// padding does, so a frame that claims more bits than it holds is caught by
// the error tests without reading outside it.
inline void get_next_bit(Bit_Obj* bitobj) {
  if (bitobj->code_bit_count == 0) {
    if (bitobj->code_words_left > 0) {
      bitobj->current_word = *bitobj->code_word_ptr++;
      bitobj->code_words_left--;
    } else {
      bitobj->current_word = -1;
    }
    bitobj->code_bit_count = 16;
  }
  bitobj->code_bit_count = sub(bitobj->code_bit_count, 1);
  bitobj->next_bit = static_cast<Word16>(shr(bitobj->current_word, bitobj->code_bit_count) & 1);
}

// An additive generator over the last four values: from four seeds of 1 it yields 2, 3, 4, 5, 7.
// The sum wraps to 16 bits, and a result with its top bit set is raised by one. Each call changes
// the state, so the number and order of calls determine all later noise.
Word16 get_rand(Rand_Obj* randobj) {
  Word16 random_word = extract_l(L_add(randobj->seed0, randobj->seed3));
  if ((random_word & 32768L) != 0) random_word = add(random_word, 1);
  randobj->seed3 = randobj->seed2;
  randobj->seed2 = randobj->seed1;
  randobj->seed1 = randobj->seed0;
  randobj->seed0 = random_word;
  return random_word;
}

// Returns false (nothing looked up) when a region power index lies outside
// the valid range.
bool decode_envelope(Bit_Obj* bitobj, Word16 number_of_regions,
                     Word16* decoder_region_standard_deviation,
                     Word16* absolute_region_power_index, Word16* p_mag_shift) {
  Word16 index = 0;
  for (int i = 0; i < 5; i++) {
    get_next_bit(bitobj);
    index = add(shl(index, 1), bitobj->next_bit);
  }
  bitobj->number_of_bits_left = sub(bitobj->number_of_bits_left, 5);
  // The first region is coded as an absolute 5-bit value, and the later ones as differences from
  // the region before.
  absolute_region_power_index[0] = sub(index, kEsfAdjustmentToRmsIndex);
  bool in_range = absolute_region_power_index[0] >= kMinPowerIndex &&
                  absolute_region_power_index[0] <= kMaxPowerIndex;

  for (Word16 region = 1; region < number_of_regions; region++) {
    index = 0;
    do {
      get_next_bit(bitobj);
      index = kG7221cRegionPowerDecoderTree[region][index][bitobj->next_bit];
      bitobj->number_of_bits_left = sub(bitobj->number_of_bits_left, 1);
    } while (index > 0);
    // The leaf is zero or negative, so negating it gives the symbol. A leaf of -3 after a region
    // at index p gives p + 3 + kDrpDiffMin.
    Word32 acca = L_add(absolute_region_power_index[region - 1], negate(index));
    acca = L_add(acca, kDrpDiffMin);
    absolute_region_power_index[region] = extract_l(acca);
    if (absolute_region_power_index[region] < kMinPowerIndex ||
        absolute_region_power_index[region] > kMaxPowerIndex)
      in_range = false;
  }
  // The check has to come before the table lookups below, which use these indices directly as
  // subscripts. On failure neither the shift nor the deviations have been written.
  if (!in_range) return false;

  // Joint choice of the exponent and the standard deviations already
  // compensated for it (one index step is exactly a factor sqrt(2)).
  Word16 sum = 0;
  Word16 max_index = 0;
  for (Word16 region = 0; region < number_of_regions; region++) {
    Word16 i = extract_l(L_add(absolute_region_power_index[region], kRegionPowerTableNumNegatives));
    if (sub(i, max_index) > 0) max_index = i;
    sum = add(sum, kG7221cRegionStdDev[i]);
  }
  Word16 i = 9;
  // Each pass lowers the exponent by one, halving the sum and taking two index steps off the peak.
  // A sum of 40 with peak 20 goes through 20 and 10 to 5, leaving exponent 6. The exponent can
  // fall as low as -1.
  while (i >= 0 && (sub(sum, 8) >= 0 || sub(max_index, 28) > 0)) {
    i = sub(i, 1);
    sum = shr(sum, 1);
    max_index = sub(max_index, 2);
  }
  *p_mag_shift = i;

  // Two index steps are a factor of two, so adding 2 * i scales each deviation by 2^i. Exponent 6
  // moves the lookup by 12 entries, a factor of 64.
  Word16 offset = static_cast<Word16>(kRegionPowerTableNumNegatives + i * 2);
  for (Word16 region = 0; region < number_of_regions; region++) {
    Word16 t = extract_l(L_add(absolute_region_power_index[region], offset));
    decoder_region_standard_deviation[region] = kG7221cRegionStdDev[t];
  }
  return true;
}

// The control value is the number of list entries to apply, and a region may appear more than
// once. It must not exceed the length of the list, which is one less than the number of
// possibilities.
void rate_adjust_categories(Word16 categorization_control, Word16* decoder_power_categories,
                            const Word16* decoder_category_balances) {
  Word16 i = 0;
  while (categorization_control > 0) {
    Word16 region = decoder_category_balances[i++];
    decoder_power_categories[region] = add(decoder_power_categories[region], 1);
    categorization_control = sub(categorization_control, 1);
  }
}

// Splits the index into digits of base max_bin_plus_one, with the last element least significant.
// In base 3 with two elements, index 7 becomes 2, 1. The return value is the count of non-zero
// digits, which is also the number of sign bits that follow in the stream.
Word16 index_to_array(Word16 index, Word16* array, Word16 category) {
  Word16 number_of_non_zero = 0;
  Word16 p = index;
  Word16 max_bin_plus_one = add(kG7221cMaxBin[category], 1);
  Word16 inverse_of_max_bin_plus_one = kG7221cMaxBinPlusOneInverse[category];
  for (Word16 j = sub(kG7221cVectorDimension[category], 1); j >= 0; j--) {
    // Multiplying by the fixed-point inverse replaces a division; the remainder is then recovered
    // from the quotient.
    Word16 q = mult(p, inverse_of_max_bin_plus_one);
    array[j] = sub(p, extract_l(L_mult0(q, max_bin_plus_one)));
    p = q;
    if (array[j] != 0) number_of_non_zero = add(number_of_non_zero, 1);
  }
  return number_of_non_zero;
}

// Fills the zero coefficients (all of them with fill_all) of one region with
// +/- level from two random words of ten bits each.
void NoiseFill(Rand_Obj* randobj, Word16* region_coefs, Word16 level, bool fill_all) {
  Word16 pos = level;
  Word16 neg = negate(level);
  for (int half = 0; half < 2; half++) {
    // A new word is drawn for each half of the region even if nothing needs filling, so every call
    // advances the generator exactly twice.
    Word16 random_word = get_rand(randobj);
    for (int j = 0; j < 10; j++) {
      Word16* c = &region_coefs[half * 10 + j];
      if (fill_all || *c == 0) {
        *c = (random_word & 1) == 0 ? neg : pos;
        // The word is shifted only when a coefficient is filled, so coefficients that were decoded
        // use up no random bits.
        random_word = shr(random_word, 1);
      }
    }
  }
}

void decode_vector_quantized_mlt_indices(Bit_Obj* bitobj, Rand_Obj* randobj,
                                         Word16 number_of_regions,
                                         const Word16* decoder_region_standard_deviation,
                                         Word16* decoder_power_categories,
                                         Word16* decoder_mlt_coefs) {
  Word16 k[kMaxVectorDimension];
  Word16 bit = 0;
  Word16 signs_index = 0;
  bool ran_out_of_bits = false;

  for (Word16 region = 0; region < number_of_regions; region++) {
    Word16 category = decoder_power_categories[region];
    Word16* region_coefs = &decoder_mlt_coefs[region * kRegionSize];
    Word16* decoder_mlt_ptr = region_coefs;
    Word16 standard_deviation = decoder_region_standard_deviation[region];

    if (sub(category, 7) < 0) {
      DecoderTree tree = kVqTrees[category];
      Word16 vec_dim = kG7221cVectorDimension[category];
      Word16 num_vecs = kG7221cVectorsPerRegion[category];
      for (Word16 n = 0; n < num_vecs; n++) {
        Word16 index = 0;
        do {
          // The budget is tested before every bit, so a code cut off by the end of the frame stops
          // the walk instead of being completed from padding.
          if (bitobj->number_of_bits_left <= 0) {
            ran_out_of_bits = true;
            break;
          }
          get_next_bit(bitobj);
          index = tree[index][bitobj->next_bit];
          bitobj->number_of_bits_left = sub(bitobj->number_of_bits_left, 1);
        } while (index > 0);
        if (ran_out_of_bits) break;

        index = negate(index);
        Word16 num_sign_bits = index_to_array(index, k, category);
        // All the signs of a vector must fit in the remaining bits, otherwise the whole vector is
        // dropped and decoding stops.
        if (sub(bitobj->number_of_bits_left, num_sign_bits) >= 0) {
          if (num_sign_bits != 0) {
            signs_index = 0;
            for (Word16 j = 0; j < num_sign_bits; j++) {
              get_next_bit(bitobj);
              signs_index = add(shl(signs_index, 1), bitobj->next_bit);
              bitobj->number_of_bits_left = sub(bitobj->number_of_bits_left, 1);
            }
            // The mask starts at the first sign read, which is the highest bit. Three signs 1, 0,
            // 1 make signs_index 5 and mask 4, giving plus, minus, plus.
            bit = shl(1, sub(num_sign_bits, 1));
          }
          for (Word16 j = 0; j < vec_dim; j++) {
            Word32 acca = L_mult0(standard_deviation, kG7221cCentroids[category][k[j]]);
            // Centroids carry 12 fractional bits: deviation 100 times an entry of 6144 is 614400,
            // and shifting right by 12 gives 150.
            Word16 value = extract_l(L_shr(acca, 12));
            if (value != 0) {
              if ((signs_index & bit) == 0) value = negate(value);
              bit = shr(bit, 1);
            }
            *decoder_mlt_ptr++ = value;
          }
        } else {
          ran_out_of_bits = true;
          break;
        }
      }
      // Out of bits: this region (wholly) and the rest get noise only.
      if (ran_out_of_bits) {
        // Later regions are switched to category 7 so that the loop fills them with noise without
        // reading bits. For the current region, the full fill overwrites any vectors already
        // decoded.
        for (Word16 j = add(region, 1); j < number_of_regions; j++) decoder_power_categories[j] = 7;
        category = 7;
      }
    }

    // Categories 5 and 6 get noise only where the decoded value is zero, each with its own factor.
    // Categories 0 to 4 keep their zeros.
    if (category == 5 || category == 6) {
      NoiseFill(randobj, region_coefs, mult(standard_deviation, kG7221cNoiseFillFactors[category - 5]),
                false);
    } else if (category == 7) {
      NoiseFill(randobj, region_coefs, mult(standard_deviation, kG7221cNoiseFillFactors[2]), true);
    }
  }
  // A count that had reached exactly 0 becomes -1, which is how test_4_frame_errors tells an
  // overrun from a frame that ended exactly on budget.
  if (ran_out_of_bits) bitobj->number_of_bits_left = sub(bitobj->number_of_bits_left, 1);
}

// Returns 1 if a leftover bit is 0, and 2 if decoding ran past the budget. An overrun is accepted
// at the highest control value, such as 15 of 16, because that is already the poorest allocation
// and no cheaper one could have been chosen.
Word16 test_4_frame_errors(Bit_Obj* bitobj, Word16 num_categorization_control_possibilities,
                           Word16 categorization_control) {
  Word16 frame_error_flag = 0;
  if (bitobj->number_of_bits_left > 0) {
    // Every unread bit must be padding (1).
    while (bitobj->number_of_bits_left > 0) {
      get_next_bit(bitobj);
      bitobj->number_of_bits_left = sub(bitobj->number_of_bits_left, 1);
      if (bitobj->next_bit == 0) frame_error_flag = 1;
    }
  } else if (bitobj->number_of_bits_left < 0 &&
             sub(categorization_control, sub(num_categorization_control_possibilities, 1)) < 0) {
    frame_error_flag |= 2;
  }
  // The power indices were range-checked (error 4) as they were decoded.
  return frame_error_flag;
}

void error_handling(Word16 number_of_coefs, Word16 number_of_valid_coefs, Word16 frame_error_flag,
                    Word16* decoder_mlt_coefs, Word16* old_decoder_mlt_coefs, Word16* p_mag_shift,
                    Word16* p_old_mag_shift) {
  if (frame_error_flag != 0) {
    // Repeat the previous frame once; a second bad frame gets silence.
    for (Word16 i = 0; i < number_of_valid_coefs; i++) {
      // Clearing the saved copy as it is used is what makes a second bad frame in a row silent.
      // The shift is handled the same way, since coefficients only make sense with the exponent
      // they were scaled by.
      decoder_mlt_coefs[i] = old_decoder_mlt_coefs[i];
      old_decoder_mlt_coefs[i] = 0;
    }
    *p_mag_shift = *p_old_mag_shift;
    *p_old_mag_shift = 0;
  } else {
    for (Word16 i = 0; i < number_of_valid_coefs; i++) old_decoder_mlt_coefs[i] = decoder_mlt_coefs[i];
    *p_old_mag_shift = *p_mag_shift;
  }
  // The top of the spectrum is never coded.
  for (Word16 i = number_of_valid_coefs; i < number_of_coefs; i++) decoder_mlt_coefs[i] = 0;
}

}  // namespace

// The words are not copied, so they must stay valid while the frame is decoded. A bit count of
// zero makes the first read load a word. Only whole words are counted: 480 bits give 30.
void init_bit_obj(Bit_Obj* bitobj, const int16_t* words, int16_t number_of_bits) {
  bitobj->code_word_ptr = words;
  bitobj->current_word = 0;
  bitobj->code_bit_count = 0;
  bitobj->number_of_bits_left = number_of_bits;
  bitobj->next_bit = 0;
  bitobj->code_words_left = static_cast<int16_t>(number_of_bits / 16);
}

// The fixed start makes the noise repeatable for the same stream. Seeds that were all zero would
// produce nothing but zeros.
void init_rand_obj(Rand_Obj* randobj) {
  randobj->seed0 = 1;
  randobj->seed1 = 1;
  randobj->seed2 = 1;
  randobj->seed3 = 1;
}

// Returns 0 for a good frame, 1 or 2 from the final bit tests, or 4 for a power index out of
// range. A non-zero flag from the caller is returned unchanged, and then no bits are read and the
// noise generator does not advance. Any region count other than the 7k one is treated as 14k.
int16_t decoder_with_status(Bit_Obj* bitobj, Rand_Obj* randobj, int16_t number_of_regions,
                            int16_t* decoder_mlt_coefs, int16_t* p_mag_shift,
                            int16_t* p_old_mag_shift, int16_t* old_decoder_mlt_coefs,
                            int16_t frame_error_flag) {
  Word16 num_categorization_control_bits;
  Word16 num_categorization_control_possibilities;
  Word16 number_of_coefs;
  if (number_of_regions == kNumRegions7k) {
    num_categorization_control_bits = 4;
    num_categorization_control_possibilities = 16;
    number_of_coefs = kFrameSize7k;
  } else {
    number_of_regions = kNumRegions14k;
    num_categorization_control_bits = 5;
    num_categorization_control_possibilities = 32;
    number_of_coefs = kFrameSize14k;
  }
  Word16 number_of_valid_coefs = static_cast<Word16>(number_of_regions * kRegionSize);

  if (frame_error_flag == 0) {
    Word16 absolute_region_power_index[kMaxRegions];
    Word16 decoder_power_categories[kMaxRegions];
    // Sized for the larger mode: 32 possibilities need 31 list entries, and the smaller mode uses
    // 15.
    Word16 decoder_category_balances[32 - 1];
    Word16 decoder_region_standard_deviation[kMaxRegions];

    if (!decode_envelope(bitobj, number_of_regions, decoder_region_standard_deviation,
                         absolute_region_power_index, p_mag_shift)) {
      frame_error_flag = 4;
    } else {
      Word16 categorization_control = 0;
      for (Word16 i = 0; i < num_categorization_control_bits; i++) {
        get_next_bit(bitobj);
        categorization_control = add(shl(categorization_control, 1), bitobj->next_bit);
      }
      // The control bits must be subtracted before categorize runs, because its budget covers only
      // what is left for the vectors. A different count would give different categories, and the
      // vector codes would then be read with the wrong trees.
      bitobj->number_of_bits_left =
          sub(bitobj->number_of_bits_left, num_categorization_control_bits);

      categorize(bitobj->number_of_bits_left, number_of_regions,
                 num_categorization_control_possibilities, absolute_region_power_index,
                 decoder_power_categories, decoder_category_balances);
      rate_adjust_categories(categorization_control, decoder_power_categories,
                             decoder_category_balances);
      decode_vector_quantized_mlt_indices(bitobj, randobj, number_of_regions,
                                          decoder_region_standard_deviation,
                                          decoder_power_categories, decoder_mlt_coefs);
      frame_error_flag = test_4_frame_errors(bitobj, num_categorization_control_possibilities,
                                             categorization_control);
    }
  }

  // This runs for good frames too, since it saves the state for concealment and zeroes the
  // coefficients above the coded regions.
  error_handling(number_of_coefs, number_of_valid_coefs, frame_error_flag, decoder_mlt_coefs,
                 old_decoder_mlt_coefs, p_mag_shift, p_old_mag_shift);
  return frame_error_flag;
}

// Gives the same output and state changes as decoder_with_status but discards the status, for
// callers that do not need to know whether the frame was concealed.
void decoder(Bit_Obj* bitobj, Rand_Obj* randobj, int16_t number_of_regions,
             int16_t* decoder_mlt_coefs, int16_t* p_mag_shift, int16_t* p_old_mag_shift,
             int16_t* old_decoder_mlt_coefs, int16_t frame_error_flag) {
  decoder_with_status(bitobj, randobj, number_of_regions, decoder_mlt_coefs, p_mag_shift,
                      p_old_mag_shift, old_decoder_mlt_coefs, frame_error_flag);
}

}  // namespace g7221c
