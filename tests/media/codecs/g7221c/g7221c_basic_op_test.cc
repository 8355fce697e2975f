// Boundary cases of the saturating basic operators, against their ITU-T
// G.191 definitions.
#include <gtest/gtest.h>

#include "media/codecs/g7221c/g7221c_basic_op.h"

namespace g7221c {
namespace {

// One checked call: its text, printed on a mismatch, its result and the expected value. The calls
// run while the table is being built, before the first comparison.
struct Case16 {
  const char* what;
  Word16 got;
  Word16 want;
};

TEST(G7221cBasicOpTest, SixteenBitOperatorsSaturateAtTheirBounds) {
  // Products are fractions with 15 bits after the point: 16384 * 16384 >> 15 is 8192, while -32768
  // squared gives 32768 and is clipped to 32767. A negative shift count shifts the other way, and
  // right shifts round down, so -5 by 1 gives -3. g_round adds 0x8000 and keeps the upper half:
  // 0x00018000 becomes 0x00020000, thus 2. i_mult does not saturate but keeps the low 16 bits,
  // 90000 - 65536 = 24464.
  const Case16 cases[] = {
      {"add(32767, 1)", add(32767, 1), 32767},
      {"add(-32768, -1)", add(-32768, -1), -32768},
      {"sub(-32768, 1)", sub(-32768, 1), -32768},
      {"sub(32767, -1)", sub(32767, -1), 32767},
      {"mult(-32768, -32768)", mult(-32768, -32768), 32767},
      {"mult(16384, 16384)", mult(16384, 16384), 8192},
      {"mult(-32768, 32767)", mult(-32768, 32767), -32767},
      {"negate(-32768)", negate(-32768), 32767},
      {"negate(5)", negate(5), -5},
      {"abs_s(-32768)", abs_s(-32768), 32767},
      {"abs_s(-7)", abs_s(-7), 7},
      {"shl(1, 14)", shl(1, 14), 16384},
      {"shl(1, 15)", shl(1, 15), 32767},
      {"shl(-1, 15)", shl(-1, 15), -32768},
      {"shl(3, 40)", shl(3, 40), 32767},
      {"shl(0, 40)", shl(0, 40), 0},
      {"shl(-8, -2)", shl(-8, -2), -2},
      {"shl(100, -100)", shl(100, -100), 0},
      {"shr(-1, 1)", shr(-1, 1), -1},
      {"shr(-32768, 15)", shr(-32768, 15), -1},
      {"shr(32767, 20)", shr(32767, 20), 0},
      {"shr(-5, 1)", shr(-5, 1), -3},
      {"shr(3, -2)", shr(3, -2), 12},
      {"shr(20000, -2)", shr(20000, -2), 32767},
      {"norm_s(0)", norm_s(0), 0},
      {"norm_s(-1)", norm_s(-1), 15},
      {"norm_s(1)", norm_s(1), 14},
      {"norm_s(16384)", norm_s(16384), 0},
      {"norm_s(-32768)", norm_s(-32768), 0},
      {"norm_s(-16385)", norm_s(-16385), 0},
      {"g_round(0x7fffffff)", g_round(0x7fffffff), 32767},
      {"g_round(0x00018000)", g_round(0x00018000), 2},
      {"g_round(-0x00008001)", g_round(-0x00008001), -1},
      {"extract_h(0x12345678)", extract_h(0x12345678), 0x1234},
      {"extract_l(0x12345678)", extract_l(0x12345678), 0x5678},
      {"mult_r(16384, 1)", mult_r(16384, 1), 1},
      {"shr_r(3, 1)", shr_r(3, 1), 2},
      {"div_s(16384, 32767)", div_s(16384, 32767), 16384},
      {"div_s(1, 1)", div_s(1, 1), 32767},
      {"i_mult(300, 300)", i_mult(300, 300), static_cast<Word16>(90000)},
  };
  for (const Case16& c : cases) EXPECT_EQ(c.want, c.got) << c.what;
}

// Same layout as Case16 for 32-bit results; the 16-bit counts of norm_l are widened to fit.
struct Case32 {
  const char* what;
  Word32 got;
  Word32 want;
};

TEST(G7221cBasicOpTest, ThirtyTwoBitOperatorsSaturateAtTheirBounds) {
  // L_mult doubles the product, so 2 and 3 give 12, and only -32768 squared overflows. L_mult0
  // does not double and holds that case as 0x40000000. norm_l gives the left shift that normalises
  // a value: 1 needs 30 to become 0x40000000. L_shr_r adds the last bit shifted out, so 3 by 1
  // gives 1 + 1 = 2.
  const Case32 cases[] = {
      {"L_mult(-32768, -32768)", L_mult(-32768, -32768), 0x7fffffff},
      {"L_mult(2, 3)", L_mult(2, 3), 12},
      {"L_mult0(-32768, -32768)", L_mult0(-32768, -32768), 0x40000000},
      {"L_add(MAX_32, 1)", L_add(MAX_32, 1), MAX_32},
      {"L_add(MIN_32, -1)", L_add(MIN_32, -1), MIN_32},
      {"L_sub(MIN_32, 1)", L_sub(MIN_32, 1), MIN_32},
      {"L_sub(MAX_32, -1)", L_sub(MAX_32, -1), MAX_32},
      {"L_mac(0x7fff0000, 32767, 32767)", L_mac(0x7fff0000, 32767, 32767), MAX_32},
      {"L_mac(MIN_32, -32768, 32767)", L_mac(MIN_32, -32768, 32767), MIN_32},
      {"L_mac(0, -32768, -32768)", L_mac(0, -32768, -32768), MAX_32},
      {"L_mac0(MAX_32, 1, 1)", L_mac0(MAX_32, 1, 1), MAX_32},
      {"L_msu(MIN_32, 1, 1)", L_msu(MIN_32, 1, 1), MIN_32},
      {"L_shl(1, 31)", L_shl(1, 31), MAX_32},
      {"L_shl(-1, 31)", L_shl(-1, 31), MIN_32},
      {"L_shl(0x40000000, 1)", L_shl(0x40000000, 1), MAX_32},
      {"L_shl(-8, -2)", L_shl(-8, -2), -2},
      {"L_shr(-1, 40)", L_shr(-1, 40), -1},
      {"L_shr(MAX_32, 31)", L_shr(MAX_32, 31), 0},
      {"L_shr(-5, 1)", L_shr(-5, 1), -3},
      {"L_shr(3, -2)", L_shr(3, -2), 12},
      {"L_negate(MIN_32)", L_negate(MIN_32), MAX_32},
      {"L_abs(MIN_32)", L_abs(MIN_32), MAX_32},
      {"L_deposit_h(-1)", L_deposit_h(-1), static_cast<Word32>(0xffff0000u)},
      {"L_deposit_l(-1)", L_deposit_l(-1), -1},
      {"L_shr_r(3, 1)", L_shr_r(3, 1), 2},
      {"norm_l(0)", norm_l(0), 0},
      {"norm_l(1)", norm_l(1), 30},
      {"norm_l(-1)", norm_l(-1), 31},
  };
  for (const Case32& c : cases) EXPECT_EQ(c.want, c.got) << c.what;
}

TEST(G7221cBasicOpTest, UnsignedShiftsAndOverflowFlag) {
  EXPECT_EQ(0x80000000u, LU_shl(1u, 31));
  // 3 shifted by 31 needs 33 bits, so the result is clipped to all ones, whereas 1 shifted by 31
  // just fits.
  EXPECT_EQ(0xffffffffu, LU_shl(3u, 31));
  EXPECT_EQ(1u, LU_shr(0x80000000u, 31));
  // A plain C++ shift of a 32-bit value by 32 is undefined, so the operator has to handle this
  // count itself.
  EXPECT_EQ(0u, LU_shr(0xffffffffu, 32));
  // Negative counts reverse the direction here too.
  EXPECT_EQ(0x10u, LU_shr(1u, -4));
  EXPECT_EQ(0x1u, LU_shl(0x10u, -4));

  // Overflow is state shared by the operators, and saturating calls made earlier may have left it
  // set, so it is cleared before the check.
  Overflow = 0;
  EXPECT_EQ(3, add(1, 2));
  EXPECT_EQ(0, Overflow);
  // The sum is ignored; only the flag it raises matters.
  add(32767, 1);
  EXPECT_EQ(1, Overflow);
  // Cleared again so that the raised flag does not carry over into later code.
  Overflow = 0;
}

}  // namespace
}  // namespace g7221c
