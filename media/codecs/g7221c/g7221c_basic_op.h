// Saturating 16- and 32-bit fixed-point operators of ITU-T G.191 (the
// Software Tool Library's basic operators), on which the G.722.1 coder does
// all of its arithmetic, plus the unsigned 32-bit shifts the bit packer uses.
// The ones on the coder's hot paths are inline here; the rest are in
// g7221c_basic_op.cc.
//
// Overflow and Carry are per thread: the coder never reads them, so they carry
// nothing between calls or between instances.
#pragma once

#include <cstdint>

namespace g7221c {

typedef int16_t Word16;
typedef int32_t Word32;
typedef uint16_t UWord16;
typedef uint32_t UWord32;

constexpr Word16 MAX_16 = 0x7fff;
constexpr Word16 MIN_16 = -32768;
constexpr Word32 MAX_32 = 0x7fffffff;
constexpr Word32 MIN_32 = static_cast<Word32>(0x80000000u);
constexpr UWord32 UMAX_32 = 0xffffffffu;

extern thread_local int Overflow;
extern thread_local int Carry;

inline Word16 saturate(Word32 L_var1) {
  if (L_var1 > MAX_16) {
    Overflow = 1;
    return MAX_16;
  }
  if (L_var1 < MIN_16) {
    Overflow = 1;
    return MIN_16;
  }
  return static_cast<Word16>(L_var1);
}

inline Word16 add(Word16 var1, Word16 var2) {
  return saturate(static_cast<Word32>(var1) + var2);
}

inline Word16 sub(Word16 var1, Word16 var2) {
  return saturate(static_cast<Word32>(var1) - var2);
}

inline Word16 abs_s(Word16 var1) {
  if (var1 == MIN_16) return MAX_16;
  return var1 < 0 ? static_cast<Word16>(-var1) : var1;
}

inline Word16 negate(Word16 var1) {
  return var1 == MIN_16 ? MAX_16 : static_cast<Word16>(-var1);
}

inline Word16 extract_h(Word32 L_var1) { return static_cast<Word16>(L_var1 >> 16); }
inline Word16 extract_l(Word32 L_var1) { return static_cast<Word16>(L_var1); }

Word16 shl(Word16 var1, Word16 var2);

inline Word16 shr(Word16 var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -16) var2 = -16;
    return shl(var1, static_cast<Word16>(-var2));
  }
  if (var2 >= 15) return var1 < 0 ? -1 : 0;
  // Arithmetic shift, spelled out so that it does not depend on the compiler.
  if (var1 < 0) return static_cast<Word16>(~((~var1) >> var2));
  return static_cast<Word16>(var1 >> var2);
}

inline Word16 shl(Word16 var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -16) var2 = -16;
    return shr(var1, static_cast<Word16>(-var2));
  }
  Word32 result = static_cast<Word32>(static_cast<int64_t>(var1) * (int64_t{1} << (var2 > 16 ? 16 : var2)));
  if ((var2 > 15 && var1 != 0) || result != static_cast<Word16>(result)) {
    Overflow = 1;
    return var1 > 0 ? MAX_16 : MIN_16;
  }
  return static_cast<Word16>(result);
}

inline Word16 mult(Word16 var1, Word16 var2) {
  Word32 product = (static_cast<Word32>(var1) * var2) >> 15;
  return saturate(product);
}

inline Word32 L_mult(Word16 var1, Word16 var2) {
  Word32 product = static_cast<Word32>(var1) * var2;
  if (product == 0x40000000) {
    Overflow = 1;
    return MAX_32;
  }
  return product * 2;
}

inline Word32 L_add(Word32 L_var1, Word32 L_var2) {
  Word32 sum = static_cast<Word32>(static_cast<UWord32>(L_var1) + static_cast<UWord32>(L_var2));
  if (((L_var1 ^ L_var2) & MIN_32) == 0 && ((sum ^ L_var1) & MIN_32) != 0) {
    Overflow = 1;
    return L_var1 < 0 ? MIN_32 : MAX_32;
  }
  return sum;
}

inline Word32 L_sub(Word32 L_var1, Word32 L_var2) {
  Word32 diff = static_cast<Word32>(static_cast<UWord32>(L_var1) - static_cast<UWord32>(L_var2));
  if (((L_var1 ^ L_var2) & MIN_32) != 0 && ((diff ^ L_var1) & MIN_32) != 0) {
    Overflow = 1;
    return L_var1 < 0 ? MIN_32 : MAX_32;
  }
  return diff;
}

inline Word32 L_mac(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_add(L_var3, L_mult(var1, var2));
}

inline Word32 L_msu(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_sub(L_var3, L_mult(var1, var2));
}

Word32 L_shl(Word32 L_var1, Word16 var2);

inline Word32 L_shr(Word32 L_var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -32) var2 = -32;
    return L_shl(L_var1, static_cast<Word16>(-var2));
  }
  if (var2 >= 31) return L_var1 < 0 ? -1 : 0;
  if (L_var1 < 0) return ~((~L_var1) >> var2);
  return L_var1 >> var2;
}

inline Word32 L_shl(Word32 L_var1, Word16 var2) {
  if (var2 <= 0) {
    if (var2 < -32) var2 = -32;
    return L_shr(L_var1, static_cast<Word16>(-var2));
  }
  for (; var2 > 0; var2--) {
    if (L_var1 > 0x3fffffff) {
      Overflow = 1;
      return MAX_32;
    }
    if (L_var1 < static_cast<Word32>(0xc0000000u)) {
      Overflow = 1;
      return MIN_32;
    }
    L_var1 *= 2;
  }
  return L_var1;
}

// The standard's rounding operator.
inline Word16 g_round(Word32 L_var1) { return extract_h(L_add(L_var1, 0x00008000)); }

inline Word32 L_deposit_l(Word16 var1) { return var1; }
inline Word32 L_deposit_h(Word16 var1) { return static_cast<Word32>(static_cast<UWord32>(static_cast<Word32>(var1)) << 16); }

inline Word16 norm_s(Word16 var1) {
  if (var1 == 0) return 0;
  if (var1 == -1) return 15;
  Word16 v = var1 < 0 ? static_cast<Word16>(~var1) : var1;
  Word16 n = 0;
  while (v < 0x4000) {
    v = static_cast<Word16>(v << 1);
    n++;
  }
  return n;
}

inline Word32 L_mult0(Word16 var1, Word16 var2) { return static_cast<Word32>(var1) * var2; }

inline Word32 L_mac0(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_add(L_var3, L_mult0(var1, var2));
}

inline Word32 L_msu0(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_sub(L_var3, L_mult0(var1, var2));
}

// Unsigned 32-bit shifts; a negative count shifts the other way, and a left
// shift that loses a set bit saturates to all ones.
UWord32 LU_shl(UWord32 L_var1, Word16 var2);

inline UWord32 LU_shr(UWord32 L_var1, Word16 var2) {
  if (var2 < 0) {
    if (var2 < -32) var2 = -32;
    return LU_shl(L_var1, static_cast<Word16>(-var2));
  }
  return var2 >= 32 ? 0 : L_var1 >> var2;
}

inline UWord32 LU_shl(UWord32 L_var1, Word16 var2) {
  if (var2 <= 0) {
    if (var2 < -32) var2 = -32;
    return LU_shr(L_var1, static_cast<Word16>(-var2));
  }
  if (var2 >= 32) {
    if (L_var1 != 0) Overflow = 1;
    return L_var1 != 0 ? UMAX_32 : 0;
  }
  if ((L_var1 >> (32 - var2)) != 0) {
    Overflow = 1;
    return UMAX_32;
  }
  return L_var1 << var2;
}

// The rest of the set, which the coder does not call.
Word32 L_macNs(Word32 L_var3, Word16 var1, Word16 var2);
Word32 L_msuNs(Word32 L_var3, Word16 var1, Word16 var2);
Word32 L_add_c(Word32 L_var1, Word32 L_var2);
Word32 L_sub_c(Word32 L_var1, Word32 L_var2);
Word32 L_negate(Word32 L_var1);
Word16 mult_r(Word16 var1, Word16 var2);
Word16 shr_r(Word16 var1, Word16 var2);
Word16 mac_r(Word32 L_var3, Word16 var1, Word16 var2);
Word16 msu_r(Word32 L_var3, Word16 var1, Word16 var2);
Word32 L_shr_r(Word32 L_var1, Word16 var2);
Word32 L_abs(Word32 L_var1);
Word32 L_sat(Word32 L_var1);
// Fractional division of var1 by var2 for 0 <= var1 <= var2, var2 > 0;
// outside that domain it returns 0 and sets Overflow rather than ending
// the program.
Word16 div_s(Word16 var1, Word16 var2);
Word16 norm_l(Word32 L_var1);
Word32 L_mls(Word32 L_var1, Word16 var2);
// Fractional division of a 32-bit numerator by a 16-bit denominator (both
// positive); out of domain as div_s.
Word16 div_l(Word32 L_num, Word16 den);
Word16 i_mult(Word16 var1, Word16 var2);

// Operation-counting hooks of the fixed-point reference; they count nothing.
inline void move16() {}
inline void move32() {}
inline void test() {}
inline void logic16() {}
inline void logic32() {}
inline void Init_WMOPS_counter() {}
inline void Reset_WMOPS_counter() {}
inline void WMOPS_output(Word16) {}
inline Word32 fwc() { return 0; }
inline void setCounter(int) {}
inline int getCounterId(const char*) { return 0; }
inline Word32 TotalWeightedOperation() { return 0; }
inline Word32 DeltaWeightedOperation() { return 0; }

}  // namespace g7221c
