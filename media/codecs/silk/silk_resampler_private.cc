/*
 * Implements the fixed-point filters that the resampler chains together: all-pass pairs that
 * double or halve the rate, recursive filters, and FIR filters that step through the input. Filter
 * memory belongs to the caller, so a signal can be cut into batches. The two FIR functions advance
 * a Q16 position whose whole part picks the samples and whose fraction picks the coefficient row.
 * Output samples are rounded and saturated to 16 bits.
 */
#include "media/codecs/silk/silk_resampler_private.h"

#include "media/codecs/silk/silk_resampler_tables.h"

namespace silk_resampler {

namespace {

inline int32_t Clamp32(int64_t x) {
  return static_cast<int32_t>(x > INT32_MAX ? INT32_MAX : (x < INT32_MIN ? INT32_MIN : x));
}

inline int32_t MulQ16(int32_t a, int32_t b) {
  return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 16);
}

// A chain of first-order all-pass sections (a + z^-1) / (1 + a z^-1) on a
// Q10 value; each section keeps one state value.
inline int32_t AllpassChain(int32_t* s, const int32_t* a, int n, int32_t x) {
  for (int i = 0; i < n; i++) {
    const int32_t y = s[i] + MulQ16(a[i], x);
    // The state needs this section's own input, so x may be replaced by y only afterwards.
    s[i] = x - MulQ16(a[i], y);
    x = y;
  }
  return x;
}

}  // namespace

int Up2(int32_t* S, const int32_t* a0, const int32_t* a1, int n, int16_t* out,
        const int16_t* in, int32_t len) {
  for (int32_t k = 0; k < len; k++) {
    const int32_t x = static_cast<int32_t>(in[k]) * 1024;
    // Both branches filter the same input sample, and each supplies one of the two outputs.
    out[2 * k] = Sat16((static_cast<int64_t>(AllpassChain(S, a0, n, x)) + 512) >> 10);
    out[2 * k + 1] = Sat16((static_cast<int64_t>(AllpassChain(S + n, a1, n, x)) + 512) >> 10);
  }
  return 2 * len;
}

int Down2(int32_t* S, int16_t* out, const int16_t* in, int32_t len) {
  const int32_t pairs = len / 2;
  for (int32_t k = 0; k < pairs; k++) {
    // The undelayed branch takes the later sample of each pair.
    const int32_t a = AllpassChain(S, SKP_Silk_resampler_up2_hq_0, 3, in[2 * k + 1] * 1024);
    const int32_t b = AllpassChain(S + 3, SKP_Silk_resampler_up2_hq_1, 3, in[2 * k] * 1024);
    // The shift of 11 drops ten fraction bits and halves the sum: two branches at 1024000 give
    // 1000.
    out[k] = Sat16((static_cast<int64_t>(a) + b + 1024) >> 11);
  }
  return pairs;
}

int ArFir(int32_t* ar, int32_t* history, const int32_t* coefs, int phases, int taps,
          int32_t invRatio_Q16, int16_t* out, const int16_t* in, int32_t len) {
  const int shift = coefs[1];
  const int64_t a1 = coefs[2], a2 = coefs[3];
  const int32_t* fir = coefs + 4;
  // Holds at most 16 history values and 480 new ones, so len must not exceed 480.
  int32_t buf[16 + 480];
  for (int k = 0; k < taps - 1; k++) buf[k] = history[k];
  for (int32_t i = 0; i < len; i++) {
    const int32_t y = Clamp32(static_cast<int64_t>(in[i]) * 256 - ((a1 * ar[0] + a2 * ar[1]) >> 14));
    ar[1] = ar[0];
    ar[0] = y;
    buf[taps - 1 + i] = y;
  }
  int n = 0;
  const int64_t end = static_cast<int64_t>(len) << 16;
  const int rshift = 8 + shift;
  for (int64_t index = 0; index < end; index += invRatio_Q16) {
    const int32_t pos = static_cast<int32_t>(index >> 16);
    // A step rounded up keeps the phase right. At a ratio of 4/3 with three phases, step 87382
    // leaves the fraction 21846, and 21846 x 3 >> 16 is 1; step 87381 would leave 21845 and give
    // phase 0.
    const int phase = static_cast<int>(((index & 0xFFFF) * phases) >> 16);
    const int32_t* t = fir + phase * taps;
    int64_t acc = 0;
    for (int k = 0; k < taps; k++) acc += static_cast<int64_t>(t[k]) * buf[pos + k];
    out[n++] = Sat16((acc + (int64_t{1} << (rshift - 1))) >> rshift);
  }
  // Also correct when len is shorter than the history, as buf still starts with the old values.
  for (int k = 0; k < taps - 1; k++) history[k] = buf[len + k];
  return n;
}

void Arma4(int32_t* S, const int32_t* coefs, int16_t* out, const int16_t* in, int32_t len) {
  for (int32_t i = 0; i < len; i++) {
    int64_t x = static_cast<int64_t>(in[i]) * 256;
    for (int sec = 0; sec < 2; sec++) {
      const int32_t* c = coefs + 5 * sec;
      int32_t* s = S + 2 * sec;
      const int64_t y = ((c[0] * x) >> 20) + s[0];
      // This takes the old s[1], so it must run before s[1] is overwritten.
      s[0] = Clamp32(((c[1] * x - c[3] * y) >> 20) + s[1]);
      s[1] = Clamp32((c[2] * x - c[4] * y) >> 20);
      x = y;
    }
    out[i] = Sat16((x + 128) >> 8);
  }
}

int FracFir(const int16_t* buf, int32_t len, int32_t invRatio_Q16, int64_t* index_Q16,
            int16_t* out) {
  int n = 0;
  const int64_t end = static_cast<int64_t>(len) << 16;
  int64_t index = *index_Q16;
  for (; index < end; index += invRatio_Q16) {
    const int32_t pos = static_cast<int32_t>(index >> 16);
    // The fraction is at most 65535, so the phase is at most 143, the last row of the table.
    const int phase = static_cast<int>(((index & 0xFFFF) * 144) >> 16);
    const int16_t* t = SKP_Silk_resampler_frac_FIR_144 + 6 * phase;
    const int16_t* x = buf + pos;
    int64_t acc = 0;
    for (int k = 0; k < 6; k++) acc += static_cast<int32_t>(t[k]) * x[k];
    out[n++] = Sat16((acc + 8192) >> 14);
  }
  *index_Q16 = index;
  return n;
}

}  // namespace silk_resampler
