// Internal by-2 stages of the composite resamplers. They use the same two
// allpass branches as DownsampleBy2/UpsampleBy2 with Q14 coefficients on
// Q15 data (int32 values x * 2^15 + 2^14; the 2^14 offset passes the
// filters unchanged and turns the final >> 15 into rounding). Stages that
// feed a fractional kernel write "normalised" values, the plain unsaturated
// samples that the kernels take.
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

namespace {

inline int32_t ShortToQ15(int16_t x) { return (int32_t)x * 32768 + 16384; }

// One sample through a branch of three sections y[n] = x[n-1] + c (x[n] -
// y[n-1]) with a Q14 c: the difference is brought down by 2^14 with rounding
// before the multiplication.
inline int32_t AllpassBranchQ14(int32_t in, const int16_t* coef, int32_t* s) {
  int64_t diff = ((int64_t)in - s[1] + 8192) >> 14;
  const int32_t t1 = KovraRtcSpl_WrapW32(s[0] + diff * coef[0]);
  s[0] = in;
  diff = ((int64_t)t1 - s[2] + 8192) >> 14;
  const int32_t t2 = KovraRtcSpl_WrapW32(s[1] + diff * coef[1]);
  s[1] = t1;
  diff = ((int64_t)t2 - s[3] + 8192) >> 14;
  s[3] = KovraRtcSpl_WrapW32(s[2] + diff * coef[2]);
  s[2] = t2;
  return s[3];
}

inline int16_t Q15ToShort(int64_t v) {
  return KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(v >> 15));
}

// Branch 1 (newer sample of a pair) keeps state words 4..7, branch 2 (older
// sample) words 0..3, as in DownsampleBy2.
const int16_t* Branch1() { return KovraRTC::kResampleAllpass[0]; }
const int16_t* Branch2() { return KovraRTC::kResampleAllpass[1]; }

}  // namespace

void KovraRtcSpl_DownBy2ShortToInt(const int16_t* in, int32_t len,
                                   int32_t* out, int32_t* state) {
  for (int32_t i = 0; i < len / 2; ++i) {
    const int32_t even = AllpassBranchQ14(ShortToQ15(in[2 * i]), Branch2(), state);
    const int32_t odd =
        AllpassBranchQ14(ShortToQ15(in[2 * i + 1]), Branch1(), state + 4);
    out[i] = KovraRtcSpl_WrapW32(((int64_t)even + odd) >> 1);
  }
}

void KovraRtcSpl_DownBy2IntToShort(const int32_t* in, int32_t len,
                                   int16_t* out, int32_t* state) {
  for (int32_t i = 0; i < len / 2; ++i) {
    const int32_t even = AllpassBranchQ14(in[2 * i], Branch2(), state);
    const int32_t odd = AllpassBranchQ14(in[2 * i + 1], Branch1(), state + 4);
    out[i] = Q15ToShort(((int64_t)even + odd) >> 1);
  }
}

void KovraRtcSpl_UpBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out,
                                 int32_t* state) {
  for (int32_t i = 0; i < len; ++i) {
    const int32_t x = ShortToQ15(in[i]);
    out[2 * i] = AllpassBranchQ14(x, Branch1(), state + 4) >> 15;
    out[2 * i + 1] = AllpassBranchQ14(x, Branch2(), state) >> 15;
  }
}

void KovraRtcSpl_UpBy2IntToInt(const int32_t* in, int32_t len, int32_t* out,
                               int32_t* state) {
  for (int32_t i = 0; i < len; ++i) {
    out[2 * i] = AllpassBranchQ14(in[i], Branch1(), state + 4);
    out[2 * i + 1] = AllpassBranchQ14(in[i], Branch2(), state);
  }
}

void KovraRtcSpl_UpBy2IntToShort(const int32_t* in, int32_t len, int16_t* out,
                                 int32_t* state) {
  for (int32_t i = 0; i < len; ++i) {
    out[2 * i] = Q15ToShort(AllpassBranchQ14(in[i], Branch1(), state + 4));
    out[2 * i + 1] = Q15ToShort(AllpassBranchQ14(in[i], Branch2(), state));
  }
}

namespace {

// Half-band low-pass at the full rate: H(z) = (A1(z^2) + z^-1 A2(z^2)) / 2.
// Split into even and odd samples that gives
//   y[2i]   = (A1(even)[i] + A2(odd)[i-1]) / 2
//   y[2i+1] = (A1(odd)[i]  + A2(even)[i]) / 2
// with four branches of 4 state words each: A1 on even (0..3), A2 on odd
// (4..7, whose last output is word 7), A1 on odd (8..11), A2 on even
// (12..15). The length is even.
template <typename Sample, int32_t (*ToQ15)(Sample)>
void LowPassBy2(const Sample* in, int32_t len, int32_t* out, int32_t* state) {
  for (int32_t i = 0; i < len / 2; ++i) {
    const int32_t even = ToQ15(in[2 * i]);
    const int32_t odd = ToQ15(in[2 * i + 1]);
    const int32_t a1_even = AllpassBranchQ14(even, Branch1(), state);
    const int32_t a2_odd_prev = state[7];
    out[2 * i] = KovraRtcSpl_WrapW32(((int64_t)a1_even + a2_odd_prev) >> 16);
    const int32_t a1_odd = AllpassBranchQ14(odd, Branch1(), state + 8);
    const int32_t a2_even = AllpassBranchQ14(even, Branch2(), state + 12);
    out[2 * i + 1] = KovraRtcSpl_WrapW32(((int64_t)a1_odd + a2_even) >> 16);
    AllpassBranchQ14(odd, Branch2(), state + 4);
  }
}

int32_t ShortInput(int16_t x) { return ShortToQ15(x); }
int32_t IntInput(int32_t x) { return x; }

}  // namespace

void KovraRtcSpl_LPBy2ShortToInt(const int16_t* in, int32_t len, int32_t* out,
                                 int32_t* state) {
  LowPassBy2<int16_t, ShortInput>(in, len, out, state);
}

void KovraRtcSpl_LPBy2IntToInt(const int32_t* in, int32_t len, int32_t* out,
                               int32_t* state) {
  LowPassBy2<int32_t, IntInput>(in, len, out, state);
}
