// Encoder: region power envelope, categorisation, scalar-vector quantisation
// with Huffman codes and the packing of the frame.
#include "media/codecs/g7221c/g7221c.h"
#include "media/codecs/g7221c/g7221c_basic_op.h"
#include "media/codecs/g7221c/g7221c_tables.h"

namespace g7221c {
namespace {

constexpr Word16 kNumControlBits7k = 4;
constexpr Word16 kNumControlBits14k = 5;
constexpr Word16 kDrpDiffMax = 11;
// Room for one region's codes: 20 coefficients never need more than this.
constexpr int kRegionBitWords = 8;

// Indexed by category, 0 to 6. The last category has no table, since CodeRegion codes nothing for
// it.
const uint16_t* const kVqCodes[7] = {kG7221cVqCodes0, kG7221cVqCodes1, kG7221cVqCodes2,
                                     kG7221cVqCodes3, kG7221cVqCodes4, kG7221cVqCodes5,
                                     kG7221cVqCodes6};
const int16_t* const kVqBits[7] = {kG7221cVqBits0, kG7221cVqBits1, kG7221cVqBits2, kG7221cVqBits3,
                                   kG7221cVqBits4, kG7221cVqBits5, kG7221cVqBits6};

// Writes bits most significant first into a frame of a fixed number of bits;
// what does not fit is dropped.
class FrameWriter {
 public:
  // PutBit only ever sets bits, so the frame has to start as zeros. The clearing works in whole
  // words and expects a multiple of 16, such as 480, 640 or 960 bits.
  FrameWriter(int16_t* words, int number_of_bits) : words_(words), capacity_(number_of_bits) {
    for (int i = 0; i < number_of_bits / 16; i++) words_[i] = 0;
  }
  void Put(UWord32 value, int count) {
    for (int i = count - 1; i >= 0; i--) PutBit((value >> i) & 1u);
  }
  void PutBit(UWord32 bit) {
    if (written_ >= capacity_) return;
    if (bit) words_[written_ >> 4] = static_cast<int16_t>(words_[written_ >> 4] | (0x8000 >> (written_ & 15)));
    written_++;
  }
  void FillWithOnes() {
    while (written_ < capacity_) PutBit(1);
  }
  bool Full() const { return written_ >= capacity_; }

 private:
  int16_t* words_;
  int capacity_;
  int written_ = 0;
};

// Bits of one region, left-justified in 32-bit words.
struct RegionBits {
  UWord32 words[kRegionBitWords];
};

// Turns each region's energy into an index, one step per factor of two in energy, and codes the
// indices as a 5-bit start and variable-length differences. On return the array holds the values
// those codes rebuild, not the measured ones; the result is the envelope's bit count.
Word16 compute_region_powers(const Word16* mlt_coefs, Word16 mag_shift, Word16* drp_num_bits,
                             UWord16* drp_code_bits, Word16* absolute_region_power_index,
                             Word16 number_of_regions) {
  const Word16* input_ptr = mlt_coefs;
  for (Word16 region = 0; region < number_of_regions; region++) {
    Word32 long_accumulator = 0;
    for (int j = 0; j < kRegionSize; j++) {
      Word16 itemp1 = *input_ptr++;
      long_accumulator = L_mac0(long_accumulator, itemp1, itemp1);
    }

    Word16 power_shift = 0;
    // Normalise the energy to 32768..65535, counting the halvings. Twenty coefficients of 64 give
    // 81920, which one shift brings to 40960 with power_shift 1.
    while ((long_accumulator & 0x7fff0000L) > 0) {
      long_accumulator = L_shr(long_accumulator, 1);
      power_shift = add(power_shift, 1);
    }
    // Small energies are doubled instead. The bound on power_shift ends the loop for a silent
    // region, whose zero would never grow; it leaves with -16.
    while (L_sub(long_accumulator, 32767) <= 0 && add(power_shift, 15) >= 0) {
      long_accumulator = L_shl(long_accumulator, 1);
      power_shift = sub(power_shift, 1);
    }
    long_accumulator = L_shr(long_accumulator, 1);
    // 28963: sqrt(2) times the region size (20), in Q10.
    if (L_sub(long_accumulator, 28963) >= 0) power_shift = add(power_shift, 1);

    // The coefficients were scaled by 2^mag_shift, worth two index steps per bit, so twice the
    // shift is taken off. With mag_shift 0, the 81920 above gives 35 + 1 = 36 before the table
    // offset is subtracted.
    Word32 acca = L_shl(L_deposit_l(mag_shift), 1);
    acca = L_sub(power_shift, acca);
    acca = L_add(35, acca);
    acca = L_sub(acca, kRegionPowerTableNumNegatives);
    absolute_region_power_index[region] = extract_l(acca);
  }

  // Raise the valleys so that every peak stays reachable by the differences.
  for (Word16 region = sub(number_of_regions, 2); region >= 0; region--) {
    // Going downwards lets a raised region lift its lower neighbour in the same pass. Neighbours
    // at 2 and 20 become 9 and 20, a rise of exactly 11.
    Word16 floor_index = sub(absolute_region_power_index[region + 1], kDrpDiffMax);
    if (sub(absolute_region_power_index[region], floor_index) < 0)
      absolute_region_power_index[region] = floor_index;
  }

  // The first index is sent as 1..31 (0 is reserved).
  Word16 low = sub(1, kEsfAdjustmentToRmsIndex);
  Word16 high = sub(31, kEsfAdjustmentToRmsIndex);
  if (sub(absolute_region_power_index[0], low) < 0) absolute_region_power_index[0] = low;
  if (sub(absolute_region_power_index[0], high) > 0) absolute_region_power_index[0] = high;

  Word16 number_of_bits = 5;
  drp_num_bits[0] = 5;
  drp_code_bits[0] = static_cast<UWord16>(add(absolute_region_power_index[0], kEsfAdjustmentToRmsIndex));

  low = sub(-8, kEsfAdjustmentToRmsIndex);
  // These limits keep the rises within kDrpDiffMax: a common clamp only narrows differences, and
  // the higher lower limit of region 0 can only make the first rise smaller.
  for (Word16 region = 1; region < number_of_regions; region++) {
    if (sub(absolute_region_power_index[region], low) < 0) absolute_region_power_index[region] = low;
    if (sub(absolute_region_power_index[region], high) > 0) absolute_region_power_index[region] = high;
  }

  // Each difference is taken from the rebuilt index before it, so errors do not add up. A fall
  // steeper than kDrpDiffMin is cut to it, which leaves this index too high. No upper test is
  // needed, as the rises were already held to kDrpDiffMax.
  for (Word16 region = 1; region < number_of_regions; region++) {
    Word16 j = sub(absolute_region_power_index[region], absolute_region_power_index[region - 1]);
    if (sub(j, kDrpDiffMin) < 0) j = kDrpDiffMin;
    j = sub(j, kDrpDiffMin);
    absolute_region_power_index[region] =
        add(add(absolute_region_power_index[region - 1], j), kDrpDiffMin);
    number_of_bits = add(number_of_bits, kG7221cRegionPowerDiffBits[region][j]);
    drp_num_bits[region] = kG7221cRegionPowerDiffBits[region][j];
    drp_code_bits[region] = kG7221cRegionPowerDiffCodes[region][j];
  }
  return number_of_bits;
}

// Scales down the regions whose power is too large for the quantiser's
// arithmetic and lowers their index to match.
void adjust_abs_region_power_index(Word16* absolute_region_power_index, Word16* mlt_coefs,
                                   Word16 number_of_regions) {
  for (Word16 region = 0; region < number_of_regions; region++) {
    // Brings an index above 40 down to 39 or 40. Index 45 gives n = 3, so the coefficients lose
    // three bits and the index becomes 39; index 40 gives n = 0 and nothing changes.
    Word16 n = shr(sub(absolute_region_power_index[region], 39), 1);
    if (n > 0) {
      Word16* raw_mlt_ptr = &mlt_coefs[region * kRegionSize];
      for (int i = 0; i < kRegionSize; i++) {
        Word32 acca = L_shl(*raw_mlt_ptr, 16);
        acca = L_add(acca, 32768L);
        acca = L_shr(acca, n);
        acca = L_shr(acca, 16);
        *raw_mlt_ptr++ = extract_l(acca);
      }
      absolute_region_power_index[region] =
          sub(absolute_region_power_index[region], shl(n, 1));
    }
  }
}

// Quantises one region into word_ptr and returns the length in bits. Each vector of vec_dim
// coefficients becomes one table code followed by a sign bit per non-zero level. category must be
// 0 to 6 and power_index 0 to 63 to stay inside the tables. The length counts on even when the
// region's words are full.
Word16 vector_huffman(Word16 category, Word16 power_index, const Word16* raw_mlt_ptr,
                      UWord32* word_ptr) {
  Word16 vec_dim = kG7221cVectorDimension[category];
  Word16 num_vecs = kG7221cVectorsPerRegion[category];
  Word16 kmax = kG7221cMaxBin[category];
  Word16 kmax_plus_one = add(kmax, 1);
  const uint16_t* code_table = kVqCodes[category];
  const int16_t* bitcount_table = kVqBits[category];
  UWord32* const word_end = word_ptr + kRegionBitWords;

  UWord32 current_word = 0;
  Word16 current_word_bits_free = 32;
  Word16 number_of_region_bits = 0;

  // 1 / (step size * standard deviation), with its two lowest bits apart.
  Word32 acca = L_mult(kG7221cStepSizeInverse[category], kG7221cRegionStdDevInverse[power_index]);
  acca = L_shr(acca, 1);
  acca = L_add(acca, 4096);
  acca = L_shr(acca, 13);
  // Taken before the next shift drops them. A value of 13 here splits into a main part 3 and low
  // bits 1, meaning 3.25.
  Word16 low_bits = static_cast<Word16>(acca & 0x3);
  acca = L_shr(acca, 2);
  Word16 inv_of_step_size_times_std_dev = extract_l(acca);

  for (Word16 n = 0; n < num_vecs; n++) {
    Word16 index = 0;
    Word16 signs_index = 0;
    Word16 number_of_non_zero = 0;
    for (Word16 j = 0; j < vec_dim; j++) {
      Word16 k = abs_s(*raw_mlt_ptr);
      // The level is k times the factor plus the dead zone offset, in units of 1/8192. With factor
      // 3 and low bits 1, k = 1000 gives 3000 + 250 before the offsets; the level stays 0 until
      // the sum reaches 8192.
      acca = L_mult(k, inv_of_step_size_times_std_dev);
      acca = L_shr(acca, 1);
      // The low bits' share, kept to 16 bits as the reference keeps it.
      Word16 low_share = static_cast<Word16>(L_mult(k, low_bits));
      low_share = static_cast<Word16>(L_shr(low_share, 1));
      low_share = static_cast<Word16>(L_add(low_share, kG7221cDeadZoneLowBits[category]));
      low_share = static_cast<Word16>(L_shr(low_share, 2));
      acca = L_add(acca, kG7221cDeadZone[category]);
      acca = L_add(acca, low_share);
      acca = L_shr(acca, 13);
      k = extract_l(acca);
      // Only non-zero levels carry a sign, 1 for positive, in coefficient order. The level is
      // capped at kmax, or the index below would run outside the code table.
      if (k != 0) {
        number_of_non_zero = add(number_of_non_zero, 1);
        signs_index = shl(signs_index, 1);
        if (*raw_mlt_ptr > 0) signs_index = add(signs_index, 1);
        if (sub(k, kmax) > 0) k = kmax;
      }
      // The levels are digits in base kmax + 1; the shift undoes the doubling of L_mult. With kmax
      // 1, levels 0, 1, 0, 0, 1 give 0, 1, 2, 4 and finally index 9.
      index = extract_l(L_shr(L_mult(index, kmax_plus_one), 1));
      index = add(index, k);
      raw_mlt_ptr++;
    }

    UWord32 code_bits = static_cast<UWord32>(code_table[index]);
    Word16 number_of_code_bits = add(bitcount_table[index], number_of_non_zero);
    number_of_region_bits = add(number_of_region_bits, number_of_code_bits);
    // The signs follow the code: 101 with signs 10 becomes 10110.
    code_bits = (code_bits << number_of_non_zero) + static_cast<UWord32>(signs_index);

    // Most significant bit first.
    Word16 j = sub(current_word_bits_free, number_of_code_bits);
    // An exactly filled word is not stored at once. The next code adds 0 to it and stores it, or
    // the line after the loop does.
    if (j >= 0) {
      current_word += code_bits << j;
      current_word_bits_free = j;
    } else {
      // The code straddles two words: with 5 bits free, an 8-bit code puts its top 5 bits here and
      // its low 3 at the top of the next word, leaving 29 free.
      j = negate(j);
      current_word += code_bits >> j;
      if (word_ptr < word_end) *word_ptr++ = current_word;
      current_word_bits_free = sub(32, j);
      current_word = code_bits << current_word_bits_free;
    }
  }
  if (word_ptr < word_end) *word_ptr = current_word;
  return number_of_region_bits;
}

// The last category costs no bits and leaves the region's words untouched; the zero count keeps
// bits_to_words from reading them.
Word16 CodeRegion(Word16 region, Word16 category, const Word16* absolute_region_power_index,
                  const Word16* mlt_coefs, RegionBits* region_mlt_bits) {
  if (sub(category, kNumCategories - 1) < 0)
    return vector_huffman(category, absolute_region_power_index[region],
                          &mlt_coefs[region * kRegionSize], region_mlt_bits[region].words);
  return 0;
}

// Searches for the control value whose categories make the coefficient bits fit the budget.
// control counts the entries of category_balances applied so far, each moving one region one
// category poorer, so a step either way recodes a single region.
void vector_quantize_mlts(Word16 number_of_available_bits, Word16 number_of_regions,
                          Word16 num_categorization_control_possibilities, const Word16* mlt_coefs,
                          const Word16* absolute_region_power_index, Word16* power_categories,
                          const Word16* category_balances, Word16* p_categorization_control,
                          Word16* region_mlt_bit_counts, RegionBits* region_mlt_bits) {
  // Start in the middle of the categorisation control range.
  Word16 middle = sub(shr(num_categorization_control_possibilities, 1), 1);
  Word16 control;
  for (control = 0; control < middle; control++) {
    Word16 region = category_balances[control];
    power_categories[region] = add(power_categories[region], 1);
  }

  Word16 total_mlt_bits = 0;
  for (Word16 region = 0; region < number_of_regions; region++) {
    region_mlt_bit_counts[region] = CodeRegion(region, power_categories[region],
                                               absolute_region_power_index, mlt_coefs, region_mlt_bits);
    total_mlt_bits = add(total_mlt_bits, region_mlt_bit_counts[region]);
  }

  // Too few bits: give regions back their richer categories.
  while (sub(total_mlt_bits, number_of_available_bits) < 0 && control > 0) {
    // Balances are undone in reverse order, so control drops first and then names the entry
    // applied last.
    control--;
    Word16 region = category_balances[control];
    power_categories[region] = sub(power_categories[region], 1);
    total_mlt_bits = sub(total_mlt_bits, region_mlt_bit_counts[region]);
    region_mlt_bit_counts[region] = CodeRegion(region, power_categories[region],
                                               absolute_region_power_index, mlt_coefs, region_mlt_bits);
    total_mlt_bits = add(total_mlt_bits, region_mlt_bit_counts[region]);
  }

  // Too many bits: move regions to poorer categories.
  while (sub(total_mlt_bits, number_of_available_bits) > 0 &&
         sub(control, sub(num_categorization_control_possibilities, 1)) < 0) {
    // This loop also takes back the last step of the one above if it overshot the budget. It stops
    // at 15 or 31, the largest value the control field can hold; if the total is still too large
    // there, FrameWriter drops the end of the frame.
    Word16 region = category_balances[control];
    power_categories[region] = add(power_categories[region], 1);
    total_mlt_bits = sub(total_mlt_bits, region_mlt_bit_counts[region]);
    region_mlt_bit_counts[region] = CodeRegion(region, power_categories[region],
                                               absolute_region_power_index, mlt_coefs, region_mlt_bits);
    total_mlt_bits = add(total_mlt_bits, region_mlt_bit_counts[region]);
    control++;
  }
  *p_categorization_control = control;
}

// Lays out the frame as envelope codes, control value, then region codes in rising order. Bits
// that do not fit are therefore lost from the highest coded regions first.
void bits_to_words(const RegionBits* region_mlt_bits, const Word16* region_mlt_bit_counts,
                   const Word16* drp_num_bits, const UWord16* drp_code_bits, int16_t* out_words,
                   Word16 categorization_control, Word16 number_of_regions,
                   Word16 num_categorization_control_bits, Word16 number_of_bits_per_frame) {
  FrameWriter writer(out_words, number_of_bits_per_frame);
  for (Word16 region = 0; region < number_of_regions; region++)
    writer.Put(drp_code_bits[region], drp_num_bits[region]);
  writer.Put(static_cast<UWord32>(categorization_control), num_categorization_control_bits);
  for (Word16 region = 0; region < number_of_regions && !writer.Full(); region++) {
    int count = region_mlt_bit_counts[region];
    // vector_huffman stores at most 8 words but keeps counting, so the count is held to the 256
    // bits that exist.
    if (count > 32 * kRegionBitWords) count = 32 * kRegionBitWords;
    for (int w = 0; count > 0; w++) {
      int take = count < 32 ? count : 32;
      // The words are filled from the top: for a count of 40, the first goes whole and the second
      // is shifted right by 24 to give its 8 bits.
      writer.Put(region_mlt_bits[region].words[w] >> (32 - take), take);
      count -= take;
    }
  }
  writer.FillWithOnes();
}

}  // namespace

// On entry number_of_available_bits is the size of the whole frame; mag_shift has to be the
// exponent that samples_to_rmlt_coefs returned with these coefficients.
void encoder(int16_t number_of_available_bits, int16_t number_of_regions, const int16_t* mlt_coefs_in,
             int16_t mag_shift, int16_t* out_words) {
  Word16 num_categorization_control_bits;
  Word16 num_categorization_control_possibilities;
  if (number_of_regions == kNumRegions7k) {
    num_categorization_control_bits = kNumControlBits7k;
    num_categorization_control_possibilities = 16;
  } else {
    num_categorization_control_bits = kNumControlBits14k;
    num_categorization_control_possibilities = 32;
  }
  Word16 number_of_bits_per_frame = number_of_available_bits;
  Word16 frame_size = number_of_regions == kNumRegions7k ? kFrameSize7k : kFrameSize14k;

  // The quantiser scales some regions in place; the caller's coefficients
  // stay as they are.
  Word16 mlt_coefs[kMaxFrameSize];
  for (Word16 i = 0; i < frame_size; i++) mlt_coefs[i] = mlt_coefs_in[i];

  Word16 absolute_region_power_index[kMaxRegions];
  Word16 power_categories[kMaxRegions];
  Word16 category_balances[32 - 1];
  Word16 drp_num_bits[kMaxRegions + 1];
  UWord16 drp_code_bits[kMaxRegions + 1];
  Word16 region_mlt_bit_counts[kMaxRegions];
  RegionBits region_mlt_bits[kMaxRegions];
  for (Word16 region = 0; region < number_of_regions; region++) region_mlt_bit_counts[region] = 0;

  Word16 number_of_envelope_bits =
      compute_region_powers(mlt_coefs, mag_shift, drp_num_bits, drp_code_bits,
                            absolute_region_power_index, number_of_regions);

  // What remains for the coefficients: of 640 bits, an envelope of 80 and a 5-bit control field
  // leave 555.
  number_of_available_bits =
      sub(sub(number_of_available_bits, number_of_envelope_bits), num_categorization_control_bits);

  // Runs on the indices exactly as coded. Neither categories nor balances are written to the
  // frame, so they have to follow from values that are, and the exponent added below is not among
  // them.
  categorize(number_of_available_bits, number_of_regions, num_categorization_control_possibilities,
             absolute_region_power_index, power_categories, category_balances);

  // From here on the indices include the frame exponent (one step per
  // sqrt(2), so two per bit of shift).
  Word16 mag_shift_offset = add(shl(mag_shift, 1), kRegionPowerTableNumNegatives);
  for (Word16 region = 0; region < number_of_regions; region++)
    absolute_region_power_index[region] = add(absolute_region_power_index[region], mag_shift_offset);

  // Needs the exponent already added, since it compares the index with the coefficients' actual
  // scale. It keeps the index at 40 or below, inside the 64-entry deviation table.
  adjust_abs_region_power_index(absolute_region_power_index, mlt_coefs, number_of_regions);

  Word16 categorization_control = 0;
  vector_quantize_mlts(number_of_available_bits, number_of_regions,
                       num_categorization_control_possibilities, mlt_coefs,
                       absolute_region_power_index, power_categories, category_balances,
                       &categorization_control, region_mlt_bit_counts, region_mlt_bits);

  bits_to_words(region_mlt_bits, region_mlt_bit_counts, drp_num_bits, drp_code_bits, out_words,
                categorization_control, number_of_regions, num_categorization_control_bits,
                number_of_bits_per_frame);
}

}  // namespace g7221c
