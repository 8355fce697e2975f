// Halving and doubling of int16 signals with two branches of three
// first-order allpass sections each (a polyphase half-band low-pass).
//
// A section with Q16 coefficient c computes y[n] = x[n-1] + c (x[n] - y[n-1]).
// Each branch keeps 4 state words: the previous input of the first section
// and the previous outputs of the three sections. Branch 1
// (kResampleAllpass1, state words 4..7) carries the newer sample of each
// pair, branch 2 (kResampleAllpass2, state words 0..3) the older one.
#include "media/base/signal_processing/signal_processing.h"
#include "media/base/signal_processing/signal_processing_tables.h"

namespace {

// Runs one sample (Q10) through a branch and returns the branch output.
inline int32_t AllpassBranchQ16(int32_t in, const uint16_t* coef,
                                int32_t* s) {
  int32_t diff = KovraRtcSpl_SubWrapW32(in, s[1]);
  const int32_t t1 = KovraRtcSpl_MulAccumQ16(coef[0], diff, s[0]);
  s[0] = in;
  diff = KovraRtcSpl_SubWrapW32(t1, s[2]);
  const int32_t t2 = KovraRtcSpl_MulAccumQ16(coef[1], diff, s[1]);
  s[1] = t1;
  diff = KovraRtcSpl_SubWrapW32(t2, s[3]);
  s[3] = KovraRtcSpl_MulAccumQ16(coef[2], diff, s[2]);
  s[2] = t2;
  return s[3];
}

}  // namespace

void KovraRtcSpl_DownsampleBy2(const int16_t* in, int len, int16_t* out,
                               int32_t* filt_state) {
  using KovraRTC::kResampleAllpass1;
  using KovraRTC::kResampleAllpass2;
  for (int i = 0; i < len / 2; ++i) {
    const int32_t even = AllpassBranchQ16((int32_t)in[2 * i] * 1024,
                                          kResampleAllpass2, filt_state);
    const int32_t odd = AllpassBranchQ16((int32_t)in[2 * i + 1] * 1024,
                                         kResampleAllpass1, filt_state + 4);
    // Half the branch sum, Q10 -> Q0 with rounding.
    const int64_t sum = (int64_t)even + odd + 1024;
    out[i] = KovraRtcSpl_SatW32ToW16(KovraRtcSpl_SatW64ToW32(sum >> 11));
  }
}

void KovraRtcSpl_UpsampleBy2(const int16_t* in, int len, int16_t* out,
                             int32_t* filt_state) {
  using KovraRTC::kResampleAllpass1;
  using KovraRTC::kResampleAllpass2;
  for (int i = 0; i < len; ++i) {
    const int32_t x = (int32_t)in[i] * 1024;
    const int32_t first = AllpassBranchQ16(x, kResampleAllpass1, filt_state + 4);
    out[2 * i] = KovraRtcSpl_SatW32ToW16(
        KovraRtcSpl_SatW64ToW32(((int64_t)first + 512) >> 10));
    const int32_t second = AllpassBranchQ16(x, kResampleAllpass2, filt_state);
    out[2 * i + 1] = KovraRtcSpl_SatW32ToW16(
        KovraRtcSpl_SatW64ToW32(((int64_t)second + 512) >> 10));
  }
}
