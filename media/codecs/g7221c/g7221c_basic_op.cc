#include "media/codecs/g7221c/g7221c_basic_op.h"

namespace g7221c {

thread_local int Overflow = 0;
thread_local int Carry = 0;

Word32 L_add_c(Word32 L_var1, Word32 L_var2) {
  // Sum with the carry in, as 33-bit arithmetic; Overflow and Carry out.
  int64_t wide = static_cast<int64_t>(L_var1) + L_var2 + Carry;
  Word32 out = static_cast<Word32>(static_cast<UWord32>(wide));
  uint64_t uwide = static_cast<uint64_t>(static_cast<UWord32>(L_var1)) +
                   static_cast<UWord32>(L_var2) + static_cast<unsigned>(Carry);
  Overflow = (wide > MAX_32 || wide < MIN_32) ? 1 : 0;
  Carry = (uwide >> 32) != 0 ? 1 : 0;
  return out;
}

Word32 L_sub_c(Word32 L_var1, Word32 L_var2) {
  if (Carry) {
    Carry = 0;
    if (L_var2 != MIN_32) return L_add_c(L_var1, -L_var2);
    Word32 out = static_cast<Word32>(static_cast<UWord32>(L_var1) - static_cast<UWord32>(L_var2));
    if (L_var1 > 0L) {
      Overflow = 1;
      Carry = 0;
    }
    return out;
  }
  Word32 out = static_cast<Word32>(static_cast<UWord32>(L_var1) - static_cast<UWord32>(L_var2) - 1u);
  Word32 test = static_cast<Word32>(static_cast<UWord32>(L_var1) - static_cast<UWord32>(L_var2));
  Carry = 0;
  Overflow = 0;
  if ((test < 0) && (L_var1 > 0) && (L_var2 < 0)) {
    Overflow = 1;
    Carry = 0;
  } else if ((test > 0) && (L_var1 < 0) && (L_var2 > 0)) {
    Overflow = 1;
    Carry = 1;
  } else if ((test > 0) && ((L_var1 ^ L_var2) > 0)) {
    Overflow = 0;
    Carry = 1;
  }
  if (test == MIN_32) {
    Overflow = 1;
    Carry = L_var1 < 0 ? 1 : 0;
  }
  return out;
}

Word32 L_macNs(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_add_c(L_var3, L_mult(var1, var2));
}

Word32 L_msuNs(Word32 L_var3, Word16 var1, Word16 var2) {
  return L_sub_c(L_var3, L_mult(var1, var2));
}

Word32 L_negate(Word32 L_var1) { return L_var1 == MIN_32 ? MAX_32 : -L_var1; }

Word16 mult_r(Word16 var1, Word16 var2) {
  Word32 product = static_cast<Word32>(var1) * var2 + 0x00004000;
  return saturate(product >> 15);
}

Word16 shr_r(Word16 var1, Word16 var2) {
  if (var2 > 15) return 0;
  Word16 out = shr(var1, var2);
  if (var2 > 0 && (var1 & (1 << (var2 - 1))) != 0) out++;
  return out;
}

Word16 mac_r(Word32 L_var3, Word16 var1, Word16 var2) {
  L_var3 = L_mac(L_var3, var1, var2);
  return extract_h(L_add(L_var3, 0x00008000));
}

Word16 msu_r(Word32 L_var3, Word16 var1, Word16 var2) {
  L_var3 = L_msu(L_var3, var1, var2);
  return extract_h(L_add(L_var3, 0x00008000));
}

Word32 L_shr_r(Word32 L_var1, Word16 var2) {
  if (var2 > 31) return 0;
  Word32 out = L_shr(L_var1, var2);
  if (var2 > 0 && (L_var1 & (static_cast<Word32>(1) << (var2 - 1))) != 0) out++;
  return out;
}

Word32 L_abs(Word32 L_var1) {
  if (L_var1 == MIN_32) return MAX_32;
  return L_var1 < 0 ? -L_var1 : L_var1;
}

Word32 L_sat(Word32 L_var1) {
  if (Overflow) {
    L_var1 = Carry ? MIN_32 : MAX_32;
    Carry = 0;
    Overflow = 0;
  }
  return L_var1;
}

Word16 div_s(Word16 var1, Word16 var2) {
  if (var1 > var2 || var1 < 0 || var2 <= 0) {
    Overflow = 1;
    return 0;
  }
  if (var1 == 0) return 0;
  if (var1 == var2) return MAX_16;
  Word32 num = var1;
  Word32 denom = var2;
  Word16 out = 0;
  for (int i = 0; i < 15; i++) {
    out = static_cast<Word16>(out << 1);
    num <<= 1;
    if (num >= denom) {
      num = L_sub(num, denom);
      out = add(out, 1);
    }
  }
  return out;
}

Word16 norm_l(Word32 L_var1) {
  if (L_var1 == 0) return 0;
  if (L_var1 == -1) return 31;
  if (L_var1 < 0) L_var1 = ~L_var1;
  Word16 n = 0;
  while (L_var1 < 0x40000000) {
    L_var1 <<= 1;
    n++;
  }
  return n;
}

Word32 L_mls(Word32 L_var1, Word16 var2) {
  Word32 low = L_var1 & 0x0000ffff;
  low = low * var2;
  low = L_shr(low, 15);
  return L_mac(low, var2, extract_h(L_var1));
}

Word16 div_l(Word32 L_num, Word16 den) {
  if (den <= 0 || L_num < 0) {
    Overflow = 1;
    return 0;
  }
  Word32 L_den = L_deposit_h(den);
  if (L_num >= L_den) return MAX_16;
  L_num = L_shr(L_num, 1);
  L_den = L_shr(L_den, 1);
  Word16 out = 0;
  for (int i = 0; i < 15; i++) {
    out = shl(out, 1);
    L_num = L_shl(L_num, 1);
    if (L_num >= L_den) {
      L_num = L_sub(L_num, L_den);
      out = add(out, 1);
    }
  }
  return out;
}

Word16 i_mult(Word16 var1, Word16 var2) {
  return static_cast<Word16>(static_cast<Word32>(var1) * var2);
}

}  // namespace g7221c
