// Categorisation shared by encoder and decoder: a uniform offset found by
// binary search, then the ordered list of regions to move up or down in
// category that the categorisation control indexes.
#include "media/codecs/g7221c/g7221c.h"
#include "media/codecs/g7221c/g7221c_basic_op.h"
#include "media/codecs/g7221c/g7221c_tables.h"

namespace g7221c {
namespace {

// Turns region power indices and a bit budget into one category per region and an ordered list of
// one-step category changes. calc_offset picks the offset that CategoryFor maps to starting
// categories, and comp_powercat_and_catbalance works outwards from them to richer and poorer
// allocations. The categories handed back are the richest allocation; a control value c then means
// adding one to the category of each of the first c list entries. Encoder and decoder must compute
// identical results, because the decoder derives the categories instead of reading them.
constexpr int kMaxControlPossibilities = 32;

// Two steps more power lower the category by one, so louder regions get richer coding. Offset 10
// with index 3 gives 7, halved to category 3; a negative difference clamps to 0.
Word16 CategoryFor(Word16 offset, Word16 rms_index) {
  Word16 j = shr(sub(offset, rms_index), 1);
  if (j < 0) j = 0;
  if (sub(j, kNumCategories - 1) > 0) j = kNumCategories - 1;
  return j;
}

// Tries steps of 32, 16, 8, 4, 2 and 1, keeping a step only if the expected bits still reach
// available_bits - 32. The result lies between -32 and 31, and is -32 if no trial passes.
Word16 calc_offset(const Word16* rms_index, Word16 number_of_regions, Word16 available_bits) {
  Word16 answer = -32;
  Word16 delta = 32;
  do {
    Word16 test_offset = add(answer, delta);
    Word16 bits = 0;
    for (Word16 region = 0; region < number_of_regions; region++)
      bits = add(bits, kG7221cExpectedBits[CategoryFor(test_offset, rms_index[region])]);
    if (sub(bits, sub(available_bits, 32)) >= 0) answer = test_offset;
    delta = shr(delta, 1);
  } while (delta > 0);
  return answer;
}

void comp_powercat_and_catbalance(Word16* power_categories, Word16* category_balances,
                                  const Word16* rms_index, Word16 number_of_available_bits,
                                  Word16 number_of_regions,
                                  Word16 num_categorization_control_possibilities, Word16 offset) {
  Word16 max_rate_categories[kMaxRegions];
  Word16 min_rate_categories[kMaxRegions];
  Word16 temp_category_balances[2 * kMaxControlPossibilities];

  Word16 expected_number_of_code_bits = 0;
  for (Word16 region = 0; region < number_of_regions; region++) {
    expected_number_of_code_bits =
        add(expected_number_of_code_bits, kG7221cExpectedBits[power_categories[region]]);
    max_rate_categories[region] = power_categories[region];
    min_rate_categories[region] = power_categories[region];
  }

  Word16 max = expected_number_of_code_bits;
  Word16 min = expected_number_of_code_bits;
  // Both pointers start mid-array, since richer moves are stored downwards and poorer ones
  // upwards. With 16 possibilities, 5 richer and 10 poorer moves fill entries 11 to 25, one
  // unbroken run of 15.
  Word16 max_rate_pointer = num_categorization_control_possibilities;
  Word16 min_rate_pointer = num_categorization_control_possibilities;
  Word16 raw_min_index = 0;
  Word16 raw_max_index = 0;

  for (Word16 j = 0; j < num_categorization_control_possibilities - 1; j++) {
    // Compares the midpoint of the two running totals with the budget without dividing: at or
    // below it the rich end is extended, above it the poor end.
    if (sub(add(max, min), shl(number_of_available_bits, 1)) <= 0) {
      // Lowest-frequency region whose move to a richer category helps most.
      Word16 raw_min = 99;
      for (Word16 region = 0; region < number_of_regions; region++) {
        if (max_rate_categories[region] > 0) {
          Word16 itemp0 =
              sub(sub(offset, rms_index[region]), shl(max_rate_categories[region], 1));
          // The strict test leaves a tie with the lowest region. Taking one off a category raises
          // this measure by 2, which makes the same region less likely to win the next round.
          if (sub(itemp0, raw_min) < 0) {
            raw_min = itemp0;
            raw_min_index = region;
          }
        }
      }
      max_rate_pointer = sub(max_rate_pointer, 1);
      temp_category_balances[max_rate_pointer] = raw_min_index;
      max = sub(max, kG7221cExpectedBits[max_rate_categories[raw_min_index]]);
      max_rate_categories[raw_min_index] = sub(max_rate_categories[raw_min_index], 1);
      max = add(max, kG7221cExpectedBits[max_rate_categories[raw_min_index]]);
    } else {
      // Highest-frequency region whose move to a poorer category costs least.
      Word16 raw_max = -99;
      for (Word16 region = sub(number_of_regions, 1); region >= 0; region--) {
        if (sub(min_rate_categories[region], kNumCategories - 1) < 0) {
          Word16 itemp0 =
              sub(sub(offset, rms_index[region]), shl(min_rate_categories[region], 1));
          if (sub(itemp0, raw_max) > 0) {
            raw_max = itemp0;
            raw_max_index = region;
          }
        }
      }
      temp_category_balances[min_rate_pointer] = raw_max_index;
      min_rate_pointer = add(min_rate_pointer, 1);
      min = sub(min, kG7221cExpectedBits[min_rate_categories[raw_max_index]]);
      min_rate_categories[raw_max_index] = add(min_rate_categories[raw_max_index], 1);
      min = add(min, kG7221cExpectedBits[min_rate_categories[raw_max_index]]);
    }
  }

  for (Word16 region = 0; region < number_of_regions; region++)
    power_categories[region] = max_rate_categories[region];
  // The last richer move comes first, so applying entries in order undoes the richer moves and
  // then makes the poorer ones. After 5 richer moves, control value 5 restores the starting
  // categories.
  for (Word16 j = 0; j < num_categorization_control_possibilities - 1; j++)
    category_balances[j] = temp_category_balances[max_rate_pointer++];
}

}  // namespace

void categorize(int16_t number_of_available_bits, int16_t number_of_regions,
                int16_t num_categorization_control_possibilities, const int16_t* rms_index,
                int16_t* power_categories, int16_t* category_balances) {
  Word16 frame_size = number_of_regions == kNumRegions7k ? kFrameSize7k : kFrameSize14k;

  // At higher rates most categories spend more bits than expected, so only
  // 5/8 of the surplus over the frame length is counted.
  if (sub(number_of_available_bits, frame_size) > 0) {
    Word16 surplus = sub(number_of_available_bits, frame_size);
    // With a frame of 320 and 480 bits, the surplus 160 becomes 800, then 100, and the budget 420.
    // Only the low 16 bits of the product are kept, so it fits for a surplus up to 6553.
    surplus = extract_l(L_mult0(surplus, 5));
    surplus = shr(surplus, 3);
    number_of_available_bits = add(surplus, frame_size);
  }

  Word16 offset = calc_offset(rms_index, number_of_regions, number_of_available_bits);
  for (Word16 region = 0; region < number_of_regions; region++)
    power_categories[region] = CategoryFor(offset, rms_index[region]);
  comp_powercat_and_catbalance(power_categories, category_balances, rms_index,
                               number_of_available_bits, number_of_regions,
                               num_categorization_control_possibilities, offset);
}

}  // namespace g7221c
