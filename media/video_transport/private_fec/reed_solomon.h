// Reed-Solomon code over GF(2^8) (primitive polynomial 0x11D, alpha = 2),
// natural length 255, m parity symbols, generator roots alpha^1..alpha^m.
// Used column by column over the packets of a private video frame.
#pragma once

#include <cstdint>

namespace KovraRTC {

// Index form of zero.
constexpr int kRsZeroIndex = 255;
// Natural code length.
constexpr int kRsCodeLength = 255;

// Primitive polynomial coefficients for x^0..x^8.
extern const int Pp[9];
// alpha^i for i = 0..254; Alpha_to[255] = 0.
extern int Alpha_to[256];
// log_alpha(v); Index_of[0] = 255.
extern int Index_of[256];
// Generator polynomial in index form, coefficients x^0..x^m.
extern int Gg[256];

// Field tables (idempotent; safe to call from several threads).
void generate_gf();
void Init_RS();
void init_rs_dec();
// Field tables and the generator for m parity symbols.
void init_rs(int m);
// Builds Gg for m parity symbols (1..254); -1 outside that range.
int gen_poly(int m);

// Field product and quotient in polynomial form (b != 0 for the quotient).
uint8_t gf_mul(uint8_t a, uint8_t b);
uint8_t gf_div(uint8_t a, uint8_t b);

// Systematic encoder: message symbols u_0..u_{254-m} in data, parity
// p_0..p_{m-1} out in bb (the remainder of u(x)*x^m divided by Gg, which
// must have been built for m). 0, or -1 for m outside 1..254.
int encode_rs(const uint8_t* data, uint8_t* bb, int m);

// Errors-and-erasures decoding of one 255-symbol codeword in place
// (position j is the coefficient of x^j). eras_pos lists no_eras distinct
// erased positions. Returns the number of corrected symbols, 0 when all
// syndromes are zero, -1 when the word cannot be corrected (data untouched).
int eras_dec_rs(uint8_t* data, const int* eras_pos, int no_eras, int m);

}  // namespace KovraRTC
