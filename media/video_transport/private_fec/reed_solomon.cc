/*
 * Encodes and decodes one 255-symbol byte column, doing the field arithmetic through log and
 * antilog tables built once per process. gen_poly leaves the generator in the shared Gg, which
 * encode_rs divides by, so both must be used with the same m. eras_dec_rs needs only the field
 * tables: it goes from syndromes to a locator, to its roots, to error values, and changes the word
 * at the very end.
 */
#include "media/video_transport/private_fec/reed_solomon.h"

#include <cstring>
#include <mutex>

namespace KovraRTC {

const int Pp[9] = {1, 0, 1, 1, 1, 0, 0, 0, 1};
int Alpha_to[256];
int Index_of[256];
int Gg[256];

namespace {

std::once_flag g_tables_once;
// alpha^i for i = 0..509, so that sums of two logs need no reduction.
uint8_t g_exp2[512];

// Exponent sums reduced modulo 255 by folding the high byte back in.
inline int Modnn(int x) {
  while (x >= 255) {
    x -= 255;
    x = (x >> 8) + (x & 255);
  }
  return x;
}

// Each power is the one before it doubled; when bit 7 was set, the overflow is replaced by alpha^8
// = 1 ^ 4 ^ 8 ^ 16 = 29. So alpha^11 = 232 gives alpha^12 = ((232 ^ 128) << 1) ^ 29 = 205.
void BuildTables() {
  int mask = 1;
  Alpha_to[8] = 0;
  for (int i = 0; i < 8; ++i) {
    Alpha_to[i] = mask;
    Index_of[Alpha_to[i]] = i;
    if (Pp[i] != 0) Alpha_to[8] ^= mask;
    mask <<= 1;
  }
  Index_of[Alpha_to[8]] = 8;
  mask >>= 1;
  for (int i = 9; i < 255; ++i) {
    if (Alpha_to[i - 1] >= mask)
      Alpha_to[i] = Alpha_to[8] ^ ((Alpha_to[i - 1] ^ mask) << 1);
    else
      Alpha_to[i] = Alpha_to[i - 1] << 1;
    Index_of[Alpha_to[i]] = i;
  }
  Index_of[0] = kRsZeroIndex;
  Alpha_to[255] = 0;
  for (int i = 0; i < 512; ++i) g_exp2[i] = static_cast<uint8_t>(Alpha_to[i % 255]);
}

// Polynomial evaluation (polynomial form coefficients) at alpha^e.
inline uint8_t EvalAt(const uint8_t* poly, int degree, int e) {
  uint8_t acc = 0;
  for (int i = degree; i >= 0; --i) {
    acc = gf_mul(acc, g_exp2[e]) ^ poly[i];
  }
  return acc;
}

}  // namespace

void generate_gf() { std::call_once(g_tables_once, BuildTables); }
void Init_RS() { generate_gf(); }
void init_rs_dec() { generate_gf(); }

void init_rs(int m) {
  generate_gf();
  gen_poly(m);
}

// A zero factor has no logarithm and is handled first, since its index 255 would select a real
// power. The largest sum, 254 + 254, stays inside g_exp2. The tables must already be built.
uint8_t gf_mul(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return g_exp2[Index_of[a] + Index_of[b]];
}

uint8_t gf_div(uint8_t a, uint8_t b) {
  if (a == 0 || b == 0) return 0;
  return g_exp2[Index_of[a] + 255 - Index_of[b]];
}

int gen_poly(int m) {
  if (m < 1 || m > 254) return -1;
  generate_gf();
  // Polynomial form while multiplying out (x + alpha^1)...(x + alpha^m).
  Gg[0] = Alpha_to[1];
  Gg[1] = 1;
  for (int i = 2; i <= m; ++i) {
    Gg[i] = 1;
    // Runs downwards so that Gg[j - 1] is still the coefficient from the previous round. For m =
    // 2, (x + 2)(x + 4) becomes x^2 + 6x + 8.
    for (int j = i - 1; j > 0; --j) {
      if (Gg[j] != 0)
        Gg[j] = Gg[j - 1] ^ Alpha_to[Modnn(Index_of[Gg[j]] + i)];
      else
        Gg[j] = Gg[j - 1];
    }
    Gg[0] = Alpha_to[Modnn(Index_of[Gg[0]] + i)];
  }
  for (int i = 0; i <= m; ++i) Gg[i] = Index_of[Gg[i]];
  return 0;
}

int encode_rs(const uint8_t* data, uint8_t* bb, int m) {
  if (m < 1 || m > 254) return -1;
  const int message_length = kRsCodeLength - m;
  std::memset(bb, 0, static_cast<size_t>(m));
  // Long division as a shift register, highest message coefficient first; bb holds the running
  // remainder.
  for (int i = message_length - 1; i >= 0; --i) {
    const int feedback = Index_of[data[i] ^ bb[m - 1]];
    // Zero feedback has index 255, which Modnn would turn into the logarithm of 1, so that case
    // only shifts.
    if (feedback != kRsZeroIndex) {
      for (int j = m - 1; j > 0; --j) {
        if (Gg[j] != kRsZeroIndex)
          bb[j] = static_cast<uint8_t>(bb[j - 1] ^ Alpha_to[Modnn(Gg[j] + feedback)]);
        else
          bb[j] = bb[j - 1];
      }
      bb[0] = static_cast<uint8_t>(Alpha_to[Modnn(Gg[0] + feedback)]);
    } else {
      for (int j = m - 1; j > 0; --j) bb[j] = bb[j - 1];
      bb[0] = 0;
    }
  }
  return 0;
}

int eras_dec_rs(uint8_t* data, const int* eras_pos, int no_eras, int m) {
  if (m < 1 || m > 254 || no_eras < 0 || no_eras > m) return -1;
  generate_gf();
  for (int i = 0; i < no_eras; ++i) {
    if (eras_pos[i] < 0 || eras_pos[i] >= kRsCodeLength) return -1;
  }

  // Syndromes S_i = r(alpha^i), i = 1..m, kept as s[i - 1]; zero symbols
  // (most of a shortened codeword) cost nothing.
  uint8_t s[256] = {0};
  bool any = false;
  for (int j = 0; j < kRsCodeLength; ++j) {
    const uint8_t v = data[j];
    if (v == 0) continue;
    const int lv = Index_of[v];
    int e = lv + j;  // log of v * alpha^(i*j) for i = 1
    e %= 255;
    for (int i = 0; i < m; ++i) {
      s[i] ^= g_exp2[e];
      e += j;
      // Both terms are at most 254, so one subtraction is enough.
      if (e >= 255) e -= 255;
    }
  }
  for (int i = 0; i < m; ++i) any |= (s[i] != 0);
  if (!any) return 0;

  // Locator initialised with the erasures: prod (1 + alpha^e x).
  uint8_t lambda[256] = {0};
  lambda[0] = 1;
  for (int i = 0; i < no_eras; ++i) {
    const uint8_t x = g_exp2[eras_pos[i]];
    for (int j = i + 1; j > 0; --j) lambda[j] ^= gf_mul(x, lambda[j - 1]);
  }
  uint8_t b[256];
  std::memcpy(b, lambda, sizeof(b));
  bool lambda_changed = false;

  // Berlekamp-Massey over the remaining syndromes.
  int el = no_eras;
  // The erasures use up no_eras syndromes, and each unknown error takes two of the rest: m = 4
  // covers four erasures, or two erasures and one error.
  for (int r = no_eras + 1; r <= m; ++r) {
    uint8_t discr = 0;
    for (int i = 0; i < r; ++i) {
      if (lambda[i] != 0 && r - i >= 1) discr ^= gf_mul(lambda[i], s[r - i - 1]);
    }
    if (discr == 0) {
      std::memmove(b + 1, b, static_cast<size_t>(m));
      b[0] = 0;
      continue;
    }
    uint8_t t[256];
    t[0] = lambda[0];
    for (int i = 0; i < m; ++i) t[i + 1] = lambda[i + 1] ^ gf_mul(discr, b[i]);
    if (2 * el <= r + no_eras - 1) {
      el = r + no_eras - el;
      // b takes the old locator, so lambda may be replaced by t only after this.
      for (int i = 0; i <= m; ++i) b[i] = gf_div(lambda[i], discr);
    } else {
      std::memmove(b + 1, b, static_cast<size_t>(m));
      b[0] = 0;
    }
    std::memcpy(lambda, t, static_cast<size_t>(m) + 1);
    lambda_changed = true;
  }

  int deg_lambda = 0;
  for (int i = 0; i <= m; ++i) {
    if (lambda[i] != 0) deg_lambda = i;
  }

  // Roots: when the locator is still the erasure locator its roots are the
  // erasures themselves; otherwise the Chien search finds them.
  int loc[256];
  int count = 0;
  if (!lambda_changed) {
    for (int i = 0; i < no_eras; ++i) loc[count++] = eras_pos[i];
  } else {
    for (int i = 1; i <= kRsCodeLength; ++i) {
      if (EvalAt(lambda, deg_lambda, i % 255) == 0) {
        if (count >= 255) return -1;
        // A root alpha^i is the inverse of a location: i = 250 means position 5, and i = 255 means
        // position 0.
        loc[count++] = (kRsCodeLength - i) % 255;
      }
    }
  }
  // Fewer roots than the degree means the locator does not describe distinct positions in the
  // word.
  if (count != deg_lambda) return -1;

  // Evaluator omega = S(x) * lambda(x) mod x^m.
  uint8_t omega[256] = {0};
  for (int i = 0; i < m; ++i) {
    uint8_t acc = 0;
    for (int j = 0; j <= i && j <= deg_lambda; ++j) acc ^= gf_mul(lambda[j], s[i - j]);
    omega[i] = acc;
  }
  int deg_omega = 0;
  for (int i = 0; i < m; ++i) {
    if (omega[i] != 0) deg_omega = i;
  }

  uint8_t values[256];
  for (int n = 0; n < count; ++n) {
    const int inv = (255 - loc[n]) % 255;  // log of X^-1
    const uint8_t num = EvalAt(omega, deg_omega, inv);
    // Formal derivative: only odd powers survive.
    uint8_t den = 0;
    for (int i = 1; i <= deg_lambda; i += 2) {
      if (lambda[i] != 0) den ^= gf_mul(lambda[i], g_exp2[(inv * (i - 1)) % 255]);
    }
    if (den == 0) return -1;
    // With generator roots starting at alpha^1, the quotient is the error value itself, with no
    // extra power of the location.
    values[n] = gf_div(num, den);
  }
  // Applied only after every value is known, so a failure above leaves the word as it was. An
  // erased symbol that was already right gets 0 but still counts in the result.
  for (int n = 0; n < count; ++n) data[loc[n]] ^= values[n];
  return count;
}

}  // namespace KovraRTC
